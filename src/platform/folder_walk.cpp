/*
 * Opens folders step by step from an open descriptor and lists what they hold. open_folder gives a
 * starting point, open_folder_below walks down from one, and list_folder reads the entries of a
 * folder opened either way. Failures carry the errno of the call that failed.
 */
#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zellwyn_launcher::platform {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

bool is_link_or_file_in_the_way(const FolderWalkError& e) {
    return e.os_error == ELOOP || e.os_error == ENOTDIR;
}

BasicResult<UniqueFd, FolderWalkError> open_folder(const std::string& path) {
    if (path.find('\0') != std::string::npos) return make_err(FolderWalkError{EINVAL, 0});
    UniqueFd fd(::open(path.c_str(), folder_flags));
    if (fd.get() < 0) return make_err(FolderWalkError{errno, 0});
    return fd;
}

BasicResult<UniqueFd, FolderWalkError> open_folder_below(int root,
                                                         const std::vector<std::string>& components,
                                                         std::size_t count, bool create) {
    // A duplicate, so that the walk can replace and close its own descriptor while the caller
    // keeps root.
    UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0) return make_err(FolderWalkError{errno, 0});
    for (std::size_t i = 0; i < count && i < components.size(); ++i) {
        const char* name = components[i].c_str();
        UniqueFd next(::openat(dir.get(), name, folder_flags | O_NOFOLLOW));
        if (next.get() < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because the second openat decides: a link or a file that took the
            // name meanwhile still fails there.
            if (::mkdirat(dir.get(), name, 0777) != 0 && errno != EEXIST) {
                return make_err(FolderWalkError{errno, i});
            }
            next = UniqueFd(::openat(dir.get(), name, folder_flags | O_NOFOLLOW));
        }
        // Here i equals the folders already passed: failing on "b" of a/b/c gives depth 1.
        if (next.get() < 0) return make_err(FolderWalkError{errno, i});
        dir = std::move(next);
    }
    return dir;
}

FolderListing list_folder(int fd) {
    FolderListing out;
    // fdopendir takes over the descriptor and closedir closes it, hence the duplicate.
    const int listing_fd = ::dup(fd);
    if (listing_fd < 0) return out;
    DIR* dir = ::fdopendir(listing_fd);
    if (!dir) {
        ::close(listing_fd);
        return out;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // starts at 0.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        out.entries.push_back({std::string(name), e->d_type});
    }
    out.complete = errno == 0;
    ::closedir(dir);
    return out;
}

}  // namespace zellwyn_launcher::platform

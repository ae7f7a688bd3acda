#include "platform/sync_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::platform {

std::string mod_folder_of(std::string_view install_path) {
    return (std::filesystem::path(install_path) / mod_folder_name).string();
}

Result<std::string> writable_mod_folder_of(std::string_view install_path) {
    if (install_path.empty() || install_path.front() != '/') {
        return fail(LauncherError::config("Mods path not configured"));
    }
    return mod_folder_of(install_path);
}

std::string folder_key(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path key = std::filesystem::absolute(folder, ec);
    if (!ec) key = std::filesystem::weakly_canonical(key, ec);
    if (ec) key = std::filesystem::path(folder).lexically_normal();
    return key.string();
}

std::string join_below(std::string_view root, std::string_view relative) {
    std::string out(root);
    if (!out.empty() && out.back() != '/') out += '/';
    for (char c : relative)
        out += c == '\\' ? '/' : c;
    return out;
}

BasicResult<void, IoError> remove_file_below(const std::string& root, std::string_view relative) {
    return remove_file_at(root, relative_components(relative));
}

BasicResult<void, IoError> remove_file_at(const std::string& root,
                                          const std::vector<std::string>& names) {
    if (names.empty()) return make_err(IoError::from_errno(EISDIR));
    if (root.find('\0') != std::string::npos)
        return make_err(IoError::custom("file name contained an unexpected NUL byte"));
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return make_err(IoError::from_errno(errno));
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        UniqueFd next(
            ::openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return make_err(IoError::from_errno(errno));
        dir = std::move(next);
    }
    const char* name = names.back().c_str();
    struct stat st;
    if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return make_err(IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return make_err(IoError::from_errno(EISDIR));
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
        // Read-only: add the owner's write bit, through a descriptor that is not a link.
        UniqueFd file(::openat(dir.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() >= 0) (void)::fchmod(file.get(), (st.st_mode & 07777) | S_IWUSR);
    }
    // Removes a link itself, never what it points to.
    if (::unlinkat(dir.get(), name, 0) != 0) return make_err(IoError::from_errno(errno));
    return {};
}

BasicResult<UniqueFd, IoError> open_folder_for_lock(const std::string& folder) {
    if (auto made = create_dir_all(folder); !made) return make_err(std::move(made).error());
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return make_err(IoError::from_errno(errno));
    return fd;
}

FolderLockTry try_lock_folder(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? FolderLockTry::Busy : FolderLockTry::Unsupported;
    }
    return FolderLockTry::Taken;
}

}  // namespace zellwyn_launcher::platform

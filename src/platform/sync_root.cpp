/*
 * Works out the mod folder, removes single files below a root, and opens and takes per-user lock
 * files. Removal walks by descriptors from the root to the last folder, then inspects and unlinks
 * the final name there. For locking, open_user_lock_file picks a folder that belongs to the user
 * and opens the file in it, and try_lock_exclusive then locks that descriptor. The lock lasts only
 * while the descriptor is open, so the caller must keep it.
 */
#include "platform/sync_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::platform {

std::string mod_folder_of(std::string_view install_path) {
    return (std::filesystem::path(install_path) / mod_folder_name).string();
}

Result<std::string> writable_mod_folder_of(std::string_view install_path) {
    // A relative path would change its meaning with the working folder, so it counts as not
    // configured.
    if (install_path.empty() || install_path.front() != '/') {
        return fail(LauncherError::config("Mods path not configured"));
    }
    return mod_folder_of(install_path);
}

std::string folder_key(const std::string& folder) {
    std::error_code ec;
    // Made absolute first, because weakly_canonical can leave a path relative when no part of it
    // exists. It then resolves links in the part that does exist, so two spellings of one folder
    // share a key. If either step fails, the key is the lexical form only: "/a/../b" gives "/b".
    std::filesystem::path key = std::filesystem::absolute(folder, ec);
    if (!ec) key = std::filesystem::weakly_canonical(key, ec);
    if (ec) key = std::filesystem::path(folder).lexically_normal();
    return key.string();
}

// Joins text only: "/mods" and "addons\a.pbo" give "/mods/addons/a.pbo". Components such as ".."
// are kept, and an empty root adds no separator, so the result stays relative.
std::string join_below(std::string_view root, std::string_view relative) {
    std::string out(root);
    if (!out.empty() && out.back() != '/') out += '/';
    for (char c : relative)
        out += c == '\\' ? '/' : c;
    return out;
}

BasicResult<void, IoError> remove_file_below(const std::string& root, std::string_view relative) {
    // The split keeps "..", which O_NOFOLLOW does not stop, so the path must have passed
    // is_safe_relative_path before.
    return remove_file_at(root, relative_components(relative));
}

BasicResult<void, IoError> remove_file_at(const std::string& root,
                                          const std::vector<std::string>& names) {
    // No names means the root itself, as for "" or ".", so the answer is that of a folder.
    if (names.empty()) return make_err(IoError::from_errno(EISDIR));
    if (root.find('\0') != std::string::npos)
        return make_err(IoError::custom("file name contained an unexpected NUL byte"));
    // The root may itself be a link; O_NOFOLLOW applies only to the folders below it.
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return make_err(IoError::from_errno(errno));
    // Stops before the last name: for a/b/c.pbo it opens a, then b, and leaves c.pbo to the calls
    // below.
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
        // Mode 0444 becomes 0644. The result is ignored because the unlink below decides whether
        // the removal succeeded.
        if (file.get() >= 0) (void)::fchmod(file.get(), (st.st_mode & 07777) | S_IWUSR);
    }
    // Removes a link itself, never what it points to.
    if (::unlinkat(dir.get(), name, 0) != 0) return make_err(IoError::from_errno(errno));
    return {};
}

namespace {

// A folder of this user's: no link, owned by the effective user, writable by nobody else.
BasicResult<UniqueFd, IoError> open_own_folder(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return make_err(IoError::from_errno(errno));
    struct stat st;
    // Checks the opened descriptor, not the path, so the folder tested is the one returned. Mode
    // 0755 passes, 0775 does not.
    if (::fstat(fd.get(), &st) != 0) return make_err(IoError::from_errno(errno));
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return make_err(IoError::custom("lock folder is not the user's own"));
    return fd;
}

BasicResult<UniqueFd, IoError> open_lock_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        // A runtime folder that cannot be opened or is not the user's own leads to the /tmp
        // fallback. Once it is accepted, later errors are returned instead: a lock taken in /tmp
        // would not meet one held here.
        if (auto base = open_own_folder(runtime)) {
            if (::mkdirat(base->get(), "zellwyn-launcher", 0700) != 0 && errno != EEXIST)
                return make_err(IoError::from_errno(errno));
            return open_own_folder(std::string(runtime) + "/zellwyn-launcher");
        }
    }
    const std::string own = "/tmp/zellwyn-launcher-" + std::to_string(::geteuid());
    // An existing entry is fine at this point, since open_own_folder then checks its kind, owner
    // and mode.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return make_err(IoError::from_errno(errno));
    return open_own_folder(own);
}

}  // namespace

BasicResult<UniqueFd, IoError> open_user_lock_file(std::string_view name) {
    // The name must be a single component, or openat could leave the lock folder.
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name == "." || name == "..")
        return make_err(IoError::custom("invalid lock file name"));
    auto folder = open_lock_folder();
    if (!folder) return make_err(std::move(folder).error());
    const std::string file(name);
    // Without O_EXCL or O_TRUNC an existing file is opened as it is, so every process locks the
    // same one.
    UniqueFd fd(::openat(folder->get(), file.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) return make_err(IoError::from_errno(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return make_err(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return make_err(IoError::custom("lock file is not a regular file"));
    return fd;
}

// Never waits. flock ties the lock to the opened file, so a second open of it in the same process
// is Busy too. An interrupted call is repeated; errors other than EWOULDBLOCK mean that no lock
// could be tried, not that someone holds it.
LockTry try_lock_exclusive(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? LockTry::Busy : LockTry::Unsupported;
    }
    return LockTry::Taken;
}

}  // namespace zellwyn_launcher::platform

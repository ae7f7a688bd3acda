#pragma once
// The sync root: the mod folder `<installPath>/@Zellwyn` that the update engine keeps equal
// to the pack and the Workshop installs into, with the rules every writer below it shares:
// which install paths a writing command accepts, how a relative path from outside (the
// manifest, IPC, the tracking file) is joined onto it, how a file below it is deleted
// without ever leaving it, and how sizes are summed.
//
// Thread rules: the joins, the install-path rule and the sums are pure, any thread; the
// deletions are blocking calls on the file system, any thread that may block.
// Errors: as given per function.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::platform {

inline constexpr std::string_view mod_folder_name = "@Zellwyn";

// `<install_path>/@Zellwyn` by an ordinary path join: "" gives "@Zellwyn".
std::string mod_folder_of(std::string_view install_path);

// The mod folder of an install path given to a command that writes below it. An empty or
// relative install path names no place the player chose (it would be the process's working
// folder), so nothing is written there.
// Errors: LauncherError::Config "Mods path not configured".
Result<std::string> writable_mod_folder_of(std::string_view install_path);

// One text for every spelling of a folder: its absolute path with links resolved as far as
// it exists ("/m/./@Zellwyn" and "/m/@Zellwyn" give one key). For locks per sync root.
std::string folder_key(const std::string& folder);

// `<root>/<relative>` with every '\' written as '/' (a separator on Linux too); `relative`
// alone when `root` is empty.
std::string join_below(std::string_view root, std::string_view relative);

// Removes the file `relative` ('/' and '\' separators, "." and empty components ignored)
// below `root` without following a link on the way and never removing a folder; a link is
// removed itself, never what it points to; a read-only file gets its owner's write bit
// first. `root` itself is followed when it is a link.
// Errors: the system's ("Is a directory (os error 21)" for a folder or an empty path, "Not a
// directory (os error 20)" or "Too many levels of symbolic links (os error 40)" for a link
// on the way, ...).
BasicResult<void, IoError> remove_file_below(const std::string& root, std::string_view relative);

// The same for a path given as the raw names of its components (which may hold '\' or bytes
// that are not UTF-8), as a listing of the folders gives them.
BasicResult<void, IoError> remove_file_at(const std::string& root,
                                          const std::vector<std::string>& names);

// The advisory lock that keeps two processes' updates of one sync root apart lies outside
// the mod folder, so taking it makes no folder and leaves no file that the orphan scan would
// list: a file `name` in a folder of the user's own, `$XDG_RUNTIME_DIR/zellwyn-launcher`
// when XDG_RUNTIME_DIR names an absolute folder of this user's, else
// `/tmp/zellwyn-launcher-<uid>` (mode 0700). Every process of one user finds the same file
// whatever its configuration folder. A folder or file that is a link, or a folder that
// another user owns or may write to, is refused, so nobody else can hold or swap the lock.
// Opened with close-on-exec, so a started game never holds the lock. Blocking.
// Errors: the system's; "lock folder is not the user's own" for a refused folder.
BasicResult<UniqueFd, IoError> open_user_lock_file(std::string_view name);

enum class LockTry { Taken, Busy, Unsupported };

// One try at the exclusive lock on a descriptor from open_user_lock_file, without waiting:
// Busy while another opening of the file holds it (another process, or another opening in
// this one); Unsupported where the file system keeps no such lock. Never blocks; the lock
// ends when the descriptor is closed. Any thread.
LockTry try_lock_exclusive(int fd);

// a + b, UINT64_MAX when the sum does not fit: a size sum never wraps.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace zellwyn_launcher::platform

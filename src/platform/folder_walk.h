#pragma once
// Folders below a root folder, reached one component at a time with openat and
// O_NOFOLLOW | O_DIRECTORY: nothing reached this way lies outside the root, whatever links
// were planted inside it. The root itself is followed when it is a link (it is where the
// user chose to install). Work done through the descriptors (openat, renameat, unlinkat)
// then stays below the root as well.
//
// Thread rules: blocking calls on the file system; any thread.
// Errors: the system's error number and how many components were passed before it;
// ELOOP or ENOTDIR mean the component at that depth is a link or not a folder.

#include <string>
#include <vector>

#include "error/result.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::platform {

struct FolderWalkError {
    int os_error = 0;
    std::size_t depth = 0;  // components opened before the one that failed
};

// True for the errors of a component that is a link or not a folder.
bool is_link_or_file_in_the_way(const FolderWalkError& e);

// Opens `path` as a folder, following links; depth 0 in the error.
BasicResult<UniqueFd, FolderWalkError> open_folder(const std::string& path);

// Opens the folder `components` below the open folder `root` (none: a new descriptor of
// `root` itself). With `create`, missing folders are made (mode 0777 less the umask); one
// made at the same time by someone else is fine.
BasicResult<UniqueFd, FolderWalkError> open_folder_below(int root,
                                                         const std::vector<std::string>& components,
                                                         std::size_t count, bool create);

// One entry of a folder listing: its name and the type the listing gives (DT_*, which may
// be DT_UNKNOWN).
struct FolderEntry {
    std::string name;
    unsigned char type = 0;
};

// The entries of the open folder `fd` but "." and "..", read through a descriptor of its own
// (`fd` stays open and usable); `complete` false when the listing stopped on an error.
struct FolderListing {
    std::vector<FolderEntry> entries;
    bool complete = false;
};
FolderListing list_folder(int fd);

}  // namespace zellwyn_launcher::platform

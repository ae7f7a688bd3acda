#pragma once
// Whole-file reads and safe whole-file writes. Thread-safe; errors are IoError values
// with the system's text ("Is a directory (os error 21)").

#include <cstddef>
#include <string>
#include <string_view>

#include "error/launcher_error.h"

namespace zellwyn_launcher::platform {

// The whole file as text; content that is not UTF-8 is the error
// "stream did not contain valid UTF-8".
BasicResult<std::string, IoError> read_file_to_string(const std::string& path);

// Replaces the file's content: the text goes to a new temporary file beside it, is flushed
// to disk and renamed over the old one, so a failed or concurrent write never leaves a
// truncated or mixed file. A folder in the file's place is an error. The temporary file is
// removed when anything fails.
BasicResult<void, IoError> write_file_atomic(const std::string& path, std::string_view content);

// Writes all of `data` to the open descriptor, going on after short writes and EINTR.
BasicResult<void, IoError> write_all(int fd, std::string_view data);

// Removes the temporary files that write_file_atomic left beside `path` in a process that
// ended between its write and its rename (a crash, a kill): names of exactly its pattern
// (".<name>.tmp-<pid>-<n>") whose writer is this process's own id (so an earlier process
// that had the same id; call it before this process writes the file) or a process that no
// longer runs. A file being written by another running process is left alone. Regular
// files only, never through a link. Answers how many were removed; never fails.
std::size_t remove_stale_temporaries(const std::string& path);

// Creates the folder and its missing parents; an existing folder is no error.
BasicResult<void, IoError> create_dir_all(const std::string& path);

}  // namespace zellwyn_launcher::platform

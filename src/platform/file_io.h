#pragma once
// Whole-file reads, safe whole-file writes and two small queries on path texts.
// Thread-safe; errors are IoError values with the system's text ("Is a directory (os error
// 21)").

#include <cstddef>
#include <string>
#include <string_view>

#include "error/launcher_error.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::platform {

enum class Links { Follow, Refuse };

// Opens a file for reading, and only a regular file: the open never waits (O_NONBLOCK, so
// a named pipe with no writer or a device cannot hold the caller) and the descriptor is
// kept only when fstat says it is a regular file. A folder is the error "Is a directory
// (os error 21)", as reading it would be; any other kind (a named pipe, a socket, a
// device) is "No such device or address (os error 6)", the system's own answer for a
// socket in a file's place. With Links::Refuse a link in the last component is ELOOP.
// Every read of a file that the player or anyone outside can place goes through here.
BasicResult<UniqueFd, IoError> open_regular_file(const std::string& path,
                                                 Links links = Links::Follow);

// The whole file's bytes, through open_regular_file (links followed).
BasicResult<std::string, IoError> read_file_bytes(const std::string& path);

// The same as text: content that is not UTF-8 is the error "stream did not contain valid
// UTF-8".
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

// The queries follow links. A path text that holds a NUL byte names no file (the system
// could not be asked about it).

// True when the metadata of `path` can be read (a file, a folder or anything else).
bool path_exists(std::string_view path);

// True when `path` is a folder (a link to a folder counts).
bool is_directory(std::string_view path);

}  // namespace zellwyn_launcher::platform

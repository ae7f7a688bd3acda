#pragma once
// Small file-system queries on path texts. Links are followed. A path text that holds a
// NUL byte names no file (the system could not be asked about it). Thread-safe.

#include <string_view>

namespace zellwyn_launcher::platform {

// True when the metadata of `path` can be read (a file, a folder or anything else).
bool path_exists(std::string_view path);

// True when `path` is a folder (a link to a folder counts).
bool is_directory(std::string_view path);

}  // namespace zellwyn_launcher::platform

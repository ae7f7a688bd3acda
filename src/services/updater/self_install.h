#pragma once
// Installing a verified launcher update on Linux: the package is the new program file
// itself, put in place of the running one.
//
// Thread rules: blocking file I/O, any thread (the updater calls these on the blocking
// pool). Errors: IoError with the system's text.

#include <string>

#include "error/launcher_error.h"

namespace zellwyn_launcher::services::updater {

// The running program's file (/proc/self/exe resolved); empty when it cannot be read.
std::string running_executable_path();

// True when the file begins with the header of an x86-64 Linux program (64-bit
// little-endian ELF, an executable or a position-independent one): what this launcher can
// start in its own place. Anything else, an installer for another system included, is false.
BasicResult<bool, IoError> is_launcher_executable(const std::string& path);

// Copies `package` to a new file beside `target`, flushes it, gives it the mode of `target`
// (0755 when there is none yet) and renames it over `target`, so the program file is
// either the old one or the whole new one. The new file is removed when anything fails.
BasicResult<void, IoError> replace_executable(const std::string& package,
                                              const std::string& target);

}  // namespace zellwyn_launcher::services::updater

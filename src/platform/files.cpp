/*
 * Answers both queries through one stat call on a NUL-terminated copy of the path; a failure of
 * any kind, a denied permission included, reads as false.
 */
#include "platform/files.h"

#include <sys/stat.h>

#include <string>

namespace zellwyn_launcher::platform {

namespace {

bool stat_path(std::string_view path, struct stat& st) {
    if (path.find('\0') != std::string_view::npos) return false;
    const std::string text(path);
    return ::stat(text.c_str(), &st) == 0;
}

}  // namespace

bool path_exists(std::string_view path) {
    struct stat st;
    return stat_path(path, st);
}

bool is_directory(std::string_view path) {
    struct stat st;
    // The order matters: st is unset when stat_path fails.
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

}  // namespace zellwyn_launcher::platform

#include "platform/opener.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zellwyn_launcher::platform {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool is_openable_address(std::string_view address) {
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    for (const std::string_view scheme : {"file://", "http://", "https://"}) {
        if (starts_with_ignoring_case(address, scheme)) return address.size() > scheme.size();
    }
    return false;
}

std::string file_address(std::string_view absolute_path) {
    std::string out = "file://";
    for (const char c : absolute_path) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                          (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~' ||
                          u == '/';
        if (keep) {
            out += c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            out += buf;
        }
    }
    return out;
}

BasicResult<void, IoError> XdgOpener::open(std::string_view address) {
    if (!is_openable_address(address)) return make_err(IoError::from_errno(EINVAL));
    const char* path = std::getenv("PATH");
    const std::string program = find_in_path("xdg-open", path ? path : "/usr/bin:/bin");
    if (program.empty()) return make_err(IoError::from_errno(ENOENT));
    return starter_.start(ProcessRequest{program, {std::string(address)}, {}});
}

}  // namespace zellwyn_launcher::platform

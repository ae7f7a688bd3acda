#include "platform/opener.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "text/percent.h"

namespace zellwyn_launcher::platform {

bool is_openable_address(std::string_view address) {
    auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme(address.substr(0, colon));
    // Lowers ASCII letters only, whatever the locale: "HTTPS" becomes "https".
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    std::string_view rest = address.substr(colon + 1);
    bool hierarchical = rest.substr(0, 2) == "//";
    bool ok = ((scheme == "http" || scheme == "https" || scheme == "ts3server") && hierarchical &&
               rest.size() > 2) ||
              ((scheme == "mailto" || scheme == "tel") && !rest.empty());
    if (!ok) return false;
    // Control characters and blanks never belong in an address we pass on.
    return std::none_of(address.begin(), address.end(), [](char c) {
        // Without the cast, bytes from 0x80 up could be negative and count as control characters.
        auto u = static_cast<unsigned char>(c);
        return u < 0x21 || u == 0x7F;
    });
}

std::string file_address(std::string_view absolute_path) {
    return "file://" + text::percent_encode(absolute_path, "/");
}

BasicResult<void, IoError> XdgOpener::open(std::string_view address) {
    if (!is_openable_address(address)) return make_err(IoError::from_errno(EINVAL));
    return start(std::string(address));
}

BasicResult<void, IoError> XdgOpener::open_folder(std::string_view absolute_path) {
    if (absolute_path.empty()) return make_err(IoError::from_errno(EINVAL));
    return start(file_address(absolute_path));
}

BasicResult<void, IoError> XdgOpener::start(std::string address) {
    const char* path = std::getenv("PATH");
    // The fallback serves only an unset PATH; an empty one finds nothing and ends in ENOENT.
    const std::string program = find_in_path("xdg-open", path ? path : "/usr/bin:/bin");
    if (program.empty()) return make_err(IoError::from_errno(ENOENT));
    // The opener and the browser it starts write into whatever they are given; the
    // launcher's own output holds only its own lines.
    return starter_.start(
        ProcessRequest{program, {std::move(address)}, {}, ProcessRequest::Streams::Null});
}

}  // namespace zellwyn_launcher::platform

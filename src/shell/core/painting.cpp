/*
 * Tells whether a folder lists a DRM render node by going through its entry names until one fits.
 */
#include "shell/core/painting.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <system_error>

namespace zellwyn_launcher::shell {

bool has_render_node(const std::filesystem::path& dri_folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dri_folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "renderD";
        // The size test comes first because all_of is true for an empty range: "renderD128"
        // passes, while a bare "renderD" does not.
        if (name.size() > prefix.size() && name.starts_with(prefix) &&
            std::all_of(name.begin() + prefix.size(), name.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; }))
            return true;
    }
    return false;
}

}  // namespace zellwyn_launcher::shell

/*
 * Tests and normalises relative paths as pure text, without asking the file system. All three
 * functions split through each_component, so they agree on where a component begins and ends. Only
 * is_safe_relative_path rejects ".."; the other two pass it through unchanged.
 */
#include "platform/paths.h"

namespace zellwyn_launcher::platform {

namespace {

// Calls fn(component) for each component between separators, empty ones included.
template <class Fn>
void each_component(std::string_view path, Fn fn) {
    std::size_t start = 0;
    // With <= a trailing separator still yields a last, empty component: "a/" gives "a" and "".
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        fn(path.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
    if (path.empty()) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    if (path[0] == '/' || path[0] == '\\') return false;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
        return false;
    }
    bool parent = false, names = false;
    each_component(path, [&](std::string_view part) {
        if (part == "..") parent = true;
        if (!part.empty() && part != ".") names = true;
    });
    // "a/../b" is refused although it would stay inside, and "./." because it names nothing.
    return !parent && names;
}

std::vector<std::string> relative_components(std::string_view path) {
    std::vector<std::string> out;
    each_component(path, [&](std::string_view part) {
        if (!part.empty() && part != ".") out.emplace_back(part);
    });
    return out;
}

std::string normal_relative_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    each_component(path, [&](std::string_view part) {
        if (part.empty() || part == ".") return;
        // Adding the separator only between names means that a leading one is lost: "/a" gives
        // "a".
        if (!out.empty()) out += '/';
        out += part;
    });
    return out;
}

}  // namespace zellwyn_launcher::platform

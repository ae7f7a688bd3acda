// Kept apart from the asset table so the build's embedding tool can use the same rules.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "shell/core/assets.h"

namespace zellwyn_launcher::shell {

namespace {

// substr stops at the end of the content, so content shorter than the magic compares unequal
// without a length check.
bool starts_with_bytes(std::string_view b, std::string_view magic) {
    return b.substr(0, magic.size()) == magic;
}

// Only the content is lowered, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view b, std::string_view prefix) {
    if (b.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(b[i])) != prefix[i]) return false;
    }
    return true;
}

// Returns an empty view when nothing is recognised. The sv literals carry their length, which the
// magics with zero bytes need: as plain C strings they would end at the first zero.
std::string_view sniff(std::string_view b) {
    using namespace std::string_view_literals;
    if (starts_with_bytes(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts_with_bytes(b, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
    if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
    // Bytes 4 to 7 hold the RIFF length and are skipped; other RIFF content, such as WAV, does not
    // match. The size test must come first, since substr(8) throws on content shorter than 8
    // bytes.
    if (b.size() >= 12 && starts_with_bytes(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv) {
        return "image/webp";
    }
    if (starts_with_bytes(b, "\x00\x00\x01\x00"sv)) return "image/x-icon";
    if (starts_with_bytes(b, "wOFF"sv)) return "font/woff";
    if (starts_with_bytes(b, "wOF2"sv)) return "font/woff2";
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // \x00 escape.
    if (starts_with_bytes(b,
                          "\x00"
                          "asm"sv))
        return "application/wasm";
    // Markup shows itself after optional leading white space and a byte-order mark.
    std::string_view t = b;
    if (starts_with_bytes(t, "\xEF\xBB\xBF"sv)) t.remove_prefix(3);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
        t.remove_prefix(1);
    // Prefixes only, so a fragment that starts with "<header>" also counts as HTML through
    // "<head".
    for (std::string_view tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv}) {
        if (starts_with_nocase(t, tag)) return "text/html";
    }
    return {};
}

std::string_view by_extension(std::string_view path) {
    struct Ext {
        std::string_view ext, type;
    };
    static constexpr std::array<Ext, 18> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"map", "application/json"},
    }};
    // Only the last component is searched for a dot: "v1.2/readme" has no extension and becomes
    // text/html.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    // Taken after the last dot and lowered: "app.min.js" gives "js", "LOGO.PNG" gives "png". A
    // name ending with a dot gives an empty extension, which matches no entry.
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& e : kTypes) {
        if (e.ext == ext) return e.type;
    }
    return "text/html";
}

}  // namespace

std::string mime_type_for(std::string_view bytes, std::string_view path) {
    // A path with this exact lower-case ending keeps image/svg+xml whatever its bytes show.
    // Elsewhere content wins over the name: PNG bytes under "a.jpg" are served as image/png.
    bool svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
    if (!svg) {
        std::string_view shown = sniff(bytes);
        if (!shown.empty() && shown != "text/plain") return std::string(shown);
    }
    return std::string(by_extension(path));
}

}  // namespace zellwyn_launcher::shell

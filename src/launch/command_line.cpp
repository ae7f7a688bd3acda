/*
 * Turns launch settings into an argument list and, separately, into Windows command-line or debug
 * text. build_launch_args drives the list: it fills the placeholder, splits the fixed text with
 * one set of rules and the player's text with another, then appends the mod argument through
 * path_join. The functions share no state, and their results own their text.
 */
#include "launch/command_line.h"

#include "platform/sync_root.h"
#include "text/percent.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace zellwyn_launcher::launch {

std::string replace_all(std::string_view text, std::string_view placeholder,
                        std::string_view value) {
    // An empty placeholder would be found at pos again and again without pos moving on, so the
    // loop would never end.
    if (placeholder.empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = text.find(placeholder, pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos));
        out.append(value);
        // Continues behind the match in the source text, so an inserted value is never searched
        // itself: "aaa" with "aa" replaced by "b" gives "ba".
        pos = found + placeholder.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::vector<std::string> split_fixed_args(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    bool in_quotes = false;
    for (const char c : text) {
        if (c == '"') {
            // Quotes do not end an argument: -a "b c"d gives -a and b cd.
            in_quotes = !in_quotes;
        } else if (c == ' ' && !in_quotes) {
            if (!current.empty()) args.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next argument.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

bool is_unicode_white_space(char32_t c) {
    // The no-break space U+00A0 separates too, while the zero-width space U+200B lies just past
    // the 0x2000 range and does not.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::vector<std::string> split_launch_params(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        std::size_t n = text::decode_utf8(text, pos, cp);
        const bool space = n != 0 && is_unicode_white_space(cp);
        // An undecodable byte advances by one, after the white-space test has used the zero
        // length; without this step the loop would stall on it.
        if (n == 0) n = 1;
        if (space) {
            if (!current.empty()) args.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(pos, n));
        }
        pos += n;
    }
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

std::string path_join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(name);
    return out;
}

std::string windows_path_join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out.append(name);
    return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // The program part is parsed more simply than the arguments: backslashes are literal up to the
    // closing quote, so none are doubled here.
    std::string line = "\"";
    line.append(program);
    line += '"';
    for (const auto& arg : args) {
        line += ' ';
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (quote) line += '"';
        std::size_t backslashes = 0;
        for (const char c : arg) {
            if (c == '\\') {
                ++backslashes;
            } else {
                // 2n+1 backslashes in front of a literal quote.
                if (c == '"') line.append(backslashes + 1, '\\');
                backslashes = 0;
            }
            line += c;
        }
        if (quote) {
            // 2n backslashes in front of the closing quote.
            line.append(backslashes, '\\');
            line += '"';
        }
    }
    return line;
}

std::string debug_list_text(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out += ", ";
        out += text::debug_quote(args[i]);
    }
    out += ']';
    return out;
}

std::vector<std::string> build_launch_args(std::string_view fixed_args,
                                           std::string_view launch_params,
                                           std::string_view character_name,
                                           const std::optional<std::string>& mod_install_path) {
    const std::string encoded_name = text::percent_encode(character_name);
    // The name is encoded and inserted before the split, so a blank in it arrives as %20 and
    // cannot break the argument in two.
    auto args = split_fixed_args(replace_all(fixed_args, kCharacterNamePlaceholder, encoded_name));
    for (auto& param : split_launch_params(launch_params))
        args.push_back(std::move(param));
    if (mod_install_path) {
        args.push_back(std::string(kModArgPrefix) +
                       path_join(*mod_install_path, platform::mod_folder_name));
    }
    return args;
}

}  // namespace zellwyn_launcher::launch

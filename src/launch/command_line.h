#pragma once
// The game's command line, built from the launch settings. Everything here is pure and
// safe to call from any thread; starting the process is in launch_game.h.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zellwyn_launcher::launch {

inline constexpr std::string_view kExecutableName = "arma3battleye.exe";
inline constexpr std::string_view kCharacterNamePlaceholder = "{{character_name}}";
inline constexpr std::string_view kModArgPrefix = "-mod=";

// `text` with every occurrence of `placeholder` (non-overlapping, left to right) replaced
// by `value`. An empty placeholder replaces nothing.
std::string replace_all(std::string_view text, std::string_view placeholder,
                        std::string_view value);

// The fixed arguments: only the blank separates; a double quote toggles whether blanks
// separate and is dropped; an unclosed quote runs to the end; no empty argument results.
std::vector<std::string> split_fixed_args(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The player's parameters: every maximal run of non-white-space characters is one
// argument; quotes are ordinary characters. Bytes that are not valid UTF-8 count as
// non-white-space.
std::vector<std::string> split_launch_params(std::string_view text);

// Joins a name onto a folder with '/', unless the folder text is empty or already ends in
// '/'. The separator rule of this platform.
std::string path_join(std::string_view folder, std::string_view name);

// The same join by Windows rules: a backslash, unless the folder text is empty or ends in a
// backslash or a slash.
std::string windows_path_join(std::string_view folder, std::string_view name);

// The Windows command line of a program and its arguments, as the C runtime and
// CommandLineToArgvW parse it back: the program always in double quotes; each argument
// after one blank, quoted when it is empty or holds a blank or tab; backslashes before a
// double quote doubled and the quote escaped; backslashes before a closing quote doubled.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The debug form of an argument list: ["a", "b\\c"] (each element quoted as
// text::debug_quote does).
std::string debug_list_text(const std::vector<std::string>& args);

// The whole argument list: the fixed arguments (with the percent-encoded character name
// in place of every placeholder), then the launch parameters, then "-mod=<folder>/@Zellwyn"
// when a mod install folder is given.
std::vector<std::string> build_launch_args(std::string_view fixed_args,
                                           std::string_view launch_params,
                                           std::string_view character_name,
                                           const std::optional<std::string>& mod_install_path);

}  // namespace zellwyn_launcher::launch

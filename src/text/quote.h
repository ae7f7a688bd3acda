#pragma once
// The debug-quoted form of a text, used for paths in printed lines, for the elements of
// argument lists and for the strings named in reader refusals. Pure, safe from any thread.

#include <string>
#include <string_view>

namespace zellwyn_launcher::text {

// In double quotes: a backslash doubled, a double quote escaped, \0 \t \r \n for those
// characters, \u{1b} (lower-case hex) for every other control character (C0, DEL and C1),
// \xNN (upper-case hex) for each byte that is not valid UTF-8.
std::string debug_quote(std::string_view text);

}  // namespace zellwyn_launcher::text

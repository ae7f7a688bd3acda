#pragma once
// Text helpers shared by printed lines and error texts.
// All functions are pure and safe to call from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zellwyn_launcher::platform {

// Decodes one UTF-8 sequence of `text` starting at `pos` into `code_point`. Answers the
// length of the sequence, or 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included). `pos` must be < text.size().
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point);

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, one for each maximal
// invalid subpart (a cut sequence is one replacement; a byte that can start no sequence,
// a surrogate's bytes included, is one each). Never fails.
std::string utf8_lossy(std::string_view text);

// The debug-quoted form of a text: in double quotes, a backslash doubled, a double quote
// escaped, \0 \t \r \n for those characters, \u{1b} (lower-case hex) for every other
// control character, \xNN for a byte that is not valid UTF-8. Used for paths in printed
// lines and for the elements of argument lists.
std::string quoted_path_text(std::string_view text);

}  // namespace zellwyn_launcher::platform

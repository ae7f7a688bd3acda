#pragma once
// UTF-8: decoding one sequence, checking a text, and the lossy reading of bytes that may
// not be UTF-8. Pure functions, safe to call from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zellwyn_launcher::text {

// Decodes one UTF-8 sequence of `text` starting at `pos` into `code_point`. Answers the
// length of the sequence, or 0 (leaving `code_point` as it was) when the bytes there are
// not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF included). `pos`
// must be < text.size().
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point);

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, one for each maximal
// invalid subpart (a cut sequence is one replacement; a byte that can start no sequence,
// a surrogate's bytes included, is one each). Never fails.
std::string utf8_lossy(std::string_view text);

}  // namespace zellwyn_launcher::text

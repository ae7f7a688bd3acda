#pragma once
// Percent-encoding and -decoding of bytes. Pure functions, safe from any thread.

#include <string>
#include <string_view>

namespace zellwyn_launcher::text {

// Every byte except A-Z a-z 0-9 - . _ ~ and the characters of `also_keep` becomes %XX
// (upper-case hex); a blank is %20.
std::string percent_encode(std::string_view text, std::string_view also_keep = {});

// Lenient decoding: "%" with two hex digits (either case) becomes that byte; any other "%"
// stays as it is, and the scan goes on right after it. '+' stays '+'. The result may be
// invalid UTF-8.
std::string percent_decode(std::string_view text);

// percent_decode read as UTF-8, each invalid sequence becoming U+FFFD (as utf8_lossy).
std::string percent_decode_lossy(std::string_view text);

}  // namespace zellwyn_launcher::text

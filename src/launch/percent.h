#pragma once
// Percent-encoding of profile names: a profile's folder carries the encoded name.
// Pure functions, safe from any thread.

#include <string>
#include <string_view>

namespace zellwyn_launcher::launch {

// Every byte except A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex); a blank is %20.
std::string percent_encode(std::string_view text);

// Lenient decoding: "%" with two hex digits (either case) becomes that byte; any other "%"
// stays as it is, and the scan goes on right after it. '+' stays '+'. The result may be
// invalid UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace zellwyn_launcher::launch

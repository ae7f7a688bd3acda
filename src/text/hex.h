#pragma once
// Hexadecimal digits, read and written. Pure, safe from any thread.

namespace zellwyn_launcher::text {

// The upper-case digits, indexed by a nibble's value.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value of a hex digit of either case, or -1 for any other character.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace zellwyn_launcher::text

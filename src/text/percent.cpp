/*
 * Percent-encodes and decodes text byte by byte, with no regard to character boundaries, so a
 * multi-byte UTF-8 character becomes several %XX groups. Only percent_decode_lossy looks at UTF-8,
 * and only after all bytes are decoded.
 */
#include "text/percent.h"

#include "text/hex.h"
#include "text/utf8.h"

namespace zellwyn_launcher::text {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text, std::string_view also_keep) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up is negative and would index before the digit
        // table. As unsigned, 0xE9 splits into 14 and 9 and gives "%E9".
        const auto u = static_cast<unsigned char>(c);
        if (is_unreserved(u) || also_keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kUpperHexDigits[u >> 4];
            out += kUpperHexDigits[u & 0x0F];
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%" or "%4" at the end is copied as it
        // stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Skips the two digits; the loop's own step passes the "%". Decoded bytes are not
                // scanned again: "%2541" gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string percent_decode_lossy(std::string_view text) {
    return utf8_lossy(percent_decode(text));
}

}  // namespace zellwyn_launcher::text

/*
 * Reads UTF-8 by its lead byte, in two ways. decode_utf8 assembles a value and then refuses it by
 * range, and is_valid_utf8 walks a text by the lengths it answers. utf8_lossy does not build on
 * them: it narrows the range of the second byte instead, because it has to know where a bad
 * sequence stops, not just that it is bad.
 */
#include "text/utf8.h"

namespace zellwyn_launcher::text {

std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length;
    char32_t value;
    // The smallest value that needs this length. E0 80 80 would give 0, below 0x800, and is
    // refused as overlong.
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Has to come before the loop, which reads the following bytes without a bounds check.
    if (text.size() - pos < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code_point = value;
    return length;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    char32_t cp;
    while (pos < text.size()) {
        const std::size_t n = decode_utf8(text, pos, cp);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t len = 0;
        // Limits for the second byte. E0 and F0 raise the lower one against overlong forms, ED
        // lowers the upper one against surrogates, and F4 lowers it against values above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b == 0xE0) {
            len = 3, lo = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            len = 3;
        } else if (b == 0xED) {
            len = 3, hi = 0x9F;
        } else if (b == 0xF0) {
            len = 4, lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            len = 4;
        } else if (b == 0xF4) {
            len = 4, hi = 0x8F;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // The longest valid prefix is one invalid subpart: it becomes one replacement.
        std::size_t k = i + 1;
        bool ok = true;
        for (std::size_t j = 1; j < len; ++j, ++k) {
            unsigned char c = k < n ? byte(k) : 0;
            unsigned char min = j == 1 ? lo : 0x80;
            unsigned char max = j == 1 ? hi : 0xBF;
            if (k >= n || c < min || c > max) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Goes on at the byte that did not fit. E2 82 'b' gives one U+FFFD and then the 'b';
            // ED A0 80 fails at A0 and gives three.
            i = k;
        }
    }
    return out;
}

}  // namespace zellwyn_launcher::text

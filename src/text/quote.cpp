/*
 * Puts text in double quotes with escapes, so that control characters and broken UTF-8 show up in
 * a message. It walks the text one code point at a time and copies the printable ones with their
 * original bytes.
 */
#include "text/quote.h"

#include <cstdio>

#include "text/utf8.h"

namespace zellwyn_launcher::text {

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        const std::size_t n = decode_utf8(text, pos, cp);
        char buf[16];
        if (n == 0) {
            // A length of 0 means no valid sequence starts here. The one byte is shown, 0xFF as
            // \xFF, and pos moves by hand, since adding n would loop forever.
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[pos]));
            out += buf;
            ++pos;
            continue;
        }
        switch (cp) {
            case U'\0':
                out += "\\0";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            default:
                if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    out.append(text.substr(pos, n));
                }
        }
        pos += n;
    }
    out += '"';
    return out;
}

}  // namespace zellwyn_launcher::text

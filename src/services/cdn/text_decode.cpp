/*
 * Gets from the raw bytes of a response body to UTF-8 text in two halves that meet only through a
 * charset string. One half pulls the label out of a Content-Type value; the other picks a decoder,
 * looking at the leading bytes before it looks at the label. UTF-16 and windows-1252 are decoded
 * here, code point by code point through append_utf8, while UTF-8 input goes to text::utf8_lossy.
 * Nothing is kept between calls.
 */
#include "services/cdn/text_decode.h"

#include <array>
#include <cstdint>

#include "text/utf8.h"

namespace zellwyn_launcher::services::cdn {

namespace {

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// Plain ASCII arithmetic, so the process locale has no say and bytes above 0x7F pass through
// unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        out.push_back(lower(c));
    return out;
}

// Labels must match exactly once trimmed and lowered: " Latin1 " becomes "latin1" and gives
// Windows1252. Quotes are not removed here; charset_of does that.
Encoding encoding_of(std::string_view charset) {
    std::string label = to_lower_trimmed(charset);
    static constexpr std::array<std::string_view, 19> kLatin = {
        "windows-1252", "x-cp1252",       "cp1252",          "iso-8859-1",     "iso8859-1",
        "iso88591",     "iso_8859-1",     "latin1",          "latin-1",        "l1",
        "us-ascii",     "ascii",          "cp819",           "ibm819",         "iso-ir-100",
        "csisolatin1",  "ansi_x3.4-1968", "iso_8859-1:1987", "iso-8859-1:1987"};
    for (auto l : kLatin) {
        if (label == l) return Encoding::Windows1252;
    }
    // A label that names no byte order, such as "utf-16", reads as little-endian. That choice
    // matters only for input without a mark, since decode_text tests for marks first.
    if (label == "utf-16" || label == "utf-16le" || label == "ucs-2" || label == "unicode" ||
        label == "csunicode" || label == "iso-10646-ucs-2" || label == "unicodefeff") {
        return Encoding::Utf16Le;
    }
    if (label == "utf-16be" || label == "unicodefffe") return Encoding::Utf16Be;
    return Encoding::Utf8;
}

// Does no range check: callers must pass a code point up to 0x10FFFF that is not a surrogate,
// which decode_utf16 ensures by substituting kReplacement. For example, 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// windows-1252 bytes 0x80..0x9F; the five unassigned bytes keep their C1 code points.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_windows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative
        // and land in the ASCII branch.
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else if (b < 0xA0) {
            // Byte 0x93 reads entry 19, which is 0x201C.
            append_utf8(out, kWindows1252High[b - 0x80]);
        } else {
            // From 0xA0 up the byte value is already the code point: 0xE9 becomes U+00E9, written
            // as C3 A9.
            append_utf8(out, b);
        }
    }
    return out;
}

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    // Reads two bytes, so i + 1 must be below bytes.size(); both callers test this first.
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (a | (b << 8)) : ((a << 8) | b);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        std::uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                std::uint32_t low = unit(i);
                // The second unit is consumed only if it completes the pair. Otherwise it stays
                // for the next turn of the loop, so D800 0041 gives U+FFFD and then "A".
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            append_utf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    if (i < bytes.size()) append_utf8(out, kReplacement);  // odd trailing byte
    return out;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
    // The search starts at the first semicolon, so the media type itself is not looked at.
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        std::size_t end = rest.find(';');
        std::string_view param = rest.substr(0, end);
        std::size_t eq = param.find('=');
        // A parameter without "=" is skipped, and the first one named charset ends the search even
        // if its value is empty.
        if (eq != std::string_view::npos && to_lower_trimmed(param.substr(0, eq)) == "charset") {
            std::string value = to_lower_trimmed(param.substr(eq + 1));
            // The size test keeps a value that is one lone quote from counting as both the opening
            // and the closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        // end counts from pos + 1, hence the sum. In "a;b=1;charset=x", pos is 1 and end is 3, so
        // the next semicolon is at 5.
        pos = end == std::string_view::npos ? end : pos + 1 + end;
    }
    return {};
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
    // The marks come before the label, so a body that starts with one overrides a wrong charset.
    // In UTF-16 the mark must be cut off, or decode_utf16 would write it out as U+FEFF.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return text::utf8_lossy(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
        return decode_utf16(bytes.substr(2), true);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
        return decode_utf16(bytes.substr(2), false);
    switch (encoding_of(charset)) {
        case Encoding::Utf8:
            return text::utf8_lossy(bytes);
        case Encoding::Utf16Le:
            return decode_utf16(bytes, true);
        case Encoding::Utf16Be:
            return decode_utf16(bytes, false);
        case Encoding::Windows1252:
            return decode_windows1252(bytes);
    }
    return text::utf8_lossy(bytes);
}

}  // namespace zellwyn_launcher::services::cdn

/*
 * Checks how downloaded bytes become UTF-8 text and how form bodies are written, by comparing pure
 * functions with literal answers; no server is started. The label that charset_of takes from a
 * Content-Type is the kind of value decode_text accepts as its second argument, and a byte order
 * mark in the data overrides that label.
 */
#include "services/cdn/text_decode.h"

#include <gtest/gtest.h>

#include "services/cdn/http_client.h"

namespace zellwyn_launcher::services::cdn {
namespace {

// U+FFFD, the replacement character, spelled as its UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(TextDecode, CharsetsAndByteOrderMarks) {
    struct Case {
        const char* charset;
        std::string in;
        std::string out;
    };
    // The UTF-16 strings carry an explicit length because a NUL inside a literal would otherwise
    // end them. Bytes 3D D8 00 DE are the units D83D DE00, which pair up as U+1F600. A high half
    // followed by a single stray byte gives two replacement characters, one for each broken unit.
    const std::vector<Case> cases = {
        {"", "\xC3\xA9", "é"},
        {"UTF-8", "\xC3\xA9", "é"},
        {"latin1", "\xE9\xFF", "éÿ"},
        {"ISO-8859-1", "\x80\x9F", "€Ÿ"},  // read as windows-1252
        {"windows-1252", "\x81\x8D", "\xC2\x81\xC2\x8D"},
        {"us-ascii", "caf\xE9", "café"},
        {"utf-16le", std::string("h\0i\0", 4), "hi"},
        {"utf-16be", std::string("\0h\0i", 4), "hi"},
        {"utf-16le", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
        {"utf-16le", std::string("\x3D\xD8", 2) + "x", kFffd + kFffd},
        {"", "\xEF\xBB\xBFok", "ok"},
        {"latin1", "\xFF\xFE" + std::string("o\0k\0", 4), "ok"},
        {"", "\xFE\xFF" + std::string("\0o\0k", 4), "ok"},
        {"x-unknown", "\xE9", kFffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(c.in, c.charset), c.out)
            << c.charset << " " << testing::PrintToString(c.in);
    }
}

TEST(TextDecode, CharsetOfAContentType) {
    EXPECT_EQ(charset_of("application/json"), "");
    EXPECT_EQ(charset_of("text/html; charset=UTF-8"), "utf-8");
    EXPECT_EQ(charset_of("text/html;charset=\"ISO-8859-1\""), "iso-8859-1");
    EXPECT_EQ(charset_of("text/plain; format=flowed; Charset = windows-1252 ; x=y"),
              "windows-1252");
    // The parameter name must match whole: "charsets" is no charset.
    EXPECT_EQ(charset_of("text/plain; charsets=utf-16"), "");
}

TEST(FormEncoding, EscapesEverythingButTheUnreservedFew) {
    EXPECT_EQ(form_urlencode({}), "");
    EXPECT_EQ(form_urlencode({{"itemcount", "1"}, {"publishedfileids[0]", "450814997"}}),
              "itemcount=1&publishedfileids%5B0%5D=450814997");
    EXPECT_EQ(form_urlencode({{"a b", "x+y/z?&="}}), "a+b=x%2By%2Fz%3F%26%3D");
    // Form encoding leaves * unescaped but escapes the tilde, the reverse of ordinary URI
    // escaping.
    EXPECT_EQ(form_urlencode({{"k", "*-._~!'()"}}), "k=*-._%7E%21%27%28%29");
    EXPECT_EQ(form_urlencode({{"", ""}, {"u", "\xC3\xA9\n"}}), "=&u=%C3%A9%0A");
}

}  // namespace
}  // namespace zellwyn_launcher::services::cdn

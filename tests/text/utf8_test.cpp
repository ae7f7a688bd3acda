#include "text/utf8.h"

#include <gtest/gtest.h>

namespace zellwyn_launcher::text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\x80", kFffd},
        {"\xC0\xAF", kFffd + kFffd},  // overlong lead bytes are never valid
        {"\xE2\x82", kFffd},          // truncated at the end: one
        {"\xE2\x82"
         "A",
         kFffd + "A"},
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a surrogate: ED then two strays
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
        {"\xF0\x9F\x98", kFffd},
        {"a\xFF"
         "b",
         "a" + kFffd + "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8, RefusesWhatIsNotUtf8) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xbc \xe2\x82\xac \xf4\x8f\xbf\xbf"));
    for (const std::string bad : {
             "\x80",              // lone continuation byte
             "\xc3",              // truncated
             "\xc0\xaf",          // overlong '/'
             "\xe0\x80\xaf",      // overlong
             "\xed\xa0\x80",      // surrogate U+D800
             "\xf4\x90\x80\x80",  // above U+10FFFF
             "\xc3\x28",          // bad continuation
         }) {
        EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
    }
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8("\xe3\x80\x80", 0, cp), 3u);
    EXPECT_EQ(cp, U'\u3000');
}

TEST(Utf8, DecodesOneSequenceAtThePosition) {
    struct Case {
        std::string in;
        std::size_t pos;
        std::size_t length;  // 0: refused, the code point left as it was
        char32_t cp;
    };
    const Case cases[] = {
        {"A", 0, 1, U'A'},
        {std::string("\0", 1), 0, 1, 0},
        {"x\xc3\xbc", 1, 2, U'\u00fc'},
        {"\xc2\x80", 0, 2, 0x80},
        {"\xdf\xbf", 0, 2, 0x7ff},
        {"\xe0\xa0\x80", 0, 3, 0x800},
        {"\xef\xbf\xbf", 0, 3, 0xffff},
        {"\xf0\x90\x80\x80", 0, 4, 0x10000},
        {"\xf4\x8f\xbf\xbf", 0, 4, 0x10ffff},
        {"\xc1\xbf", 0, 0, 0},          // overlong lead byte
        {"\xe0\x9f\xbf", 0, 0, 0},      // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", 0, 0, 0},  // overlong four-byte form
        {"\xed\xbf\xbf", 0, 0, 0},      // surrogate U+DFFF
        {"\xf5\x80\x80\x80", 0, 0, 0},  // lead byte past U+10FFFF
        {"\xf8\x88\x80\x80\x80", 0, 0, 0},
        {"\xe2\x82", 0, 0, 0},  // cut at the end
        {"\xe2(\xac", 0, 0, 0},
        {"\xbf", 0, 0, 0},
    };
    for (const Case& c : cases) {
        char32_t cp = U'?';
        EXPECT_EQ(decode_utf8(c.in, c.pos, cp), c.length) << testing::PrintToString(c.in);
        EXPECT_EQ(cp, c.length ? c.cp : U'?') << testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace zellwyn_launcher::text

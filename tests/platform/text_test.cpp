/*
 * Tables for helpers that meet bytes which may not be UTF-8. utf8_lossy replaces bad bytes,
 * quoted_path_text keeps them readable as escapes, is_valid_utf8 refuses them, and decode_utf8
 * reads one character at an offset. Inputs are spelled as byte escapes so that the exact sequence
 * shows.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace zellwyn_launcher::platform {
namespace {

// U+FFFD, the replacement character, in its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Cut-off E2 82 is a valid beginning and gives one replacement, but after ED the byte A0 is
    // not allowed, so ED A0 80 gives three. Literals are split before "A" and "b" because these
    // are hex digits and would join the escape.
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

TEST(QuotedPathText, EscapesLikeTheDebugForm) {
    struct Case {
        std::string in;
        std::string out;
    };
    // C2 85 is valid UTF-8 for the control character U+0085 and is shown by code point, whereas
    // the stray bytes FF and C3 are shown as \xFF and \xC3.
    const Case cases[] = {
        {"", R"("")"},
        {"/home/user/Arma 3", R"("/home/user/Arma 3")"},
        {R"(C:\Games\Arma 3)", R"("C:\\Games\\Arma 3")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {"a'b", R"("a'b")"},
        {"tab\there\r\n", R"("tab\there\r\n")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"esc\x1b[0m", R"("esc\u{1b}[0m")"},
        {"del\x7f", R"("del\u{7f}")"},
        {"c1\xc2\x85", R"("c1\u{85}")"},
        {"J\xc3\xbcrgen \xe2\x86\x92 \xf0\x9f\x8e\xae",
         "\"J\xc3\xbcrgen \xe2\x86\x92 \xf0\x9f\x8e\xae\""},
        {"bad\xff\xc3", R"("bad\xFF\xC3")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoted_path_text(c.in), c.out) << c.in;
}

TEST(Utf8, RefusesWhatIsNotUtf8) {
    EXPECT_TRUE(is_valid_utf8(""));
    // F4 8F BF BF is U+10FFFF, the highest code point; F4 90 80 80 below is the first one past it.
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
    // The result is the number of bytes read. E3 carries 3 and both 80 bytes carry 0, so the
    // character is 3 << 12, or U+3000.
    EXPECT_EQ(decode_utf8("\xe3\x80\x80", 0, cp), 3u);
    EXPECT_EQ(cp, U'\u3000');
}

}  // namespace
}  // namespace zellwyn_launcher::platform

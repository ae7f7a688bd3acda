/*
 * Checks that debug_quote wraps a text in double quotes and escapes what would be unreadable or
 * ambiguous, while printable UTF-8 passes through.
 */
#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace zellwyn_launcher::text {
namespace {

TEST(DebugQuote, EscapesQuotesBackslashesControlsAndInvalidBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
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
        {"\xc2\x9f\xc2\xa0", "\"\\u{9f}\xc2\xa0\""},  // the last C1 control; no-break space as is
        {"J\xc3\xbcrgen \xe2\x86\x92 \xf0\x9f\x8e\xae",
         "\"J\xc3\xbcrgen \xe2\x86\x92 \xf0\x9f\x8e\xae\""},
        {"bad\xff\xc3", R"("bad\xFF\xC3")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zellwyn_launcher::text

/*
 * Checks the hex digit helpers and percent coding in both directions with tables of inputs and
 * expected texts. Encoding works on bytes, so a two-byte UTF-8 letter becomes two escapes, and a
 * second argument names characters to leave alone. Decoding never fails: what is not a full escape
 * stays as written. The lossy form also replaces decoded bytes that are not UTF-8.
 */
#include "text/percent.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "text/hex.h"

namespace zellwyn_launcher::text {
namespace {

TEST(Hex, ValueOfADigitOfEitherCase) {
    // '/', ':', '@' and '`' sit directly beside the digit and letter ranges, so a range check that
    // is off by one fails here.
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', -1},
        {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1},
    };
    for (const auto& [c, value] : cases)
        EXPECT_EQ(hex_value(c), value) << c;
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(hex_value(kUpperHexDigits[v]), v);
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(percent_encode("Max Mustermann"), "Max%20Mustermann");
    EXPECT_EQ(percent_encode("J\xc3\xbcrgen"), "J%C3%BCrgen");
    EXPECT_EQ(percent_encode("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(percent_encode("AZaz09"), "AZaz09");
    EXPECT_EQ(percent_encode(""), "");
    EXPECT_EQ(percent_encode("a+b\"{}%/\\\t"), "a%2Bb%22%7B%7D%25%2F%5C%09");
    // The explicit length keeps the leading NUL in the input.
    EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(PercentEncode, KeepsTheCharactersAskedFor) {
    EXPECT_EQ(percent_encode("/home/u/Arma 3/@Zellwyn", "/"), "/home/u/Arma%203/%40Zellwyn");
    EXPECT_EQ(percent_encode("/a/J\xc3\xbcrgen/%x#?", "/"), "/a/J%C3%BCrgen/%25x%23%3F");
    EXPECT_EQ(percent_encode("a/b", ""), "a%2Fb");
}

TEST(PercentDecode, IsLenient) {
    // In "%%41" the first '%' has no two hex digits after it and stays, then "%41" gives 'A'.
    // Likewise "%4%41" keeps "%4" and reading resumes at the second '%'. A '+' is not a space.
    const std::pair<std::string, std::string> cases[] = {
        {"Max%20Mustermann", "Max Mustermann"},
        {"%C3%bc", "\xc3\xbc"},
        {"100%", "100%"},
        {"a+b", "a+b"},
        {"%FF", "\xff"},
        {"%4z", "%4z"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"%4%41", "%4A"},
        {"%4", "%4"},
        {"%", "%"},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(PercentDecode, LossyReadsTheBytesAsUtf8) {
    EXPECT_EQ(percent_decode_lossy("a%2Db%2fc"), "a-b/c");
    EXPECT_EQ(percent_decode_lossy("%C3%A4"), "\xC3\xA4");
    EXPECT_EQ(percent_decode_lossy("%FF"), "\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode_lossy("%E2%82"), "\xEF\xBF\xBD")
        << "one replacement for a cut sequence";
    EXPECT_EQ(percent_decode_lossy("%4"), "%4");
    EXPECT_EQ(percent_decode_lossy("100%"), "100%");
}

}  // namespace
}  // namespace zellwyn_launcher::text

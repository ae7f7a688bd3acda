/*
 * Fixes the behaviour of the JSON reader and writer down to exact messages and bytes. Text enters
 * either through parse_value, which builds a tree, or through check_document, which only validates
 * and then hands out pieces of the raw text; both must refuse bad input with the same message.
 * Trees go back to text in compact or indented form, and several tests send data through both
 * directions to show that they agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

using namespace zellwyn_launcher::json;

namespace {

// Accepted text yields "<ok>", so input that should have been refused shows up as a plain
// mismatch, and error() is not read from a success.
std::string parse_error(std::string_view text) {
    auto r = parse_value(text);
    return r ? std::string("<ok>") : r.error().message;
}

TEST(JsonReader, SyntaxErrorsCarryTheirPlace) {
    struct Case {
        // An owned string, because the last row is a single zero byte that a plain literal would
        // lose.
        std::string text;
        std::string error;
    };
    // Columns count from 1 and name the offending byte: in [1,] the bracket is the fourth. When
    // the input ends too early, the column is the number of bytes read on that line, so three
    // spaces give 3 and empty text gives 0. A line break starts the count again.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"-x", "invalid number at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 7"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"{}\n x", "trailing characters at line 2 column 2"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[\n  1,\n  @]", "expected value at line 3 column 3"},
        {std::string("\0", 1), "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_error(c.text), c.error) << c.text;
        // Checking without building the tree refuses alike.
        auto checked = check_document(c.text);
        // Must stop here on success, because the next line reads the error.
        ASSERT_FALSE(checked) << c.text;
        EXPECT_EQ(checked.error().message, c.error) << c.text;
    }
}

TEST(JsonRaw, MembersAndElementsOfCheckedText) {
    // The strings hold brackets, commas and an escaped quote on purpose: splitting the raw text
    // must not take them for structure.
    auto raw = check_document(
        " {\"b\" : [1, \"x,]}\" ,{\"k\":\"\\\"\"}] , \"a\":{}, \"b\":null,\"\\u0061\":-2.5e3 }\n");
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->is_object());
    auto members = raw->members();
    // Raw members keep document order and repeats, so a and b are both listed twice.
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].first, "b");
    EXPECT_EQ(members[0].second.text(), "[1, \"x,]}\" ,{\"k\":\"\\\"\"}]");
    EXPECT_EQ(members[3].first, "a");  // the key's escape is decoded
    auto elements = members[0].second.elements();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[1].as_string(), "x,]}");
    EXPECT_EQ(elements[2].members()[0].second.as_string(), "\"");
    // As a Value holds them: byte order, the last of a repeated key.
    auto sorted = raw->sorted_members();
    ASSERT_EQ(sorted.size(), 2u);
    // The later a, written with an escape in its key, replaces the empty object, and the later b
    // replaces the list with null.
    EXPECT_EQ(sorted[0].first, "a");
    EXPECT_EQ(sorted[0].second.text(), "-2.5e3");
    EXPECT_TRUE(sorted[1].second.is_null());
    EXPECT_TRUE(raw->to_value() == *parse_value(std::string(raw->text())));
    // The tree holds a number, not its spelling: -2.5e3 in the raw text is written as -2500.0.
    EXPECT_EQ(to_compact(raw->to_value()), "{\"a\":-2500.0,\"b\":null}");
    EXPECT_TRUE(check_document("[]")->elements().empty());
    EXPECT_TRUE(check_document("{ }")->members().empty());
    // Asking a value that is not an object for its members gives an empty list, not a failure.
    EXPECT_TRUE(check_document("7")->members().empty());

    std::string text = "{\"cmd\":\"x\",\"args\":{\"a\":[1,2]}}";
    auto args = check_document(text)->members()[1].second;
    // Shrinks the string in place to the part given, here the args object. That part is looked up
    // before the cut and not used after it.
    keep_only(text, args.text());
    EXPECT_EQ(text, "{\"a\":[1,2]}");
}

TEST(JsonReader, NestingIsLimitedTo128Levels) {
    std::string ok = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_value(ok));
    std::string deep = std::string(129, '[') + std::string(129, ']');
    // The column is that of the first bracket beyond the limit, the 129th.
    EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
    // Far deeper input must still end in the refusal, never exhaust the stack.
    std::string very_deep(1'000'000, '{');
    // This input never gets deep: the second brace stands where a key is required, so reading ends
    // there. Only the start of the message is compared. The arrays below are what reach the depth
    // limit.
    EXPECT_EQ(parse_error(very_deep).rfind("key must be a string", 0), 0u);
    std::string arrays(1'000'000, '[');
    EXPECT_EQ(parse_error(arrays), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, NumbersAreClassifiedLikeTheReaders) {
    struct Case {
        std::string text;
        Number::Kind kind;
        std::string described;
    };
    // Whole numbers are U64 up to 2^64-1, or I64 when negative down to -2^63; one step further
    // either way falls back to F64 and loses exactness. A fraction or exponent means F64 even for
    // a whole value such as 8.0, and -0 is F64 because an integer cannot keep its sign. Too small
    // a number becomes 0.0, while 1e999 is refused.
    const Case cases[] = {
        {"5", Number::Kind::U64, "integer `5`"},
        {"18446744073709551615", Number::Kind::U64, "integer `18446744073709551615`"},
        {"18446744073709551616", Number::Kind::F64, "floating point `18446744073709552000.0`"},
        {"-1", Number::Kind::I64, "integer `-1`"},
        {"-9223372036854775808", Number::Kind::I64, "integer `-9223372036854775808`"},
        {"-9223372036854775809", Number::Kind::F64, "floating point `-9223372036854776000.0`"},
        {"-0", Number::Kind::F64, "floating point `-0.0`"},
        {"8.0", Number::Kind::F64, "floating point `8.0`"},
        {"1e2", Number::Kind::F64, "floating point `100.0`"},
        {"2.5E-3", Number::Kind::F64, "floating point `0.0025`"},
        {"1e-400", Number::Kind::F64, "floating point `0.0`"},
    };
    for (const auto& c : cases) {
        auto v = parse_value(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().message;
        ASSERT_TRUE(v->is_number());
        EXPECT_EQ(v->as_number().kind, c.kind) << c.text;
        EXPECT_EQ(describe(*v), c.described) << c.text;
    }
}

TEST(JsonValue, ObjectsAreKeySortedAndTheLastRepeatWins) {
    auto v = parse_value(R"({"b":1,"a":{"z":[true,null]},"b":"last","\u00e9":2})");
    ASSERT_TRUE(v);
    // The escaped key is written as its two UTF-8 bytes and sorts last, since 0xC3 is greater than
    // the byte for b.
    EXPECT_EQ(to_compact(*v), "{\"a\":{\"z\":[true,null]},\"b\":\"last\",\"\xC3\xA9\":2}");
    EXPECT_EQ(v->find("b")->as_string(), "last");
    EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(JsonValue, DescriptionsOfFoundValues) {
    EXPECT_EQ(describe(Value()), "null");
    EXPECT_EQ(describe(Value(true)), "boolean `true`");
    EXPECT_EQ(describe(Value("a\"b\\c\n\x01")), "string \"a\\\"b\\\\c\\n\\u{1}\"");
    EXPECT_EQ(describe(Value(Value::Array{})), "sequence");
    EXPECT_EQ(describe(Value(Value::Object{})), "map");
}

TEST(JsonWriter, StringEscapes) {
    std::string out;
    const char raw[] = "q\" b\\ \b\t\n\f\r \x01\x1f\x7f / \xC3\xBC \0";
    // The length is given explicitly so that the zero byte written in the literal is kept; only
    // the terminator added by the compiler is left off.
    write_string(out, std::string(raw, sizeof raw - 1));
    EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f / \xC3\xBC \\u0000\"");
}

TEST(JsonWriter, EscapedStringsReadBackUnchanged) {
    std::string all;
    // Only 1 to 127 are added, because a lone byte from 0x80 up is not valid UTF-8. Longer
    // characters follow as complete sequences of three and four bytes.
    for (int c = 1; c < 256; ++c) {
        if (c < 0x80) all += static_cast<char>(c);
    }
    all += "\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::string out;
    write_string(out, all);
    auto back = parse_value(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->as_string(), all);
    // The two surrogate escapes combine into one four-byte character, and an escaped slash reads
    // as a plain one.
    EXPECT_EQ(parse_value("\"\\u00e9\\ud83d\\ude00\\/\"")->as_string(),
              "\xC3\xA9\xF0\x9F\x98\x80/");
}

TEST(JsonWriter, IndentedLayout) {
    auto v = parse_value(
        R"({"mods":{"1":{"files":["addons/a.pbo"],"name":"A"},"2":{"files":[],"name":"B"}},"e":{}})");
    ASSERT_TRUE(v);
    // Two spaces per level, empty objects and lists kept on one line, and no line break at the
    // end.
    EXPECT_EQ(to_pretty(*v),
              "{\n"
              "  \"e\": {},\n"
              "  \"mods\": {\n"
              "    \"1\": {\n"
              "      \"files\": [\n"
              "        \"addons/a.pbo\"\n"
              "      ],\n"
              "      \"name\": \"A\"\n"
              "    },\n"
              "    \"2\": {\n"
              "      \"files\": [],\n"
              "      \"name\": \"B\"\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_EQ(to_compact(Value(Value::Array{})), "[]");
}

TEST(JsonWriter, Numbers) {
    auto v = parse_value("[0,18446744073709551615,-9223372036854775808,8.0,0.5,1e21,1.5e-7,-0]");
    ASSERT_TRUE(v);
    // The integer limits survive exactly, and 8.0 and -0.0 keep their fraction so that they read
    // back as F64.
    EXPECT_EQ(to_compact(*v),
              "[0,18446744073709551615,-9223372036854775808,8.0,0.5,1e21,1.5e-7,-0.0]");
}

}  // namespace

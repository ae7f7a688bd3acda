/*
 * Checks three kinds of workshop record: the mod list passed as an argument, the tracking file
 * that maps an id to a name and its files, and the install status answer. The mod list is read
 * from a parsed value, so its refusals have no position, while tracking is read from text and
 * reports line and column. Tracking is also written in indented form and must read back to an
 * equal record.
 */
#include <gtest/gtest.h>

#include "records/workshop.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::records;

namespace {

std::string mods_error(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v) << text;
    auto m = workshop_mod_infos_from_value(*v);
    return m ? std::string("<ok>") : m.error().message;
}

std::string tracking_error(std::string_view text) {
    auto t = deserialize_workshop_tracking(text);
    return t ? std::string("<ok>") : t.error().message;
}

TEST(WorkshopModInfo, ArgumentRules) {
    struct Case {
        std::string text, error;
    };
    // All four fields are required, as object members or as array elements in declaration order.
    // In the case with name 7 the id is missing too, but the wrong type is reported, because
    // absent fields are only looked for once the members have been read.
    const Case cases[] = {
        {R"([{"id":"1","name":"A","size":5,"subscribed":false}])", "<ok>"},
        {R"([{"id":"1","name":"A","size":5}])", "missing field `subscribed`"},
        {R"([{"id":"1","name":"A","size":"5","subscribed":true}])",
         "invalid type: string \"5\", expected u64"},
        {R"([{"id":"1","name":"A","size":-1,"subscribed":true}])",
         "invalid value: integer `-1`, expected u64"},
        {R"([{"id":"1","name":"A","size":5,"subscribed":1}])",
         "invalid type: integer `1`, expected a boolean"},
        {R"([{"name":7,"size":5,"subscribed":true}])",
         "invalid type: integer `7`, expected a string"},
        {R"([["1","A",5,true]])", "<ok>"},
        {R"([["1","A",5]])", "invalid length 3, expected struct WorkshopModInfo with 4 elements"},
        {R"([["1","A",5,true,0]])", "invalid length 5, expected fewer elements in array"},
        {R"(["1"])", "invalid type: string \"1\", expected struct WorkshopModInfo"},
        {"null", "invalid type: null, expected a sequence"},
        {"[]", "<ok>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mods_error(c.text), c.error) << c.text;
}

TEST(WorkshopTracking, Reading) {
    auto t = deserialize_workshop_tracking(
        R"({"x":1,"mods":{"7":{"name":"old","files":[]},"8":{"files":["addons/b.pbo"],"name":"B","more":{}},"7":{"name":"new","files":["addons/a.pbo"]}}})");
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ(t->mods.size(), 2u);
    EXPECT_EQ(t->mods.at("7").name, "new");
    EXPECT_EQ(t->mods.at("8").files, std::vector<std::string>{"addons/b.pbo"});
    EXPECT_TRUE(deserialize_workshop_tracking(R"({"mods":{}})")->mods.empty());
    // In array form the single element is the mods map itself, here empty.
    EXPECT_TRUE(deserialize_workshop_tracking(R"([{}])"));

    struct Case {
        std::string text, error;
    };
    // A repeated mods key is refused, unlike a repeated id inside it. A wrong scalar is reported
    // at its last character, so "a" ends at column 16 in its case. A list in place of the map is
    // reported one place before its bracket: the colon is at column 8 and the bracket at 9.
    const Case cases[] = {
        {"{}", "missing field `mods` at line 1 column 2"},
        {"[]",
         "invalid length 0, expected struct WorkshopTracking with 1 element at line 1 column 2"},
        {"[{},{}]", "trailing characters at line 1 column 5"},
        {R"({"mods":[]})", "invalid type: sequence, expected a map at line 1 column 8"},
        {R"({"mods":{},"mods":{}})", "duplicate field `mods` at line 1 column 17"},
        {R"({"mods":{"1":{"name":"a","files":["x",2]}}})",
         "invalid type: integer `2`, expected a string at line 1 column 39"},
        {R"({"mods":{"1":{"files":[]}}})", "missing field `name` at line 1 column 25"},
        {R"({"mods":{"1":["a"]}})",
         "invalid length 1, expected struct WorkshopTrackingEntry with 2 elements at line 1 column "
         "18"},
        {R"({"mods":{"1":"a"}})",
         "invalid type: string \"a\", expected struct WorkshopTrackingEntry at line 1 column 16"},
        {"5", "invalid type: integer `5`, expected struct WorkshopTracking at line 1 column 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tracking_error(c.text), c.error) << c.text;
}

TEST(WorkshopTracking, IndentedFile) {
    WorkshopTracking empty;
    // An empty map stays on one line, and so does the empty file list further down; only
    // containers with content are broken over lines.
    EXPECT_EQ(serialize_workshop_tracking(empty), "{\n  \"mods\": {}\n}");
    WorkshopTracking one;
    one.mods["450814997"] = {"CBA \"A3\"", {"addons/cba.pbo"}};
    // Added second but written first: the expected text has "2" ahead of "450814997", so output
    // does not follow insertion order.
    one.mods["2"] = {"Empty", {}};
    std::string text = serialize_workshop_tracking(one);
    EXPECT_EQ(text,
              "{\n"
              "  \"mods\": {\n"
              "    \"2\": {\n"
              "      \"name\": \"Empty\",\n"
              "      \"files\": []\n"
              "    },\n"
              "    \"450814997\": {\n"
              "      \"name\": \"CBA \\\"A3\\\"\",\n"
              "      \"files\": [\n"
              "        \"addons/cba.pbo\"\n"
              "      ]\n"
              "    }\n"
              "  }\n"
              "}");
    // The quotes in the name are escaped in the file and must come back as plain quotes.
    EXPECT_EQ(*deserialize_workshop_tracking(text), one);
}

TEST(WorkshopInstallStatus, Answer) {
    std::vector<WorkshopInstallStatus> list = {
        {"1", "A", true, std::string("C:\\mods\\@Zellwyn\\addons")},
        {"2", "B", false, std::nullopt},
    };
    EXPECT_EQ(
        workshop_install_statuses_to_json_bytes(list),
        R"([{"id":"1","name":"A","installed":true,"path":"C:\\mods\\@Zellwyn\\addons"},{"id":"2","name":"B","installed":false,"path":null}])");
    EXPECT_EQ(workshop_install_statuses_to_json_bytes({}), "[]");
    std::string out;
    // The size is written as a number and the flag as a bare true, matching the kinds the argument
    // reader insists on.
    serialize_workshop_mod_info({"9", "N", 12, true}, out);
    EXPECT_EQ(out, R"({"id":"9","name":"N","size":12,"subscribed":true})");
}

}  // namespace

/*
 * Checks how a response of the Steam published-file query is read from text. Unknown keys are
 * skipped, and of the file details only result is required. file_size and time_updated keep
 * whatever JSON value they were sent as, so a caller has to look at the kind before using them.
 * Refusals name the first problem together with its line and column.
 */
#include <gtest/gtest.h>

#include "records/steam.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::records;

namespace {

std::string error_of(std::string_view text) {
    auto r = deserialize_steam_response(text);
    return r ? std::string("<ok>") : r.error().message;
}

TEST(SteamResponse, Reading) {
    auto r = deserialize_steam_response(
        R"({"response":{"result":1,"resultcount":1,"publishedfiledetails":[{"publishedfileid":"450814997","result":1,"creator":"x","title":"CBA","file_size":"1048576","preview_url":null,"time_updated":1700000000,"tags":[{"tag":"Mod"}]}]}})");
    ASSERT_TRUE(r) << r.error().message;
    const auto& d = r->response.publishedfiledetails.at(0);
    EXPECT_EQ(d.publishedfileid, "450814997");
    EXPECT_EQ(d.result, 1);
    // The size arrives as a string and stays one, while the time below stays an unsigned number;
    // neither is converted.
    EXPECT_EQ(d.file_size, json::Value("1048576"));
    EXPECT_FALSE(d.preview_url);
    EXPECT_EQ(d.time_updated, json::Value(std::uint64_t{1700000000}));

    auto only_result = deserialize_steam_response(
        R"({"response":{"publishedfiledetails":[{"result":9,"file_size":{"a":1}}]}})");
    ASSERT_TRUE(only_result);
    EXPECT_FALSE(only_result->response.publishedfiledetails[0].title);
    // Even an object is accepted here, because the reader does not limit the kind of this field.
    EXPECT_TRUE(only_result->response.publishedfiledetails[0].file_size->is_object());
    EXPECT_TRUE(deserialize_steam_response(R"({"response":{"publishedfiledetails":[]}})"));
}

TEST(SteamResponse, Refusals) {
    struct Case {
        std::string text, error;
    };
    // A missing field is reported where its own object closes: in the first case the inner brace
    // ends at column 14, before the outer one. 4294967296 is 2^32, which a plain cut to 32 bits
    // would turn into 0, so it must be refused. In array form all six elements are needed,
    // although five of these fields may be absent in an object.
    const Case cases[] = {
        {R"({"response":{}})", "missing field `publishedfiledetails` at line 1 column 14"},
        {R"({})", "missing field `response` at line 1 column 2"},
        {R"({"response":{"publishedfiledetails":[{"title":"t"}]}})",
         "missing field `result` at line 1 column 50"},
        {R"({"response":{"publishedfiledetails":[{"result":"1"}]}})",
         "invalid type: string \"1\", expected i32 at line 1 column 50"},
        {R"({"response":{"publishedfiledetails":[{"result":4294967296}]}})",
         "invalid value: integer `4294967296`, expected i32 at line 1 column 57"},
        {R"({"response":{"publishedfiledetails":[{"result":1,"publishedfileid":5}]}})",
         "invalid type: integer `5`, expected a string at line 1 column 68"},
        {R"({"response":{"publishedfiledetails":null}})",
         "invalid type: null, expected a sequence at line 1 column 40"},
        {R"([])",
         "invalid length 0, expected struct SteamResponse with 1 element at line 1 column 2"},
        {R"([{"publishedfiledetails":[]},1])", "trailing characters at line 1 column 30"},
        {R"({"response":{"publishedfiledetails":[[null,1,null,null,null]]}})",
         "invalid length 5, expected struct SteamFileDetails with 6 elements at line 1 column 60"},
        {R"("x")", "invalid type: string \"x\", expected struct SteamResponse at line 1 column 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
    // The brackets stand, from outside in, for the response, its inner record, the list and one
    // file. The 1 in second place is result.
    EXPECT_EQ(error_of(R"([[[[null,1,null,null,null,null]]]])"), "<ok>");
}

}  // namespace

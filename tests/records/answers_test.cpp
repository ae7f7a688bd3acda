/*
 * Builds plan, progress and sign-in records by hand and compares their JSON with exact text, so
 * member order, key spelling and null handling are all fixed. The records are filled by position,
 * which ties the initialisers to the declaration order of the fields. Empty lists are written as
 * [] and unset optionals as null; neither is left out.
 */
#include <gtest/gtest.h>

#include "records/answers.h"
#include "records/update_plan.h"

using namespace zellwyn_launcher::records;

namespace {

TEST(Answers, UpdatePlanLayout) {
    UpdatePlan empty{"1.0", "No patch notes available.", 0, {}, {}, {}, {}, {{"5", "W", 3, false}}};
    EXPECT_EQ(
        update_plan_to_json_bytes(empty),
        R"({"version":"1.0","description":"No patch notes available.","total_size":0,"files":[],"files_to_download":[],"files_to_delete":[],"files_up_to_date":[],"workshop_mods":[{"id":"5","name":"W","size":3,"subscribed":false}]})");
    UpdatePlan plan;
    // 2^53 + 1 is 9007199254740993, the first whole number a double cannot hold. A writer that
    // went through floating point would print 9007199254740992 and fail the search below.
    plan.total_size = (std::uint64_t{1} << 53) + 1;
    plan.files = {{"a", 9007199254740993ull, "download"}};
    plan.files_to_download = {{"a", 9007199254740993ull, 1, "h", "u", std::nullopt}};
    std::string json = update_plan_to_json_bytes(plan);
    EXPECT_NE(
        json.find(
            R"("total_size":9007199254740993,"files":[{"path":"a","size":9007199254740993,"status":"download"}],"files_to_download":[{"path":"a","size":9007199254740993,"compressed_size":1,"hash":"h","url":"u","modified_at":null}])"),
        std::string::npos)
        << json;
}

TEST(Answers, ProgressAndAuth) {
    std::string out;
    // The status text is snake-free here but the keys are camelCase, unlike the snake_case keys of
    // the sign-in answer below.
    serialize_download_progress({"downloading", std::nullopt, 1, 2, 3, 4, 5}, out);
    EXPECT_EQ(
        out,
        R"({"status":"downloading","currentFile":null,"filesCompleted":1,"filesTotal":2,"bytesDownloaded":3,"bytesTotal":4,"speedBytesPerSec":5})");
    EXPECT_EQ(
        auth_result_to_json_bytes({false, std::nullopt, std::nullopt, false, std::string("no")}),
        R"({"success":false,"steam_id":null,"player":null,"dev_access":false,"error":"no"})");
    AuthResult ok{true, std::string("7656"), PlayerInfo{"7656", "P", "R", {"admin"}, "today"}, true,
                  std::nullopt};
    EXPECT_EQ(
        auth_result_to_json_bytes(ok),
        R"({"success":true,"steam_id":"7656","player":{"steam_id":"7656","name":"P","rank":"R","permissions":["admin"],"last_seen":"today"},"dev_access":true,"error":null})");
}

}  // namespace

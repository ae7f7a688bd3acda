// The full update's sequencing on the simulated Steam: when Steam is started, that its
// session is released whatever the Workshop phase answers, and which events close it.
#include <gtest/gtest.h>

#include "fixtures/block_on.h"
#include "fixtures/workshop_world.h"
#include "services/downloader/full_update.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_fixtures;
using namespace zellwyn_launcher::services;

namespace {

struct Outcome {
    Result<void> result;
    std::vector<std::string> phases;  // the "sync-phase" payloads, as written
};

Outcome run(WorkshopWorld& world, steam::SteamSessions& sessions,
            std::vector<records::WorkshopModInfo> items, std::vector<std::string> keep) {
    runtime::Runtime rt{runtime::RuntimeOptions{2, 8}};
    runtime::ManualClock clock;
    EventLog log;
    downloader::FullUpdateRequest request;
    request.mod_folder = world.mod_folder().string();
    request.workshop_mods = std::move(items);
    request.all_workshop_mod_ids = std::move(keep);
    fs::create_directories(world.mod_folder());
    ::testing::internal::CaptureStdout();
    auto result = test_fixtures::block_on(
        rt, downloader::run_full_update({{{}, log.sink()}, sessions, clock}, std::move(request)));
    ::testing::internal::GetCapturedStdout();
    return {std::move(result), log.payloads("sync-phase")};
}

const std::string final_phase =
    R"({"current":0,"message":"Update complete!","phase":"complete","total":0})";

TEST(FullUpdate, SteamOnlyWhenItemsAreMissingAndReleasedWhateverTheOutcome) {
    WorkshopWorld w;
    steam::SteamSessions sessions(w.source());

    // Nothing to install: Steam is never started.
    auto none = run(w, sessions, {}, {});
    ASSERT_TRUE(none.result) << none.result.error().text();
    EXPECT_TRUE(w.calls().empty());
    EXPECT_EQ(none.phases.back(), final_phase);

    // An item Steam refuses to subscribe: the error, the session released, no closing event.
    w.item(5, R"({"subscribe":{"result":2}})");
    auto refused = run(w, sessions, {{"5", "Five", 0, false}}, {"5"});
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().text(), "Steam Error: Subscribe failed for 5: Generic");
    EXPECT_FALSE(sessions.active());
    EXPECT_EQ(w.calls().back(), "SteamAPI_Shutdown");
    ASSERT_GE(refused.phases.size(), 3u);
    EXPECT_EQ(
        refused.phases[2],
        R"({"current":0,"message":"Processing 1 workshop mods...","phase":"workshop","total":1})");
    for (const auto& p : refused.phases)
        EXPECT_NE(p, final_phase);

    // An installable item: installed, recorded, the session released, the closing event last.
    w.item(6, R"({"subscribe":{"result":1},"install":{"folder":"content/6"}})");
    w.content(6, "addons/six.pbo", "six");
    auto installed = run(w, sessions, {{"6", "Six", 0, false}}, {"6"});
    ASSERT_TRUE(installed.result) << installed.result.error().text();
    EXPECT_EQ(read_file(w.mod_folder() / "addons/six.pbo"), "six");
    EXPECT_FALSE(sessions.active());
    EXPECT_EQ(installed.phases.back(), final_phase);
}

TEST(FullUpdate, CleanupBeforeTheFilePhase) {
    WorkshopWorld w;
    steam::SteamSessions sessions(w.source());
    write_file(w.mod_folder() / "addons/old.pbo", "old");
    write_file(w.mod_folder() / ".workshop_tracking.json",
               R"({"mods":{"9":{"name":"Old","files":["addons/old.pbo"]}}})");
    auto out = run(w, sessions, {}, {"1"});
    ASSERT_TRUE(out.result);
    EXPECT_FALSE(fs::exists(w.mod_folder() / "addons/old.pbo"));
    EXPECT_EQ(read_file(w.mod_folder() / ".workshop_tracking.json"), "{\n  \"mods\": {}\n}");
}

}  // namespace

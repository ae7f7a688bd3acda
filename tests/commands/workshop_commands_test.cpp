// The Workshop commands in process, where a seam the harness lacks is needed: the opener of
// open_workshop_mod_folder, and the Steam session the commands share.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/command_harness.h"
#include "fixtures/workshop_world.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_fixtures;
using namespace std::chrono_literals;

TEST(WorkshopCommands, OpenFolderHandsTheInstallFolderToTheOpener) {
    WorkshopWorld w;
    w.item(42, R"({"state":5,"install":{"folder":"content/my mod"}})");
    CommandHarness f(w.source());
    EXPECT_EQ(f.answer("open_workshop_mod_folder", R"({"workshopId":42})"),
              std::make_pair(true, std::string("null")));
    ASSERT_EQ(f.opener.opened.size(), 1u);
    // The install folder is given relative to the Steam directory, and the opener must receive it
    // joined to that directory and turned into a file address, here with a space in the name.
    EXPECT_EQ(f.opener.opened[0],
              platform::file_address((w.steam_dir() / "content" / "my mod").string()));
    EXPECT_FALSE(f.sessions->active());

    // The opener now fails. Its error must reach the caller, and the Steam session has to be
    // released on this path too.
    f.opener.error = IoError::from_errno(ENOENT);
    EXPECT_EQ(
        f.answer("open_workshop_mod_folder", R"({"workshopId":42})"),
        std::make_pair(
            false, std::string(R"x("Internal Error: No such file or directory (os error 2)")x")));
    EXPECT_FALSE(f.sessions->active());
    auto calls = w.calls();
    // Two shutdowns for two calls: the session is closed after each command and not kept for the
    // next.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SteamAPI_Shutdown"), 2);
}

TEST(WorkshopCommands, NoInstallInfoOpensNothing) {
    WorkshopWorld w;
    CommandHarness f(w.source());
    // The id is 2^64 - 1. Passing through a double would round it to 18446744073709551616, so the
    // exact digits in the error show that it stayed an integer.
    EXPECT_EQ(f.answer("open_workshop_mod_folder", R"({"workshopId":18446744073709551615})"),
              std::make_pair(false, std::string(R"("Steam Error: Could not get install info for )"
                                                R"(workshop item 18446744073709551615")")));
    // The failure must come before the opener is reached, so that no empty or wrong folder is
    // opened.
    EXPECT_TRUE(f.opener.opened.empty());
    EXPECT_FALSE(f.sessions->active());
}

TEST(WorkshopCommands, DownloadReleasesSteamWhateverTheOutcome) {
    WorkshopWorld w;
    w.item(1, R"({"subscribe":{"result":2}})");
    CommandHarness f(w.source());
    // Serialised as a JSON value, so the path comes with its quotes and escapes and can be joined
    // into the arguments below.
    const std::string install = json::to_compact(json::Value(w.install_path().string()));
    auto failed =
        f.answer("download_workshop_mods",
                 R"({"mods":[{"id":"1","name":"A","size":0,"subscribed":false}],"installPath":)" +
                     install + "}");
    EXPECT_EQ(failed, std::make_pair(
                          false, std::string(R"("Steam Error: Subscribe failed for 1: Generic")")));
    // The refused subscription ends the command with an error, and the session must be gone by the
    // time the answer arrives.
    EXPECT_FALSE(f.sessions->active());
    // Runs on the same harness after the failure, which shows that a failed download does not
    // block the next one. An empty list is a success.
    auto empty = f.answer("download_workshop_mods", R"({"mods":[],"installPath":)" + install + "}");
    EXPECT_EQ(empty, std::make_pair(true, std::string("null")));
    EXPECT_FALSE(f.sessions->active());
}

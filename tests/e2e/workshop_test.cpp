// The Workshop commands through zl-ipc on the simulated Steam (--steam-sim).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e/ipc_process.h"
#include "fixtures/loopback_server.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_support;
namespace fs = std::filesystem;

namespace {

// A throwaway directory tree that gives one test its home, config, simulated Steam data and
// install target. Create one per test and do not copy it: the destructor removes the whole tree,
// so a destroyed copy would take the files away from the other.
class World {
  public:
    World() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
        // temporary path string.
        std::string tmpl = (fs::temp_directory_path() / "zl-ws-e2e-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        // Only the Steam side is created up front. The install folder is left out, so a test can
        // tell whether a command made it.
        fs::create_directories(steam() / "items");
    }
    ~World() {
        // With the error_code overload a failed removal is ignored instead of throwing out of the
        // destructor, which would terminate the test program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path steam() const { return root_ / "steam"; }
    fs::path install() const { return root_ / "install"; }
    fs::path mod() const { return install() / "@Zellwyn"; }
    // Parent folders come first because ofstream does not create them. The stream is a temporary,
    // so the file is flushed and closed when the statement ends, before a later start() can launch
    // a process that reads it.
    void write(const fs::path& p, const std::string& text) const {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Gives one entry per log line, in the order written. If the log file does not exist the
    // stream fails to open and the result is empty, so the log only tells something when
    // steam.json names it under call_log.
    std::vector<std::string> calls() const {
        std::ifstream in(steam() / "calls.log");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // HOME and XDG_CONFIG_HOME both point into the tree, so lookups through them stay clear of the
    // settings of whoever runs the tests. Extra arguments go after the simulator option.
    IpcProcess start(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"--steam-sim", steam().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return IpcProcess(
            args, {{"XDG_CONFIG_HOME", (root_ / "config").string()}, {"HOME", root_.string()}});
    }
    // mods must already be JSON text, since it is pasted in unchanged, while the install path goes
    // through the JSON writer to be quoted and escaped. With "[]" and an install path of
    // /tmp/x/install the result is {"mods":[],"installPath":"/tmp/x/install"}.
    std::string mods_arg(const std::string& mods) const {
        return "{\"mods\":" + mods +
               ",\"installPath\":" + json::to_compact(json::Value(install().string())) + "}";
    }

  private:
    fs::path root_;
};

// Cuts the reply down to the part from ,"ok" onwards, so expected texts need not repeat what
// stands before it. If the marker is absent, find returns npos and substr throws
// std::out_of_range, so the test fails there.
std::string answer(IpcProcess& p, const std::string& cmd, const std::string& args) {
    p.call(cmd, args);
    return p.last_line().substr(p.last_line().find(",\"ok\""));
}

// Builds a failure in the shape that answer() returns: the text x becomes
// ,"ok":false,"error":"x"}. Quotes inside the text are escaped by the JSON writer, so callers pass
// it unescaped.
std::string error_answer(const std::string& text) {
    return ",\"ok\":false,\"error\":" + json::to_compact(json::Value(text)) + "}";
}

}  // namespace

TEST(WorkshopE2E, DownloadInstallsRecordsAndThenSkips) {
    World w;
    w.write(w.steam() / "steam.json", R"({"call_log":"calls.log"})");
    // The two steps come back as progress events: [1,4] as 1 of 4 bytes, 25 percent, and [4,4] as
    // 100 percent. The install folder is relative to the Steam directory, where the next line puts
    // the file to be copied.
    w.write(w.steam() / "items" / "42.json",
            R"({"download":{"steps":[[1,4],[4,4]]},"install":{"folder":"content/42","size":8}})");
    w.write(w.steam() / "content" / "42" / "addons" / "a.pbo", "A");
    const std::string mods = R"([{"id":"42","name":"Alpha","size":8,"subscribed":false}])";
    IpcProcess p = w.start();

    EXPECT_EQ(answer(p, "check_workshop_installed", w.mods_arg(mods)),
              R"(,"ok":true,"value":[{"id":"42","name":"Alpha","installed":false,"path":null}]})");
    EXPECT_EQ(answer(p, "download_workshop_mods", w.mods_arg(mods)), R"(,"ok":true,"value":null})");
    // A copy, so the expected list is compared with the events as they stood right after the
    // download.
    const std::vector<std::string> events = p.other_lines();
    EXPECT_EQ(
        events,
        (std::vector<std::string>{
            R"({"event":"sync-phase","payload":{"current":0,"message":"Processing workshop mod: Alpha","phase":"workshop","total":1,"workshopId":"42","workshopName":"Alpha"}})",
            R"({"event":"workshop-download-progress","payload":{"bytesDownloaded":1,"bytesTotal":4,"currentMod":1,"name":"Alpha","percent":25,"totalMods":1,"workshopId":"42"}})",
            R"({"event":"workshop-download-progress","payload":{"bytesDownloaded":4,"bytesTotal":4,"currentMod":1,"name":"Alpha","percent":100,"totalMods":1,"workshopId":"42"}})",
            R"({"event":"sync-phase","payload":{"current":0,"message":"Copying: Alpha","phase":"workshop","total":1,"workshopId":"42","workshopName":"Alpha"}})",
            R"({"event":"sync-phase","payload":{"current":1,"message":"Installed: Alpha","phase":"workshop","total":1,"workshopId":"42","workshopName":"Alpha"}})",
        }));
    // Forgets the first run's five events, so the count further down covers only what follows.
    p.other_lines().clear();
    EXPECT_TRUE(fs::exists(w.mod() / "addons" / "a.pbo"));
    const std::string addons = (w.mod() / "addons").string();
    EXPECT_EQ(answer(p, "check_workshop_installed", w.mods_arg(mods)),
              R"(,"ok":true,"value":[{"id":"42","name":"Alpha","installed":true,"path":)" +
                  json::to_compact(json::Value(addons)) + "}]}");

    // The same list again: present, so skipped; Steam is started and shut down all the same.
    EXPECT_EQ(answer(p, "download_workshop_mods", w.mods_arg(mods)), R"(,"ok":true,"value":null})");
    // The first run gave five events; a skipped mod gives two.
    EXPECT_EQ(p.other_lines().size(), 2u);
    // Closing the input comes before waiting for the exit, and the call log is read only after
    // that, when the process can no longer add to it.
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
    const auto calls = w.calls();
    // Two downloads make two starts and two shutdowns, so the two status checks added none. The
    // single subscribe shows that the second download left the item alone.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SteamAPI_InitFlat"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SteamAPI_Shutdown"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SteamAPI_ISteamUGC_SubscribeItem 42"), 1);
    EXPECT_EQ(calls.back(), "SteamAPI_Shutdown");
    const auto& plain = p.plain_lines();
    // Whole lines are compared, so the leading spaces are part of the expected text.
    EXPECT_NE(std::find(plain.begin(), plain.end(),
                        "   [Workshop] Mod Alpha already installed (tracked), skipping"),
              plain.end());
}

TEST(WorkshopE2E, SteamNotRunning) {
    World w;
    w.write(w.steam() / "steam.json",
            R"({"init":{"result":2,"message":"Steam is not running"},"call_log":"calls.log"})");
    IpcProcess p = w.start();
    // Both commands put their own prefix before this text, which is why "Steam Error:" appears
    // twice in their answers.
    const std::string start_error =
        "Steam Error: Failed to initialize Steam: NoSteamClient(\"Steam is not running\")";
    // Even with nothing to do, the command needs Steam.
    EXPECT_EQ(answer(p, "download_workshop_mods", w.mods_arg("[]")),
              error_answer("Steam Error: Steam must be running to download workshop mods. Error: " +
                           start_error));
    EXPECT_EQ(answer(p, "open_workshop_mod_folder", R"({"workshopId":42})"),
              error_answer("Steam Error: Steam must be running. Error: " + start_error));
    // The install status never asks Steam.
    EXPECT_EQ(answer(p, "check_workshop_installed",
                     w.mods_arg(R"([{"id":"1","name":"A","size":0,"subscribed":true}])")),
              R"(,"ok":true,"value":[{"id":"1","name":"A","installed":false,"path":null}]})");
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
    // One start attempt for each of the two commands that need Steam, and no shutdown after a
    // start that failed.
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"SteamAPI_InitFlat", "SteamAPI_InitFlat"}));
}

TEST(WorkshopE2E, EmptyListStartsAndStopsSteam) {
    World w;
    w.write(w.steam() / "steam.json", R"({"call_log":"calls.log"})");
    IpcProcess p = w.start();
    EXPECT_EQ(answer(p, "download_workshop_mods", w.mods_arg("[]")), R"(,"ok":true,"value":null})");
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
    // The complete log: with no mods there is no call about any item between start and shutdown.
    EXPECT_EQ(w.calls(),
              (std::vector<std::string>{"SteamAPI_InitFlat", "SteamAPI_ManualDispatch_Init",
                                        "SteamAPI_Shutdown"}));
    EXPECT_FALSE(fs::exists(w.mod()));
}

TEST(WorkshopE2E, OpenFolderOfAnItemSteamHasNotInstalled) {
    World w;
    w.write(w.steam() / "steam.json", R"({"call_log":"calls.log"})");
    IpcProcess p = w.start();
    // No items/77.json was written, so the simulator has no install data for this item.
    EXPECT_EQ(answer(p, "open_workshop_mod_folder", R"({"workshopId":77})"),
              error_answer("Steam Error: Could not get install info for workshop item 77"));
    // This command takes the id as a number, unlike the mod lists, where ids are strings. A quoted
    // 77 is refused, not converted.
    EXPECT_EQ(answer(p, "open_workshop_mod_folder", R"({"workshopId":"77"})"),
              error_answer("invalid args `workshopId` for command `open_workshop_mod_folder`: "
                           "invalid type: string \"77\", expected u64"));
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
    // The failed lookup still ends with Steam being shut down.
    EXPECT_EQ(w.calls().back(), "SteamAPI_Shutdown");
}

TEST(WorkshopE2E, FailureReachesTheCaller) {
    World w;
    // Result 15 for the subscribe call is what the answer below reports as AccessDenied.
    w.write(w.steam() / "items" / "5.json", R"({"subscribe":{"result":15}})");
    IpcProcess p = w.start();
    EXPECT_EQ(answer(p, "download_workshop_mods",
                     w.mods_arg(R"([{"id":"5","name":"Five","size":0,"subscribed":false}])")),
              error_answer("Steam Error: Subscribe failed for 5: AccessDenied"));
    // The whole id has to be numeric. Reading only the leading digits would turn "5x" into item 5
    // and give the AccessDenied error instead.
    EXPECT_EQ(answer(p, "download_workshop_mods",
                     w.mods_arg(R"([{"id":"5x","name":"Bad","size":0,"subscribed":false}])")),
              error_answer("Steam Error: Invalid workshop ID: 5x"));
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

TEST(WorkshopE2E, QueryPreviewFromTheSteamWebApi) {
    using test_fixtures::LoopbackServer;
    using test_fixtures::Route;
    // Declared before the process because its address goes on the command line; being destroyed in
    // reverse order, it also outlives the process.
    LoopbackServer server;
    server.route(
        "/ISteamRemoteStorage/GetPublishedFileDetails/v1/",
        Route{.body = R"({"response":{"publishedfiledetails":[{"publishedfileid":"450814997",
                   "result":1,"title":"CBA_A3","file_size":"1073741824",
                   "preview_url":"http://images/p.jpg","time_updated":1700000000}]}})",
              .content_type = "application/json; charset=utf-8"});
    World w;
    IpcProcess p = w.start({"--steam-web-api-base", server.base_url()});
    // Several fields are converted on the way: 1073741824 is 1024 cubed, hence "1.00 GB", and the
    // quoted size becomes a number in sizeBytes. The timestamp 1700000000 falls on 2023-11-14 in
    // UTC, and the http preview address comes back as https.
    EXPECT_EQ(
        answer(p, "query_workshop_mod", R"({"id":"450814997"})"),
        R"(,"ok":true,"value":{"id":"450814997","title":"CBA_A3","previewUrl":"https://images/p.jpg","fileSize":"1.00 GB","sizeBytes":1073741824,"updated":"2023-11-14"}})");
    EXPECT_EQ(answer(p, "query_workshop_mod", R"({"id":42})"),
              error_answer("invalid args `id` for command `query_workshop_mod`: invalid type: "
                           "integer `42`, expected a string"));
    // Setting the same path again replaces the earlier reply, so the next query gets an entry with
    // result 9 and no details.
    server.route("/ISteamRemoteStorage/GetPublishedFileDetails/v1/",
                 Route{.body = R"({"response":{"publishedfiledetails":[{"result":9}]}})"});
    EXPECT_EQ(answer(p, "query_workshop_mod", R"({"id":"abc"})"),
              error_answer("API Error: Invalid ID"));
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(server.request_count(), 2u);  // the refused argument sent nothing
    const auto& plain = p.plain_lines();
    EXPECT_NE(std::find(plain.begin(), plain.end(), ">>> Querying Steam Workshop for ID: abc"),
              plain.end());
}

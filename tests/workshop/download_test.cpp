// The Workshop download service end to end on the simulated Steam, with an injected clock:
// subscription, download with progress events, installation, tracking, time-outs, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "fixtures/block_on.h"
#include "fixtures/workshop_world.h"
#include "records/workshop.h"
#include "services/workshop/download.h"
#include "services/workshop/tracking.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_fixtures;
using namespace zellwyn_launcher::services;
using namespace std::chrono_literals;
using records::WorkshopModInfo;

namespace {

// The service's result with the lines it printed and the time that passed on the manual clock,
// which is time slept by the service and not real time.
struct RunOutcome {
    Result<void> result;
    std::vector<std::string> lines;
    std::chrono::steady_clock::duration clock_time;
};

// Runs one download from opening the Steam session to releasing it. Sessions, runtime and clock
// are new for each run, while the world and its mod folder carry over, so a second run sees what
// the first one recorded.
RunOutcome run(WorkshopWorld& world, EventLog& log, std::vector<WorkshopModInfo> items) {
    steam::SteamSessions sessions(world.source());
    runtime::Runtime rt{runtime::RuntimeOptions{2, 4}};
    runtime::ManualClock clock;
    auto client = steam::init_steam_client(sessions);
    // Checked before the output is captured, because gtest prints failures to standard output and
    // the text would end up among the service's lines.
    EXPECT_TRUE(client);
    ::testing::internal::CaptureStdout();
    Result<void> result = test_fixtures::block_on(
        rt, workshop::download_workshop_items(log.sink(), *client, std::move(items),
                                              world.mod_folder().string(), clock));
    std::string out = ::testing::internal::GetCapturedStdout();
    // The service does not release the client it was lent, on success or on failure; that is the
    // caller's part. This was the only client, so the session must end here.
    steam::steam_client_release(*client);
    EXPECT_FALSE(sessions.active());
    return {std::move(result), split_lines(out), clock.now().time_since_epoch()};
}

WorkshopModInfo mod(std::string id, std::string name) {
    return {std::move(id), std::move(name), 0, false};
}

// Counts complete lines, so "SubscribeItem 4" would not match a call for item 42.
std::size_t count(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
}

std::string quoted(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

// An item that Steam has installed already, with one archive.
void installed_item(WorkshopWorld& w, std::uint64_t id) {
    // State 5 is subscribed (1) plus installed (4), so a run neither subscribes nor downloads and
    // goes straight to copying.
    w.item(id, R"({"state":5,"install":{"folder":"content/)" + std::to_string(id) + R"("}})");
    w.content(id, "addons/m" + std::to_string(id) + ".pbo", "pbo" + std::to_string(id));
}

}  // namespace

TEST(WorkshopDownload, MissingItemIsSubscribedDownloadedInstalledAndRecorded) {
    WorkshopWorld w;
    // Each step is a pair of bytes done and bytes in total, reported at one poll. The pairs give 0
    // for the total of 0, where no division is possible, 25 for 50 of 200, and 300 for 300 of 100.
    w.item(42, R"({"subscribe":{"result":1},
                   "download":{"steps":[[0,0],[50,200],[300,100]]},
                   "install":{"folder":"content/42","size":1234}})");
    w.content(42, "addons/a.pbo", "archive");
    w.content(42, "addons/a.pbo.bisign", "signature");
    // Lies outside addons and must not be copied: the run reports 2 merged files, and the tracking
    // lists two.
    w.content(42, "readme.txt");
    EventLog log;
    auto r = run(w, log, {mod("42", "Alpha")});
    ASSERT_TRUE(r.result) << r.result.error().text();

    const fs::path content = w.steam_dir() / "content" / "42";
    EXPECT_EQ(
        r.lines,
        (std::vector<std::string>{
            ">>> [Workshop] Starting download of 1 workshop mods to " + quoted(w.mod_folder()),
            "   [Workshop] Subscribing to Alpha (ID: 42)",
            "   [Workshop] Subscribed to Alpha",
            "   [Workshop] Starting download for Alpha (ID: 42)",
            "   [Workshop] Merging " + quoted(content) + " (actual root: " + quoted(content) +
                ") \u2192 " + quoted(w.mod_folder()) + "/addons/",
            "   [Workshop] Merged 2 files from Alpha (1234 bytes on disk)",
            "   [Workshop] Completed: Alpha (1/1)",
            ">>> [Workshop] All 1 workshop mods processed",
        }));
    // The first number of a phase counts finished items, so it stays 0 while the item is worked on
    // and becomes 1 with "Installed". The progress events lie between the two phases that announce
    // work.
    EXPECT_EQ(log.events(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"sync-phase", phase(0, "Processing workshop mod: Alpha", 1, "42", "Alpha")},
                  {"workshop-download-progress", progress(0, 0, 1, "Alpha", 0, 1, "42")},
                  {"workshop-download-progress", progress(50, 200, 1, "Alpha", 25, 1, "42")},
                  {"workshop-download-progress", progress(300, 100, 1, "Alpha", 300, 1, "42")},
                  {"sync-phase", phase(0, "Copying: Alpha", 1, "42", "Alpha")},
                  {"sync-phase", phase(1, "Installed: Alpha", 1, "42", "Alpha")},
              }));
    EXPECT_EQ(read_file(w.mod_folder() / "addons" / "a.pbo"), "archive");
    EXPECT_EQ(read_file(w.mod_folder() / "addons" / "a.pbo.bisign"), "signature");

    auto tracking = workshop::load_workshop_tracking(w.mod_folder().string());
    ASSERT_EQ(tracking.mods.count("42"), 1u);
    EXPECT_EQ(tracking.mods["42"].name, "Alpha");
    // Compared as a set, since the order in which the files were found in the folder is not part
    // of the promise.
    std::set<std::string> files(tracking.mods["42"].files.begin(), tracking.mods["42"].files.end());
    EXPECT_EQ(files, (std::set<std::string>{"addons/a.pbo", "addons/a.pbo.bisign"}));
    // The subscription answered at the first pump: no sleep before it; the download took
    // three polls.
    EXPECT_EQ(r.clock_time, 1500ms);

    auto calls = w.calls();
    EXPECT_EQ(count(calls, "SteamAPI_ISteamUGC_SubscribeItem 42"), 1u);
    EXPECT_EQ(count(calls, "SteamAPI_ISteamUGC_DownloadItem 42 1"), 1u);
    EXPECT_EQ(count(calls, "SteamAPI_Shutdown"), 1u);
    // No temporary file stays beside the tracking file.
    for (const auto& e : fs::directory_iterator(w.mod_folder()))
        EXPECT_TRUE(e.path().filename() == "addons" ||
                    e.path().filename() == ".workshop_tracking.json")
            << e.path();
}

TEST(WorkshopDownload, TrackedAndPresentItemIsSkippedWithoutAskingSteam) {
    WorkshopWorld w;
    installed_item(w, 7);
    {
        // The first run installs the item and writes the tracking file that the second run relies
        // on. Its event log is separate, so the second one starts empty.
        EventLog first;
        ASSERT_TRUE(run(w, first, {mod("7", "Seven")}).result);
    }
    // The world's call log goes on over both runs; remembering its length lets the check below
    // look at the second run alone.
    const auto calls_before = w.calls().size();
    EventLog log;
    auto r = run(w, log, {mod("7", "Seven")});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           ">>> [Workshop] Starting download of 1 workshop mods to " +
                               quoted(w.mod_folder()),
                           "   [Workshop] Mod Seven already installed (tracked), skipping",
                           ">>> [Workshop] All 1 workshop mods processed",
                       }));
    EXPECT_EQ(log.payloads("sync-phase"),
              (std::vector<std::string>{phase(0, "Processing workshop mod: Seven", 1, "7", "Seven"),
                                        phase(1, "Already installed: Seven", 1, "7", "Seven")}));
    auto calls = w.calls();
    // Only the session's start and end: no Workshop call for the skipped item.
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<long>(calls_before), calls.end()),
        (std::vector<std::string>{"SteamAPI_InitFlat", "SteamAPI_ManualDispatch_Init",
                                  "SteamAPI_Shutdown"}));
}

TEST(WorkshopDownload, SubscriptionThatNeverAnswersTimesOutAfter600WholeSeconds) {
    WorkshopWorld w;
    w.item(42, R"({"subscribe":{"answer":false}})");
    EventLog log;
    auto r = run(w, log, {mod("42", "Alpha")});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().text(), "Steam Error: Steam operation timed out");
    // The service polls every 500 ms and compares whole seconds: 600.5 s counts as 600, which is
    // not above the limit, and the next poll at 601 s is the first that is.
    EXPECT_EQ(r.clock_time, 601s);  // 600.5 s is not yet more than 600 whole seconds
    // 601 s are 1202 waits of 500 ms, and Steam is pumped once before the first wait and once
    // after each, which makes 1203.
    EXPECT_EQ(w.steam()->pumps(), 1203u);
    EXPECT_EQ(r.lines.back(), "   [Workshop] Subscribing to Alpha (ID: 42)");
}

TEST(WorkshopDownload, SubscriptionAnsweredAt600AndAHalfSecondsSucceeds) {
    WorkshopWorld w;
    // The answer comes after 1201 waits of 500 ms, at 600.5 s, the last poll before the time-out.
    // State 4 is installed but not subscribed, so no download follows and the clock shows the
    // subscription alone.
    w.item(42, R"({"state":4,"subscribe":{"delay":1201},"install":{"folder":"content/42"}})");
    w.content(42, "addons/a.pbo");
    EventLog log;
    auto r = run(w, log, {mod("42", "Alpha")});
    ASSERT_TRUE(r.result) << r.result.error().text();
    EXPECT_EQ(r.clock_time, 600500ms);
}

TEST(WorkshopDownload, DownloadThatNeverEndsTimesOut) {
    WorkshopWorld w;
    // State 1 is subscribed but not installed, so the run goes directly to the download. Steam
    // reports one step and then neither progress nor an end.
    w.item(42, R"({"state":1,"download":{"steps":[[1,10]],"complete":false}})");
    EventLog log;
    auto r = run(w, log, {mod("42", "Alpha")});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().text(),
              "Steam Error: Download timed out for workshop item 42 (Alpha)");
    EXPECT_EQ(r.clock_time, 601s);
    // One progress event for the one step Steam reported; none once it reports nothing.
    EXPECT_EQ(log.payloads("workshop-download-progress"),
              (std::vector<std::string>{progress(1, 10, 1, "Alpha", 10, 1, "42")}));
}

TEST(WorkshopDownload, FailureOnTheThirdOfFiveKeepsTheFirstTwoRecorded) {
    WorkshopWorld w;
    installed_item(w, 1);
    installed_item(w, 2);
    // Steam says the item is installed, but its folder is never created, so the failure comes at
    // the copying and not at the Steam calls.
    w.item(3, R"({"state":5,"install":{"folder":"content/missing"}})");
    installed_item(w, 4);
    installed_item(w, 5);
    EventLog log;
    auto r = run(
        w, log,
        {mod("1", "One"), mod("2", "Two"), mod("3", "Three"), mod("4", "Four"), mod("5", "Five")});
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().text(), "Steam Error: Workshop mod source folder does not exist: " +
                                           quoted(w.steam_dir() / "content" / "missing"));
    // The tracking is saved after each item and not at the end of the run, so the two finished
    // items are not copied again next time.
    auto tracking = workshop::load_workshop_tracking(w.mod_folder().string());
    EXPECT_EQ(tracking.mods.size(), 2u);
    EXPECT_EQ(tracking.mods.count("1") + tracking.mods.count("2"), 2u);
    const auto phases = log.payloads("sync-phase");
    EXPECT_EQ(phases.back(), phase(2, "Copying: Three", 5, "3", "Three"));
    // The run stops at the first failure; item 4 is good, but Steam is never asked about it.
    EXPECT_EQ(count(w.calls(), "SteamAPI_ISteamUGC_GetItemState 4"), 0u);
    EXPECT_EQ(r.lines.back(), "   [Workshop] Completed: Two (2/5)");  // no closing line
}

TEST(WorkshopDownload, IdTextIsTheKeyItsNumberIsWhatSteamIsAsked) {
    WorkshopWorld w;
    w.item(42, R"({"download":{"steps":[[5,10]]},"install":{"folder":"content/42"}})");
    w.content(42, "addons/a.pbo");
    EventLog log;
    // The id is used in two forms. The text as given names the item in the phase events and in the
    // tracking file, while the parsed number 42 goes to Steam, to the printed lines and to the
    // progress events.
    auto r = run(w, log, {mod("+0042", "Alpha")});
    ASSERT_TRUE(r.result) << r.result.error().text();
    EXPECT_EQ(count(w.calls(), "SteamAPI_ISteamUGC_SubscribeItem 42"), 1u);
    EXPECT_EQ(r.lines[1], "   [Workshop] Subscribing to Alpha (ID: 42)");
    EXPECT_EQ(log.payloads("sync-phase").front(),
              phase(0, "Processing workshop mod: Alpha", 1, "+0042", "Alpha"));
    EXPECT_EQ(log.payloads("workshop-download-progress"),
              (std::vector<std::string>{progress(5, 10, 1, "Alpha", 50, 1, "42")}));
    auto tracking = workshop::load_workshop_tracking(w.mod_folder().string());
    EXPECT_EQ(tracking.mods.count("+0042"), 1u);
    EXPECT_EQ(tracking.mods.count("42"), 0u);
}

TEST(WorkshopDownload, InvalidIdEndsTheRunBeforeAnyEventOfThatItem) {
    // Nothing at all, a sign without digits, a negative number, a trailing letter, a leading
    // space, and 2 to the power of 64, which is one above the largest id. The text is quoted in
    // the error exactly as given.
    for (const std::string id : {"", "+", "-1", "12a", " 12", "18446744073709551616"}) {
        WorkshopWorld w;
        EventLog log;
        auto r = run(w, log, {mod(id, "Bad")});
        ASSERT_FALSE(r.result) << id;
        EXPECT_EQ(r.result.error().text(), "Steam Error: Invalid workshop ID: " + id);
        EXPECT_TRUE(log.events().empty());
    }
}

TEST(WorkshopDownload, IdParsing) {
    // One leading plus and leading zeros are accepted, anything else around the digits is not. A
    // number that does not fit in 64 bits gives no value instead of wrapping round to a smaller,
    // different id.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"0", 0},
        {"+0042", 42},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"++1", std::nullopt},
        {"1 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(workshop::parse_workshop_id(text), value) << text;
}

TEST(WorkshopDownload, EmptyListDoesNothing) {
    WorkshopWorld w;
    EventLog log;
    auto r = run(w, log, {});
    ASSERT_TRUE(r.result);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(log.events().empty());
    // Not even the mod folder is created for an empty list. The three Steam calls come from run()
    // itself, which opens and releases the session.
    EXPECT_FALSE(fs::exists(w.mod_folder()));
    EXPECT_EQ(w.calls(),
              (std::vector<std::string>{"SteamAPI_InitFlat", "SteamAPI_ManualDispatch_Init",
                                        "SteamAPI_Shutdown"}));
}

TEST(WorkshopDownload, InstalledItemNeedingAnUpdateIsCopiedAsItIs) {
    WorkshopWorld w;
    // State 13 is subscribed (1), installed (4) and needing an update (8). The installed bit
    // decides: no download is asked for, and the files already there are copied.
    w.item(8, R"({"state":13,"install":{"folder":"content/8"}})");
    w.content(8, "addons/old.pbo", "old");
    EventLog log;
    auto r = run(w, log, {mod("8", "Eight")});
    ASSERT_TRUE(r.result) << r.result.error().text();
    auto calls = w.calls();
    EXPECT_EQ(count(calls, "SteamAPI_ISteamUGC_SubscribeItem 8"), 0u);
    EXPECT_EQ(count(calls, "SteamAPI_ISteamUGC_DownloadItem 8 1"), 0u);
    EXPECT_EQ(read_file(w.mod_folder() / "addons" / "old.pbo"), "old");
}

TEST(WorkshopDownload, SubscriptionRefusedAndItemListedTwice) {
    {
        WorkshopWorld w;
        // Result 15 is turned into its name in the error text, and the run ends without asking for
        // a download.
        w.item(42, R"({"subscribe":{"result":15}})");
        EventLog log;
        auto r = run(w, log, {mod("42", "Alpha")});
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().text(), "Steam Error: Subscribe failed for 42: AccessDenied");
    }
    WorkshopWorld w;
    installed_item(w, 3);
    EventLog log;
    // The second entry finds the record that the first one made in the same run, so it is skipped
    // but still counted: the last phase says 2 of 2.
    auto r = run(w, log, {mod("3", "Three"), mod("3", "Three")});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(log.payloads("sync-phase").back(),
              phase(2, "Already installed: Three", 2, "3", "Three"));
}

TEST(WorkshopDownload, PercentIsNotLimitedTo100ButClampedTo32Bits) {
    WorkshopWorld w;
    // 18446744073709551615 of 1 bytes would be a percentage far beyond 32 bits; it is capped at
    // 4294967295, the largest value that fits, and not cut to its low bits. The byte counts
    // themselves are passed on whole.
    w.item(4, R"({"state":1,"download":{"steps":[[18446744073709551615,1]]},
                  "install":{"folder":"content/4"}})");
    w.content(4, "addons/a.pbo");
    EventLog log;
    ASSERT_TRUE(run(w, log, {mod("4", "Four")}).result);
    EXPECT_EQ(log.payloads("workshop-download-progress"),
              (std::vector<std::string>{
                  progress(18446744073709551615ULL, 1, 1, "Four", 4294967295ULL, 1, "4")}));
}

TEST(WorkshopDownload, OverlappingRunsShareOneSession) {
    WorkshopWorld w;
    // The two subscriptions are answered after different numbers of pumps, so the runs do not move
    // in step and must each wait for their own answer.
    w.item(1, R"({"subscribe":{"delay":3},"install":{"folder":"content/1"}})");
    w.item(2, R"({"subscribe":{"delay":1},"install":{"folder":"content/2"}})");
    w.content(1, "addons/one.pbo");
    w.content(2, "addons/two.pbo");
    steam::SteamSessions sessions(w.source());
    runtime::Runtime rt{runtime::RuntimeOptions{4, 4}};
    // One clock for each run, so that the waits of one do not count towards the time-out of the
    // other.
    runtime::ManualClock clock_a, clock_b;
    auto a = steam::init_steam_client(sessions);
    auto b = steam::init_steam_client(sessions);
    ASSERT_TRUE(a && b);
    EventLog log;
    // One mod folder: each run saves its item's entry while the other holds its own copy of
    // the tracking, loaded before that save.
    ::testing::internal::CaptureStdout();
    // Started on a thread of its own while the second run blocks this one. The lambda refers to
    // local variables, so first.get() must come before any of them is released.
    auto first = std::async(std::launch::async, [&] {
        return test_fixtures::block_on(
            rt, workshop::download_workshop_items(log.sink(), *a, {mod("1", "One")},
                                                  w.mod_folder().string(), clock_a));
    });
    Result<void> second = test_fixtures::block_on(
        rt, workshop::download_workshop_items(log.sink(), *b, {mod("2", "Two")},
                                              w.mod_folder().string(), clock_b));
    Result<void> first_result = first.get();
    // The outcomes are kept as flags and checked only after the capture has ended, since failure
    // messages go to standard output and would otherwise be swallowed with the runs' lines.
    const bool ok_a = bool(first_result);
    const bool ok_b = bool(second);
    // The runs' own lines say where a failed one stopped.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok_a) << (ok_a ? "" : first_result.error().text()) << "\n" << printed;
    EXPECT_TRUE(ok_b) << (ok_b ? "" : second.error().text()) << "\n" << printed;
    // Both clients share one Steam session, which ends with the last release: it is still active
    // after this one and gone after the next, with a single start and a single shutdown in the
    // log.
    steam::steam_client_release(*a);
    EXPECT_TRUE(sessions.active());
    steam::steam_client_release(*b);
    EXPECT_FALSE(sessions.active());
    auto calls = w.calls();
    EXPECT_EQ(count(calls, "SteamAPI_InitFlat"), 1u);
    EXPECT_EQ(count(calls, "SteamAPI_Shutdown"), 1u);
    EXPECT_EQ(calls.back(), "SteamAPI_Shutdown");
    EXPECT_TRUE(fs::exists(w.mod_folder() / "addons" / "one.pbo"));
    EXPECT_TRUE(fs::exists(w.mod_folder() / "addons" / "two.pbo"));
    // Both installs are tracked, whichever run saved last.
    auto tracking = workshop::load_workshop_tracking(w.mod_folder().string());
    // Two entries mean that a save merges its own item into what the file holds at that time;
    // writing back the copy loaded at the start would drop the other run's entry.
    ASSERT_EQ(tracking.mods.size(), 2u);
    EXPECT_EQ(tracking.mods["1"].files, std::vector<std::string>{"addons/one.pbo"});
    EXPECT_EQ(tracking.mods["2"].files, std::vector<std::string>{"addons/two.pbo"});
}

// The dispatcher and core commands in process, where a test needs a seam the harness
// does not offer: a start that blocks, a dialog that never answers, a missing home.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "commands/commands.h"
#include "fixtures/command_harness.h"
#include "fixtures/deadline.h"
#include "launcher_version.h"
#include "platform/fake_process_starter.h"
#include "records/settings.h"

using namespace zellwyn_launcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A starter that blocks until released, to hold a launch in the middle of its start.
class BlockingStarter : public platform::ProcessStarter {
  public:
    BasicResult<void, IoError> start(const platform::ProcessRequest&) override {
        // The flag is set under the lock before waiting, and the wait gives the lock up, so the
        // test thread can see entered and later set released.
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return {};
    }
    void wait_entered() {
        std::unique_lock lock(m);
        // Waiting on the flag and not just on the signal means it makes no difference whether
        // start was reached before or after this call.
        cv.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(m);
        // The flag stays set, so a start that comes later passes straight through.
        released = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
};

using Fixture = test_fixtures::CommandHarness;

// Makes a new, uniquely named directory; removing it is left to the caller.
fs::path temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "zl-cmd-XXXXXX").string();
    return mkdtemp(tmpl.data());
}

TEST(Commands, SaveWaitsWhileALaunchHoldsTheSettings) {
    BlockingStarter starter;
    fs::path dir = temp_dir();
    fs::create_directory(dir / "game");
    // The launch looks for this file in the game folder and fails before it reaches the starter
    // when it is absent, which would leave wait_entered waiting for good.
    std::ofstream(dir / "game" / "arma3battleye.exe") << "#!/bin/sh\n";
    Fixture f(starter, dir.string());
    auto s = records::Settings::defaults();
    s.arma_path = (dir / "game").string();
    f.state.replace_settings(s);

    auto launch = f.call("launch_game");
    // Guarantees that the launch is inside its start before the save is sent. Otherwise the save
    // could run first and the test would not exercise the wait.
    starter.wait_entered();
    auto save =
        f.call("save_settings", "{\"settings\":" + records::settings_to_json_bytes(s) + "}");
    // An unanswered save after 300 ms is the sign that it is held back. This is an expectation, so
    // a failure still goes on to the release and does not leave the launch blocked.
    EXPECT_EQ(save.wait_for(300ms), std::future_status::timeout);
    // Must come before both get calls, since neither command can finish until the starter lets go.
    starter.release();
    EXPECT_EQ(launch.get(), std::make_pair(true, std::string("null")));
    EXPECT_EQ(save.get(), std::make_pair(true, std::string("null")));
    fs::remove_all(dir);
}

TEST(Commands, OverlappingSavesEndAsTheLastAnswered) {
    platform::FakeProcessStarter starter;
    const fs::path dir = temp_dir();
    Fixture f(starter, dir.string());
    const fs::path file = dir / "com.zellwyn.launcher" / "launcher_settings.json";
    fs::create_directories(dir / "mods");

    // As the page does it: saves that overlap (one at once, one 600 ms later) and reads of
    // the settings between them.
    constexpr int saves = 200;
    std::vector<records::Settings> sent;
    for (int i = 0; i < saves; ++i) {
        // The index goes into the name and the download count, which makes each save's content
        // distinct and lets the final state be traced to one save.
        records::Settings s = records::Settings::defaults();
        s.character_name = "Player " + std::to_string(i);
        s.mod_install_path = (dir / "mods").string();
        s.parallel_downloads = static_cast<std::uint32_t>(i);
        sent.push_back(s);
    }
    // Shared with the answers, which may come after a failed wait.
    struct Answers {
        std::mutex m;
        std::condition_variable cv;
        std::vector<int> saves;  // save indexes, in the order of their answers
        int count = 0;
    };
    // The callbacks hold their own reference, so an answer that arrives after the test has
    // returned still finds the lock and the list.
    auto got = std::make_shared<Answers>();
    for (int i = 0; i < saves; ++i) {
        // Runs when the save is answered, and appends its index under the lock, so the list keeps
        // the order of answers and not the order of sending.
        auto respond = [got, i](bool ok, std::string json) {
            EXPECT_TRUE(ok) << json;
            std::lock_guard lock(got->m);
            got->saves.push_back(i);
            ++got->count;
            got->cv.notify_all();
        };
        ipc::IpcCall save{
            "save_settings",
            ipc::Payload::check("{\"settings\":" + records::settings_to_json_bytes(sent[i]) + "}")
                .value(),
            "main", respond};
        ASSERT_TRUE(commands::invoke_handler(f.app, std::move(save)));
        // Picks 5, 15, up to 195: 20 reads for 200 saves, which is the saves / 10 added to the
        // awaited count below.
        if (i % 10 == 5) {
            ipc::IpcCall read{"get_settings", ipc::Payload::check("{}").value(), "main",
                              [got](bool, std::string) {
                                  // A read adds to the count but not to the list, so the last
                                  // entry of the list is a save.
                                  std::lock_guard lock(got->m);
                                  ++got->count;
                                  got->cv.notify_all();
                              }};
            ASSERT_TRUE(commands::invoke_handler(f.app, std::move(read)));
        }
    }
    std::vector<int> answered;
    {
        std::unique_lock lock(got->m);
        test_fixtures::Deadline deadline(20s);
        // Waiting in slices of 100 ms lets the loop notice the deadline even if no further answer
        // wakes it.
        while (got->count < saves + saves / 10 && !deadline.passed())
            got->cv.wait_for(lock, 100ms);
        ASSERT_EQ(got->count, saves + saves / 10);
        // Copied under the lock, so the checks below can run without holding it.
        answered = got->saves;
    }
    // The save answered last need not be number 199; whichever it is, the file and the settings in
    // memory must both match it.
    const records::Settings& last = sent[static_cast<std::size_t>(answered.back())];
    std::ifstream in(file, std::ios::binary);
    const std::string on_disk{std::istreambuf_iterator<char>(in), {}};
    // Compared byte for byte, so a file mixed from two overlapping saves fails here.
    EXPECT_EQ(on_disk, records::serialize_settings(last));
    EXPECT_EQ(records::settings_to_json_bytes(f.state.settings_copy()),
              records::settings_to_json_bytes(last));
    fs::remove_all(dir);
}

TEST(Commands, LaunchTexts) {
    platform::FakeProcessStarter starter;
    Fixture f(starter, std::nullopt);
    // With default settings no game path is set, so the launch is refused before any file is
    // looked for. The error arrives as a JSON string, hence the inner quotes.
    EXPECT_EQ(f.call("launch_game").get(),
              std::make_pair(false, std::string("\"Config Error: Arma 3 path not configured\"")));
    auto s = records::Settings::defaults();
    s.arma_path = "/nonexistent/game";
    f.state.replace_settings(s);
    EXPECT_EQ(f.call("launch_game").get(),
              std::make_pair(false, std::string("\"Launch Failed: Arma 3 executable not found at "
                                                "/nonexistent/game/arma3battleye.exe\"")));
    // Neither refusal may get as far as starting a process.
    EXPECT_TRUE(starter.started().empty());
    EXPECT_EQ(f.call("scan_arma_profiles").get(), std::make_pair(true, std::string("[]")));
}

TEST(Commands, DialogTimeOutAndClosedChannel) {
    platform::FakeProcessStarter starter;
    Fixture f(starter, std::nullopt);
    // Nobody answers: null after the time-out; a later choice reaches nobody.
    EXPECT_EQ(f.call("open_file_dialog", R"({"title":"t","filters":[]})").get(),
              std::make_pair(true, std::string("null")));
    {
        // The harness's list of held callbacks is shared with the command's side, so it is touched
        // under its lock.
        std::lock_guard lock(f.dialogs.m);
        ASSERT_EQ(f.dialogs.held.size(), 1u);
        f.dialogs.held[0](std::string("/late"));
        // Emptied so that the polling loop further down does not take this spent callback for the
        // new one.
        f.dialogs.held.clear();
    }
    // The callback dropped unanswered: the channel closes.
    f.dialogs.drop = true;
    EXPECT_EQ(
        f.call("open_folder_dialog", R"({"title":"t"})").get(),
        std::make_pair(false, std::string("\"Internal Error: Dialog communication failed\"")));
    // An answer given while the command waits arrives.
    f.dialogs.drop = false;
    // Kept as a future, because the answer has to be given from this thread while the command is
    // still waiting.
    auto pending = f.call("open_folder_dialog", R"({"title":"t"})");
    // The lock is let go at the end of each pass, which gives the command its chance to add the
    // callback. The answer must come before the dialog's time-out, or the command would return
    // null.
    for (;;) {
        std::lock_guard lock(f.dialogs.m);
        if (!f.dialogs.held.empty()) {
            f.dialogs.held[0](std::string("C:\\Games\\\"Arma\""));
            break;
        }
    }
    // The chosen path is C:\Games\"Arma"; as a JSON string each backslash is doubled and each
    // quote gets one in front.
    EXPECT_EQ(pending.get(), std::make_pair(true, std::string("\"C:\\\\Games\\\\\\\"Arma\\\"\"")));
}

TEST(Commands, AnInternalFaultRejectsTheCall) {
    platform::FakeProcessStarter starter;
    Fixture f(starter, std::nullopt);  // no configuration root
    EXPECT_EQ(
        f.call("get_settings").get(),
        std::make_pair(false, std::string("\"Internal Error: Failed to resolve config dir\"")));
    EXPECT_EQ(
        f.call("accept_tos").get(),
        std::make_pair(false, std::string("\"Internal Error: Failed to resolve config dir\"")));
    // The process and the other commands go on.
    EXPECT_EQ(f.call("get_launcher_version").get(),
              std::make_pair(true, "\"" + std::string(kLauncherVersion) + "\""));
    EXPECT_EQ(f.call("pause_sync").get(), std::make_pair(true, std::string("null")));
}

TEST(Commands, TheTableHoldsTheTwentyEightNames) {
    // Adding or removing a command changes this count, so the number has to move with the table.
    EXPECT_EQ(commands::command_names().size(), 28u);
    platform::FakeProcessStarter starter;
    Fixture f(starter, std::nullopt);
    ipc::IpcCall c{"nope", {}, "main", [](bool, std::string) {}};
    // An unknown name is reported by the return value, which lets the caller tell it from a
    // command that ran and failed.
    EXPECT_FALSE(commands::invoke_handler(f.app, std::move(c)));
    EXPECT_EQ(f.call("read_text_file", "{\"path\":1}").get().second,
              "\"invalid args `path` for command `read_text_file`: invalid type: integer `1`, "
              "expected a string\"");
}

}  // namespace

namespace {

// The intakes' one reading of a request: checked once, the last of a repeated key counting,
// the arguments passed on as the text they were sent as.
TEST(Requests, AreCheckedOnceAndKeepTheirArgumentsAsSent) {
    // The two cmd keys end as "x". The id is written back in compact form and loses its space,
    // while the arguments keep both their spacing and their repeated key.
    auto r = ipc::read_request(R"({"id":[1, 2],"cmd":"a","args":{"b": 2 ,"b":3},"cmd":"x"})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->object);
    EXPECT_EQ(r->name, "x");
    EXPECT_EQ(r->id_json, "[1,2]");
    EXPECT_EQ(r->payload.text(), R"({"b": 2 ,"b":3})");

    struct Case {
        const char* text;
        bool object;
        std::optional<std::string> name;
    };
    // A cmd that is not a string leaves the name empty but the request still reads as an object;
    // an array reads without error and is marked as no object. Without an id the text is "null".
    for (const Case& c : {Case{R"({"cmd":"get_settings"})", true, "get_settings"},
                          Case{R"({"cmd":1,"args":[]})", true, std::nullopt},
                          Case{"[\"get_settings\"]", false, std::nullopt}}) {
        auto read = ipc::read_request(c.text);
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(read->object, c.object) << c.text;
        EXPECT_EQ(read->name, c.name) << c.text;
        EXPECT_EQ(read->id_json, "null") << c.text;
    }
    // Missing arguments become an empty object.
    EXPECT_EQ(ipc::read_request(R"({"cmd":"a"})")->payload.text(), "{}");
    auto bad = ipc::read_request("not json");
    ASSERT_FALSE(bad);
    // The n starts like null, so the mismatch is noticed at the second character.
    EXPECT_EQ(bad.error(), "expected ident at line 1 column 2");
    EXPECT_FALSE(ipc::Payload::check("{\"a\":"));
    // Checking does not trim: the spaces around the value are kept.
    EXPECT_EQ(ipc::Payload::check(" [1] ")->text(), " [1] ");
}

}  // namespace

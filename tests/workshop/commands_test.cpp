// The Workshop commands in process, where a seam the harness lacks is needed: the opener of
// open_workshop_mod_folder, and the Steam session the commands share.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "commands/commands.h"
#include "platform/fake_process_starter.h"
#include "workshop/workshop_fixture.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::testing;
using namespace std::chrono_literals;

namespace {

// Fills the dialog slot that App requires. The callbacks are dropped without being called, so a
// command that waited for a dialog would get no answer in these tests.
class NoDialogs : public platform::DialogBackend {
  public:
    void open_file(std::string, std::vector<platform::FileFilter>,
                   platform::DialogCallback) override {}
    void open_folder(std::string, platform::DialogCallback) override {}
};

// Holds what a command needs, with fakes for the platform, and sends commands through the same
// invoke_handler() as real calls. The world is passed in and must outlive the fixture, since the
// sessions are built on its source.
struct Fixture {
    // Members are initialised in the order of their declaration, not of this list: app is declared
    // last, so the objects it is given exist by then.
    explicit Fixture(WorkshopWorld& w)
        : sessions(w.source()), app{rt,      state, config, documents, starter, opener,
                                    dialogs, {},    {},     {},        200ms} {
        app.steam = &sessions;
    }

    // Returns the success flag and the JSON text of the answer. The promise is shared with the
    // callback, which may run on a thread of the runtime, and the wait turns that into a plain
    // call.
    std::pair<bool, std::string> call(std::string name, std::string payload) {
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto f = promise->get_future();
        ipc::IpcCall c{std::move(name), ipc::Payload::check(std::move(payload)).value(), "main",
                       [promise](bool ok, std::string json) {
                           promise->set_value({ok, json});
                       }};
        EXPECT_TRUE(commands::invoke_handler(app, std::move(c)));
        EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
        return f.get();
    }

    services::steam::SteamSessions sessions;
    runtime::Runtime rt{runtime::RuntimeOptions{2, 4}};
    state::AppState state;
    platform::FakeConfigDir config{std::nullopt};
    platform::FakeDocumentsDir documents{std::nullopt};
    platform::FakeProcessStarter starter;
    platform::FakeOpener opener;
    NoDialogs dialogs;
    commands::App app;
};

}  // namespace

TEST(WorkshopCommands, OpenFolderHandsTheInstallFolderToTheOpener) {
    WorkshopWorld w;
    // State 5 is Steam's subscribed bit 1 plus the installed bit 4. The folder is relative to the
    // simulated Steam folder, and its space checks that the path survives the conversion to an
    // address.
    w.item(42, R"({"state":5,"install":{"folder":"content/my mod"}})");
    Fixture f(w);
    EXPECT_EQ(f.call("open_workshop_mod_folder", R"({"workshopId":42})"),
              std::make_pair(true, std::string("null")));
    ASSERT_EQ(f.opener.opened.size(), 1u);
    EXPECT_EQ(f.opener.opened[0],
              platform::file_address((w.steam_dir() / "content" / "my mod").string()));
    EXPECT_FALSE(f.sessions.active());

    // The folder is known as before, but the opener now fails. The session must be released on
    // this path too, which the two shutdowns counted below confirm.
    f.opener.error = IoError::from_errno(ENOENT);
    EXPECT_EQ(
        f.call("open_workshop_mod_folder", R"({"workshopId":42})"),
        std::make_pair(
            false, std::string(R"x("Internal Error: No such file or directory (os error 2)")x")));
    EXPECT_FALSE(f.sessions.active());
    auto calls = w.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SteamAPI_Shutdown"), 2);
}

TEST(WorkshopCommands, NoInstallInfoOpensNothing) {
    WorkshopWorld w;
    Fixture f(w);
    // The largest 64-bit id must come through JSON without losing digits; as a floating-point
    // number it would appear rounded in the error text.
    EXPECT_EQ(f.call("open_workshop_mod_folder", R"({"workshopId":18446744073709551615})"),
              std::make_pair(false, std::string(R"("Steam Error: Could not get install info for )"
                                                R"(workshop item 18446744073709551615")")));
    EXPECT_TRUE(f.opener.opened.empty());
    EXPECT_FALSE(f.sessions.active());
}

TEST(WorkshopCommands, DownloadReleasesSteamWhateverTheOutcome) {
    WorkshopWorld w;
    // The subscription is answered, but with Steam's general failure code 2, so the command fails
    // after the session was opened.
    w.item(1, R"({"subscribe":{"result":2}})");
    Fixture f(w);
    // The path goes through the JSON writer so that any character needing an escape is valid in
    // the hand-built payload.
    const std::string install = json::to_compact(json::Value(w.install_path().string()));
    auto failed =
        f.call("download_workshop_mods",
               R"({"mods":[{"id":"1","name":"A","size":0,"subscribed":false}],"installPath":)" +
                   install + "}");
    EXPECT_EQ(failed, std::make_pair(
                          false, std::string(R"("Steam Error: Subscribe failed for 1: Generic")")));
    EXPECT_FALSE(f.sessions.active());
    // An empty list is a success and not an error, on the same fixture that has just seen a
    // failure.
    auto empty = f.call("download_workshop_mods", R"({"mods":[],"installPath":)" + install + "}");
    EXPECT_EQ(empty, std::make_pair(true, std::string("null")));
    EXPECT_FALSE(f.sessions.active());
}

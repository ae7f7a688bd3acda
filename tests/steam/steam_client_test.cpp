// The shared session, the pump and subscription results, on the simulated Steam.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "services/steam/simulated_steam.h"
#include "services/steam/steam_client.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::services::steam;
namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary directory and one simulation reading from it: steam.json for
// the start, items/<id>.json for each item. The simulation is made on the first call of steam(),
// source() or count(), so the tests write their scenario files before that.
class Fixture {
  public:
    Fixture() {
        // mkdtemp overwrites the six X in place, which is why the path is held in a writable
        // string.
        std::string tmpl = (fs::temp_directory_path() / "zl-steam-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        // ofstream creates no directories, so item() depends on this one being there.
        fs::create_directories(dir_ / "items");
    }
    ~Fixture() {
        // With an error_code, remove_all reports a failure there and does not throw a filesystem
        // error out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void write(const std::string& rel, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // write() returns.
        std::ofstream(dir_ / rel, std::ios::binary) << text;
    }
    void item(std::uint64_t id, const std::string& json) {
        write("items/" + std::to_string(id) + ".json", json);
    }
    std::shared_ptr<SimulatedSteam> steam() {
        if (!sim_) sim_ = std::make_shared<SimulatedSteam>(dir_.string());
        return sim_;
    }
    SteamApiSource source() {
        auto sim = steam();
        // The lambda holds its own reference and returns the same simulation each time, so count()
        // sees the calls made by the sessions under test.
        return [sim] { return BasicResult<std::shared_ptr<SteamApi>, std::string>(sim); };
    }
    std::size_t count(const std::string& line) {
        auto log = steam()->call_log();
        // Compares whole log entries: an entry matches only if it equals the given name exactly.
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
    }

  private:
    fs::path dir_;
    std::shared_ptr<SimulatedSteam> sim_;
};

SubscribeReceiver::Status poll(SubscribeReceiver& r, std::optional<Result<void>>& out) {
    // Empties the slot first, so a result left from an earlier poll cannot pass for a new one.
    out.reset();
    return r.try_receive(out);
}

}  // namespace

TEST(SteamSession, StartFailuresNameTheirKindAndQuoteTheMessage) {
    struct Case {
        int result;
        std::string message;
        std::string expected;
    };
    const std::string prefix = "Steam Error: Failed to initialize Steam: ";
    // Codes 2 and -7 both read NoSteamClient, so an unlisted code falls under that kind. The
    // 1500-byte message must come back as its first 1024 bytes.
    const std::vector<Case> cases = {
        {1, "generic", prefix + "FailedGeneric(\"generic\")"},
        {3, "old", prefix + "VersionMismatch(\"old\")"},
        {2, "no client", prefix + "NoSteamClient(\"no client\")"},
        {-7, "tab\there \\ \"q\"\n", prefix + "NoSteamClient(\"tab\\there \\\\ \\\"q\\\"\\n\")"},
        {2, std::string(1500, 'a'), prefix + "NoSteamClient(\"" + std::string(1024, 'a') + "\")"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so the call counts start from zero.
        Fixture f;
        std::string escaped;
        // Writes the message as a JSON string. Only quote, backslash, newline and tab are escaped,
        // which covers the table above; a case with another control character needs a branch of
        // its own here.
        for (char ch : c.message) {
            if (ch == '"' || ch == '\\') escaped += '\\';
            if (ch == '\n') {
                escaped += "\\n";
                continue;
            }
            if (ch == '\t') {
                escaped += "\\t";
                continue;
            }
            escaped += ch;
        }
        f.write("steam.json", "{\"init\":{\"result\":" + std::to_string(c.result) +
                                  ",\"message\":\"" + escaped + "\"}}");
        SteamSessions sessions(f.source());
        auto client = init_steam_client(sessions);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().text(), c.expected);
        EXPECT_FALSE(sessions.active());
        // A failed start must stop before manual dispatch is switched on.
        EXPECT_EQ(f.count("SteamAPI_ManualDispatch_Init"), 0u);
    }
    // Bytes that are not UTF-8 become U+FFFD.
    Fixture f;
    // The message is given as byte values because 255 cannot stand alone in UTF-8 text: 98 is 'b',
    // 99 is 'c', and the byte between them is the one replaced.
    f.write("steam.json", R"({"init":{"result":2,"message_bytes":[98,255,99]}})");
    SteamSessions sessions(f.source());
    auto client = init_steam_client(sessions);
    ASSERT_FALSE(client);
    // The literal is split before the 'c' because a hex escape takes every hex digit that follows:
    // "\xBDc" would be read as one escape.
    EXPECT_EQ(client.error().text(), prefix +
                                         "NoSteamClient(\"b\xEF\xBF\xBD"
                                         "c\")");
}

TEST(SteamSession, OneSharedSessionShutDownOnceAfterTheLastRelease) {
    Fixture f;
    SteamSessions sessions(f.source());
    auto a = init_steam_client(sessions);
    auto b = init_steam_client(sessions);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(f.count("SteamAPI_InitFlat"), 1u);
    // Two holders on one InitFlat: the second init joined the running session.
    EXPECT_EQ(sessions.holders(), 2u);
    {
        SteamClient copy = *a;  // a copy is a holder too
        EXPECT_EQ(sessions.holders(), 3u);
    }
    steam_client_release(*a);
    steam_client_release(*a);  // a second release of the same handle gives up nothing more
    // Were the second release of a counted, the holders would go from 2 to 0 here and Steam would
    // shut down under b.
    EXPECT_TRUE(sessions.active());
    EXPECT_EQ(f.count("SteamAPI_Shutdown"), 0u);
    steam_client_release(*b);
    EXPECT_FALSE(sessions.active());
    EXPECT_EQ(f.count("SteamAPI_Shutdown"), 1u);

    // The same SteamSessions can start again after a shutdown, and that takes a new InitFlat.
    auto again = init_steam_client(sessions);
    ASSERT_TRUE(again);
    EXPECT_EQ(f.count("SteamAPI_InitFlat"), 2u);
}

TEST(SteamSession, SubscriptionOutcomes) {
    struct Case {
        std::string scenario;
        std::string error;  // empty: success
    };
    // An empty scenario means success. Code 4 has no name in the result table, so its number is
    // shown. A failed transfer and a record too short for the code both end as IOFailure.
    const std::vector<Case> cases = {
        {"{}", ""},
        {R"({"subscribe":{"result":2}})", "Steam Error: Subscribe failed for 42: Generic"},
        {R"({"subscribe":{"result":15}})", "Steam Error: Subscribe failed for 42: AccessDenied"},
        {R"({"subscribe":{"result":4}})", "Steam Error: Subscribe failed for 42: Unknown(4)"},
        {R"({"subscribe":{"io_failure":true}})", "Steam Error: Subscribe failed for 42: IOFailure"},
        // Too short to hold the result code: a failure, never a read past the record.
        {R"({"subscribe":{"result_size":2}})", "Steam Error: Subscribe failed for 42: IOFailure"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.item(42, c.scenario);
        SteamSessions sessions(f.source());
        auto client = init_steam_client(sessions);
        ASSERT_TRUE(client);
        auto receiver = subscribe_workshop_item(*client, 42);
        std::optional<Result<void>> out;
        // Nothing may arrive before the first pump: the result is delivered by
        // steam_run_callbacks, not by the subscribe call.
        EXPECT_EQ(poll(receiver, out), SubscribeReceiver::Status::Pending);
        steam_run_callbacks(*client);
        ASSERT_EQ(poll(receiver, out), SubscribeReceiver::Status::Ready) << c.scenario;
        if (c.error.empty()) {
            EXPECT_TRUE(*out);
            // Masked, because the state is a set of flags and others may be set beside the
            // subscribed one.
            EXPECT_EQ(client->api().ugc_get_item_state(client->ugc(), 42) & item_state_subscribed,
                      item_state_subscribed);
        } else {
            ASSERT_FALSE(*out);
            EXPECT_EQ(out->error().text(), c.error);
        }
    }
}

TEST(SteamSession, ResultArrivesAfterItsDelayAndOnlyOnce) {
    Fixture f;
    f.item(7, R"({"subscribe":{"delay":2}})");
    SteamSessions sessions(f.source());
    auto client = init_steam_client(sessions);
    ASSERT_TRUE(client);
    auto receiver = subscribe_workshop_item(*client, 7);
    std::optional<Result<void>> out;
    // A delay of 2 means two pumps that bring nothing: pumps 1 and 2 leave the receiver pending
    // and the third, after the loop, delivers.
    for (int i = 0; i < 2; ++i) {
        steam_run_callbacks(*client);
        EXPECT_EQ(poll(receiver, out), SubscribeReceiver::Status::Pending);
    }
    steam_run_callbacks(*client);
    EXPECT_EQ(poll(receiver, out), SubscribeReceiver::Status::Ready);
    EXPECT_TRUE(*out);
    // Taken: the handler is gone, the channel stays quiet.
    steam_run_callbacks(*client);
    EXPECT_EQ(poll(receiver, out), SubscribeReceiver::Status::Pending);
}

TEST(SteamSession, ResultsReachTheirOwnWaiterWhoeverPumps) {
    Fixture f;
    // The two items end differently, 1 in success and 2 in AccessDenied, so results handed to the
    // wrong waiter would fail the checks below.
    f.item(1, R"({"subscribe":{"result":1}})");
    f.item(2, R"({"subscribe":{"result":15}})");
    SteamSessions sessions(f.source());
    auto a = init_steam_client(sessions);
    auto b = init_steam_client(sessions);
    ASSERT_TRUE(a && b);
    auto ra = subscribe_workshop_item(*a, 1);
    auto rb = subscribe_workshop_item(*b, 2);
    steam_run_callbacks(*a);  // one pump by one holder delivers both
    std::optional<Result<void>> out;
    // Polled in the reverse of the subscribing order: each receiver holds its own result,
    // whichever is read first.
    ASSERT_EQ(poll(rb, out), SubscribeReceiver::Status::Ready);
    EXPECT_EQ(out->error().text(), "Steam Error: Subscribe failed for 2: AccessDenied");
    ASSERT_EQ(poll(ra, out), SubscribeReceiver::Status::Ready);
    EXPECT_TRUE(*out);
}

// The simulated Steam, but another holder pumps while a subscription call is being made:
// that pump waits, or sees the result before the subscriber has registered for it.
class PumpDuringSubscribe final : public SteamApi {
  public:
    explicit PumpDuringSubscribe(std::shared_ptr<SimulatedSteam> sim) : sim_(std::move(sim)) {}
    // Must be set before the first ugc_subscribe_item, which runs it on another thread; calling an
    // empty function would throw there and the exception would stay in the future.
    std::function<void()> pump;  // set once the holders exist

    SteamApiCall ugc_subscribe_item(UgcInterface ugc, PublishedFileId id) override {
        // The simulated call goes first, so that its answer is already waiting when the other
        // holder pumps.
        const SteamApiCall call = sim_->ugc_subscribe_item(ugc, id);
        // launch::async forces a separate thread; a deferred task would not start during the timed
        // wait. The wait has a limit because the pump may be held back until this call returns,
        // and waiting for its end here would then block both. The future is a member for the same
        // reason: the destructor of a local one would wait for the thread.
        pumped_ = std::async(std::launch::async, pump);
        // Long enough for the pump to run to its end when nothing holds it back.
        (void)pumped_.wait_for(std::chrono::milliseconds(200));
        return call;
    }
    // Call only after ugc_subscribe_item has run, since until then the future has no task to wait
    // for. The wait has no limit, because by then the subscriber is out of the call.
    void wait_pumped() { pumped_.wait(); }

    // From here on each call is passed unchanged to the simulation; only the subscription call
    // above behaves differently.
    int init_flat(char* m) override { return sim_->init_flat(m); }
    void manual_dispatch_init() override { sim_->manual_dispatch_init(); }
    HSteamPipe get_hsteam_pipe() override { return sim_->get_hsteam_pipe(); }
    void manual_dispatch_run_frame(HSteamPipe p) override { sim_->manual_dispatch_run_frame(p); }
    bool manual_dispatch_get_next_callback(HSteamPipe p, CallbackMsg* m) override {
        return sim_->manual_dispatch_get_next_callback(p, m);
    }
    bool manual_dispatch_get_api_call_result(HSteamPipe p, SteamApiCall c, void* r, int size,
                                             int expected, bool* failed) override {
        return sim_->manual_dispatch_get_api_call_result(p, c, r, size, expected, failed);
    }
    void manual_dispatch_free_last_callback(HSteamPipe p) override {
        sim_->manual_dispatch_free_last_callback(p);
    }
    UgcInterface steam_ugc() override { return sim_->steam_ugc(); }
    std::uint32_t ugc_get_item_state(UgcInterface u, PublishedFileId id) override {
        return sim_->ugc_get_item_state(u, id);
    }
    bool ugc_download_item(UgcInterface u, PublishedFileId id, bool high) override {
        return sim_->ugc_download_item(u, id, high);
    }
    bool ugc_get_item_download_info(UgcInterface u, PublishedFileId id, std::uint64_t* done,
                                    std::uint64_t* total) override {
        return sim_->ugc_get_item_download_info(u, id, done, total);
    }
    bool ugc_get_item_install_info(UgcInterface u, PublishedFileId id, std::uint64_t* size,
                                   char* folder, std::uint32_t folder_size,
                                   std::uint32_t* stamp) override {
        return sim_->ugc_get_item_install_info(u, id, size, folder, folder_size, stamp);
    }
    void shutdown() override { sim_->shutdown(); }

  private:
    std::shared_ptr<SimulatedSteam> sim_;
    std::future<void> pumped_;
};

TEST(SteamSession, ResultPumpedByAnotherHolderDuringTheCallReachesTheSubscriber) {
    Fixture f;
    f.item(1, R"({"subscribe":{"result":1}})");  // answered at the very next pump
    auto api = std::make_shared<PumpDuringSubscribe>(f.steam());
    // The source returns the wrapper in place of the bare simulation, so the subscription made
    // through the session takes the path with the pump inside it.
    SteamSessions sessions(
        [api] { return BasicResult<std::shared_ptr<SteamApi>, std::string>(api); });
    auto a = init_steam_client(sessions);
    auto b = init_steam_client(sessions);
    ASSERT_TRUE(a && b);
    // Captures b by reference and is set only now, because b has to exist first. The pump goes
    // through b while a is subscribing, so two holders of one session meet.
    api->pump = [&] { steam_run_callbacks(*b); };
    auto receiver = subscribe_workshop_item(*a, 1);
    // The pump must be over before the poll. If it was held back during the call, it may still be
    // delivering, and a poll now could find the receiver pending.
    api->wait_pumped();
    std::optional<Result<void>> out;
    ASSERT_EQ(poll(receiver, out), SubscribeReceiver::Status::Ready);
    EXPECT_TRUE(*out);
}

TEST(SteamSession, PendingSubscriptionSeesItsChannelClosedAtShutdown) {
    Fixture f;
    // With no answer ever sent, the pump below leaves the subscription open, and only the shutdown
    // can end it.
    f.item(9, R"({"subscribe":{"answer":false}})");
    SteamSessions sessions(f.source());
    auto a = init_steam_client(sessions);
    auto b = init_steam_client(sessions);
    ASSERT_TRUE(a && b);
    auto receiver = subscribe_workshop_item(*a, 9);
    steam_run_callbacks(*a);
    std::optional<Result<void>> out;
    steam_client_release(*a);
    EXPECT_EQ(poll(receiver, out), SubscribeReceiver::Status::Pending);  // b still holds
    steam_client_release(*b);
    // The last release ends the session, and the receiver has to learn of it: Closed tells a
    // waiter to give up, where Pending would keep it polling for good.
    EXPECT_EQ(poll(receiver, out), SubscribeReceiver::Status::Closed);
}

TEST(SteamSession, ItemWithoutScenarioIsNotFound) {
    Fixture f;
    SteamSessions sessions(f.source());
    auto client = init_steam_client(sessions);
    ASSERT_TRUE(client);
    // No items/5.json was written. The call itself still goes through, and the failure comes with
    // the pump like any other result.
    auto receiver = subscribe_workshop_item(*client, 5);
    steam_run_callbacks(*client);
    std::optional<Result<void>> out;
    ASSERT_EQ(poll(receiver, out), SubscribeReceiver::Status::Ready);
    EXPECT_EQ(out->error().text(), "Steam Error: Subscribe failed for 5: FileNotFound");
}

TEST(SteamResultNames, Table) {
    // Besides named codes the table holds the edges: 110 still has a name and 111 does not, 4 is a
    // gap among the low codes, and zero and negative values must not be used as an index.
    const std::vector<std::pair<int, std::string>> cases = {
        {2, "Generic"},
        {3, "NoConnection"},
        {5, "InvalidPassword"},
        {15, "AccessDenied"},
        {37, "IOFailure"},
        {88, "TwoFactorCodeMismatch"},
        {110, "WGNetworkSendExceeded"},
        {111, "Unknown(111)"},
        {0, "Unknown(0)"},
        {4, "Unknown(4)"},
        {-1, "Unknown(-1)"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(steam_result_name(code), name) << code;
}

TEST(SteamText, BoundedAndLossy) {
    // The length is given for the first string because the literal would otherwise end at its NUL.
    // The text stops there although the bound is 7.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("abc\0def", 7), "abc"},
        {"a\xE2\x82x", "a\xEF\xBF\xBDx"},  // a cut sequence is one replacement
        {"\xC3\xA9", "\xC3\xA9"},          // valid text stays
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates: one per byte
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(bounded_text(in.data(), in.size()), out);
    // Here the size alone ends the text; a search for a NUL beyond it would read past the array.
    const char full[4] = {'w', 'x', 'y', 'z'};  // no NUL within the buffer
    EXPECT_EQ(bounded_text(full, sizeof full), "wxyz");
}

TEST(SteamEnvironment, SetBeforeAnySessionExists) {
    // Static initialisation of the Steam layer set both, before main started any thread.
    ASSERT_NE(std::getenv("SteamAppId"), nullptr);
    ASSERT_NE(std::getenv("SteamGameId"), nullptr);
    EXPECT_STREQ(std::getenv("SteamAppId"), "107410");
    EXPECT_STREQ(std::getenv("SteamGameId"), "107410");
}

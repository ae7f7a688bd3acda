// The plugin "updater" behind the real router and permission table, over the real
// service and a loopback distribution server: the update object the page keeps, the
// progress channel's messages, the call's arguments and its end, with a recording process
// starter and an exit hook in place of the real ones.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "fixtures/updater_world.h"
#include "json/json.h"
#include "shell/core/permissions.h"
#include "shell/core/router.h"
#include "shell/plugins/updater_plugin.h"

namespace zellwyn_launcher::shell {
namespace {

namespace fs = std::filesystem;
using services::updater::UpdaterOptions;
using namespace test_fixtures;

// Sends calls through the router as the page would and collects how each one ends. A test
// registers the plugin with use(), sets what the server offers, then calls check(); the rid in
// that answer is what install() sends back. call() blocks until the plugin has answered or asked
// for the process to end, and meanwhile takes event batches, from which drain() keeps the messages
// of this one channel. The answer and the exit code are shared with the callbacks under mutex_.
constexpr std::uint64_t kChannel = 41;

// How a call ended: answered, or the updater asked for the process to end.
struct Outcome {
    // While this is false, ok and json keep their defaults and say nothing about the call.
    bool answered = false;
    bool ok = false;
    std::string json;
    // Set when the exit hook was called. It is independent of answered, so a test can tell an exit
    // from a reply.
    std::optional<int> exit_code;
    std::vector<json::Value> messages;  // of the progress channel, in order

    // A rejection arrives as a JSON string. For other JSON the result is a marker holding the raw
    // answer, so a comparison with an expected error fails and shows what came instead.
    std::string error() const {
        auto v = json::parse_value(json);
        return v && v->is_string() ? v->as_string() : "(not rejected: " + json + ")";
    }
};

class UpdaterPluginTest : public test_fixtures::UpdaterWorld {
  protected:
    // Takes the base options and swaps in an exit hook that returns. The test process survives,
    // and call() is woken with the code.
    UpdaterOptions options() {
        UpdaterOptions o = UpdaterWorld::options();
        o.exit_process = [this](int code) {
            std::lock_guard lock(mutex_);
            exit_code_ = code;
            cv_.notify_all();
        };
        return o;
    }

    // The options are taken by value and moved on, so a test that needs them afterwards passes a
    // copy of its own.
    void use(UpdaterOptions o) {
        router_.add_plugin("updater", make_updater_plugin(rt_, events_, std::move(o)));
    }

    // `content`, signed by the trusted key as the release 2.1.0, served at /pkg and offered
    // as that version.
    void offer(const std::string& content, bool chunked) {
        // The package is served first because its result goes into the notice as the signature.
        serve_notice("2.1.0", serve_package(content, *trusted_, chunked));
    }

    Outcome call(const std::string& name, const std::string& payload = "{}") {
        {
            // Clears the previous call's result before the new call is sent. Otherwise the wait
            // loop would end at once with the old answer.
            std::lock_guard lock(mutex_);
            answer_.reset();
            exit_code_.reset();
        }
        ipc::IpcCall inv;
        inv.name = name;
        inv.payload = ipc::Payload::check(payload).value();
        // May run on another thread or inside handle() itself, so it stores the result under the
        // lock and notifies; the loop tests the stored value and cannot miss an early answer.
        inv.respond = [this](bool ok, std::string json) {
            std::lock_guard lock(mutex_);
            answer_ = std::make_pair(ok, std::move(json));
            cv_.notify_all();
        };
        router_.handle(std::move(inv), Origin::local_origin());

        // This thread plays the window's main loop: it takes the event batches.
        Outcome out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (true) {
            // Runs before the lock is taken, so the callbacks are not held up while batches are
            // parsed.
            drain(out.messages);
            std::unique_lock lock(mutex_);
            if (answer_ || exit_code_) break;
            if (std::chrono::steady_clock::now() > deadline) {
                // A failure that does not return by itself, since the fatal assertions cannot be
                // used in a function that returns a value. The caller gets an outcome with neither
                // an answer nor an exit code.
                ADD_FAILURE() << name << " neither answered nor ended the process";
                return out;
            }
            // A short wait instead of an open one: progress events do not signal cv_, so the loop
            // has to come back to drain them.
            cv_.wait_for(lock, std::chrono::milliseconds(10));
        }
        // Picks up messages queued between the last drain and the end of the call, such as the
        // final "Finished".
        drain(out.messages);
        std::lock_guard lock(mutex_);
        if (answer_) {
            out.answered = true;
            out.ok = answer_->first;
            out.json = answer_->second;
        }
        out.exit_code = exit_code_;
        return out;
    }

    Outcome check() { return call("plugin:updater|check"); }

    // Gives 0 when the answer holds no numeric rid.
    std::uint64_t rid_of(const Outcome& checked) {
        auto v = json::parse_value(checked.json);
        EXPECT_TRUE(v && v->is_object()) << checked.json;
        const json::Value* rid = v && v->is_object() ? v->find("rid") : nullptr;
        return rid && rid->is_number() ? rid->as_number().u : 0;
    }

    // For rid 7 the payload is {"rid":7,"onEvent":{"__channel":41}}.
    Outcome install(std::uint64_t rid) {
        return call("plugin:updater|download_and_install", R"({"rid":)" + std::to_string(rid) +
                                                               R"(,"onEvent":{"__channel":)" +
                                                               std::to_string(kChannel) + "}}");
    }

    Outcome check_and_install() {
        Outcome checked = check();
        EXPECT_TRUE(checked.ok) << checked.json;
        return install(rid_of(checked));
    }

    // Takes batches until none is left. A failed assertion leaves this function but not call(),
    // which goes on waiting.
    void drain(std::vector<json::Value>& messages) {
        while (true) {
            auto batch = events_.take_batch();
            if (!batch.script.empty()) {
                std::string_view s = batch.script;
                // The script is a JSON array between a fixed prologue and epilogue. Cutting both
                // off leaves text the parser can read; the view points into batch, which outlives
                // it.
                s.remove_prefix(kBatchPrologue.size());
                s.remove_suffix(kBatchEpilogue.size());
                auto items = json::parse_value(s);
                ASSERT_TRUE(items && items->is_array());
                for (const auto& item : items->as_array()) {
                    const json::Value* channel = item.find("channel");
                    if (channel && channel->as_number().u == kChannel)
                        messages.push_back(*item.find("message"));
                }
            }
            if (!batch.more) return;
        }
    }

    // Members are built from top to bottom and router_ is given table_ and events_, so it has to
    // stay below them.
    runtime::Runtime rt_;
    EventHub events_;
    PermissionTable table_ = build_permission_table();
    Router router_{table_, {}, events_};

    // Guards answer_ and exit_code_.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::pair<bool, std::string>> answer_;
    std::optional<int> exit_code_;
};

TEST_F(UpdaterPluginTest, CheckAnswersTheUpdateObjectOrNull) {
    use(options());
    // The signature text is a dummy: check() reports the offer without fetching or verifying a
    // package.
    serve_notice("2.1.0", "c2ln");
    Outcome newer = check();
    ASSERT_TRUE(newer.ok) << newer.json;
    auto update = json::parse_value(newer.json);
    ASSERT_TRUE(update && update->is_object());
    std::vector<std::string> keys;
    for (const auto& [k, v] : update->as_object())
        keys.push_back(k);
    // An exact comparison, so an additional key fails the test as much as a missing one.
    EXPECT_EQ(keys, (std::vector<std::string>{"body", "currentVersion", "date", "rawJson", "rid",
                                              "version"}));
    EXPECT_EQ(*update->find("currentVersion"), json::Value("2.0.9"));
    EXPECT_EQ(*update->find("version"), json::Value("2.1.0"));
    EXPECT_EQ(*update->find("body"), json::Value("Better"));
    EXPECT_EQ(*update->find("date"), json::Value("2025-06-01"));
    EXPECT_EQ(*update->find("rawJson"), *json::parse_value(notice_));
    EXPECT_TRUE(update->find("rid")->is_number());
    // The second check finds the same notice and still gets a new rid.
    EXPECT_NE(rid_of(check()), rid_of(newer)) << "every offer has its own rid";

    // Without notes and date both are null.
    Route bare;
    // The package stands at the top level here, without a platforms object.
    bare.body = R"({"version":"2.1.0","url":"https://dist.example/pkg","signature":"c2ln"})";
    server_.route(update_notice_path, bare);
    update = json::parse_value(check().json);
    ASSERT_TRUE(update && update->is_object());
    EXPECT_TRUE(update->find("body")->is_null());
    EXPECT_TRUE(update->find("date")->is_null());

    // The offered version equals the current one. That is a successful answer of null, as is
    // status 204 below, whereas 404 is a rejection.
    serve_notice("2.0.9", "c2ln");
    Outcome same = check();
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.json, "null");
    Route no_content;
    no_content.status = 204;
    server_.route(update_notice_path, no_content);
    Outcome empty = check();
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.json, "null");

    Route missing;
    missing.status = 404;
    server_.route(update_notice_path, missing);
    EXPECT_EQ(check().error(), "Could not fetch the update notice: status 404 Not Found");
}

TEST_F(UpdaterPluginTest, RejectsBadCalls) {
    use(options());
    EXPECT_EQ(install(99).error(), "No pending update with rid 99");
    // No offer with rid 1 exists either, yet the error is about onEvent: the arguments are read
    // before the rid is looked up.
    EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":1})").error(),
              "invalid args `onEvent` for command `download_and_install`: command "
              "download_and_install missing required key onEvent");
    EXPECT_EQ(call("plugin:updater|download").error(), "Command plugin:updater|download not found");
}

TEST_F(UpdaterPluginTest, ProgressReachesTheChannelWithOrWithoutALength) {
    // A signed package that is no program: downloaded and verified in full, then refused.
    std::string content = "#!/bin/sh\necho hello\n" + std::string(300 * 1024 + 17, '#');
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        use(options());
        offer(content, chunked);
        Outcome out = check_and_install();
        EXPECT_EQ(out.error(),
                  "The update package is no installer: it is not an x86-64 Linux program");
        // One "Started", at least one "Progress" and one "Finished". The check also guards the
        // front, back and index accesses below.
        ASSERT_GE(out.messages.size(), 3u);
        const json::Value& started = out.messages.front();
        EXPECT_EQ(json::to_compact(started),
                  chunked ? std::string(R"({"data":{"contentLength":null},"event":"Started"})")
                          : R"({"data":{"contentLength":)" + std::to_string(content.size()) +
                                R"(},"event":"Started"})");
        EXPECT_EQ(json::to_compact(out.messages.back()), R"({"event":"Finished"})");
        // How the download is split into chunks is left open; the lengths between the first and
        // last message must add up to 307238.
        std::uint64_t sum = 0;
        for (std::size_t i = 1; i + 1 < out.messages.size(); ++i) {
            EXPECT_EQ(*out.messages[i].find("event"), json::Value("Progress"));
            sum += out.messages[i].find("data")->find("chunkLength")->as_number().u;
        }
        EXPECT_EQ(sum, content.size());
        // The refusal comes before anything is started, although the channel has already seen
        // "Finished".
        EXPECT_TRUE(starter_.started().empty());
    }
}

TEST_F(UpdaterPluginTest, ASuccessfulInstallIsNeverAnswered) {
    // Kept so that the arguments of the restart can be compared with o.args at the end.
    UpdaterOptions o = options();
    use(o);
    const std::string program = read_file(ZL_STAND_IN);
    offer(program, false);
    Outcome out = check_and_install();
    EXPECT_FALSE(out.answered) << "a successful install is never answered: " << out.json;
    EXPECT_EQ(out.exit_code, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binaries.
    EXPECT_TRUE(read_file(target()) == program) << "the program file is the package";
    auto started = starter_.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, target().string());
    EXPECT_EQ(started[0].args, o.args);
}

}  // namespace
}  // namespace zellwyn_launcher::shell

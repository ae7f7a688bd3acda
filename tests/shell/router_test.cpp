/*
 * Sends calls through the router as the page would and checks each answer. A name with the plugin
 * prefix and a bar is looked up in the permission table and passed to its plugin; other names go
 * to the fixture's dispatcher, which records them. Origin and window are checked before either
 * path. Events and channel data go the other way: they gather in the event hub until a test takes
 * the batch. The opener and the window are fakes that record what reached them.
 */
#include <gtest/gtest.h>

#include <optional>

#include "json/writer.h"
#include "shell/core/router.h"
#include "shell/plugins/plugins.h"

namespace zellwyn_launcher::shell {
namespace {

struct Answer {
    bool ok = false;
    std::string json;
};

// Counts the calls, so a test can tell that a refused command never reached the window.
class FakeWindow final : public WindowControl {
  public:
    void toggle_maximize() override { ++toggles; }
    int toggles = 0;
};

class RouterTest : public ::testing::Test {
  protected:
    // The router is given the table and the hub that the tests also use directly, so an event
    // emitted on the hub lands in the same batch as one sent by the page.
    RouterTest()
        : router_(
              table_, [this](ipc::IpcCall c) { return dispatch(std::move(c)); }, events_) {
        add_standard_plugins(router_, events_, opener_, window_);
    }

    bool dispatch(ipc::IpcCall call) {
        // Recorded before the name is judged, so the list also holds commands that end up as not
        // found.
        dispatched_.push_back(call.name + " " + call.payload.text());
        if (call.name == "get_launcher_version") {
            call.respond(true, "\"2.0.9\"");
            return true;
        }
        // False without an answer means the name is unknown here; the router then has to send the
        // "not found" reply itself.
        return false;
    }

    Answer call(std::string name, std::string payload = "{}",
                Origin origin = Origin::local_origin(), std::string window = "main") {
        std::optional<Answer> answer;
        int calls = 0;
        // The answer callback refers to locals of this function, so the router must answer before
        // handle returns. All the handlers used here do.
        ipc::IpcCall inv{std::move(name), ipc::Payload::check(std::move(payload)).value(),
                         std::move(window), [&](bool ok, std::string json) {
                             ++calls;
                             answer = Answer{ok, std::move(json)};
                         }};
        router_.handle(std::move(inv), origin);
        // The count catches a call left without an answer as well as one answered twice, for
        // instance by a handler and then by the router.
        EXPECT_EQ(calls, 1) << "answered exactly once";
        return answer.value_or(Answer{});
    }

    // Failures reach the page as a JSON string, so the expected text has to be quoted and escaped
    // in the same way.
    static std::string rejected(const std::string& text) { return json::quote(text); }

    // Members are set up in this order: the table, the hub and the window exist before the router
    // that is built on them. The opener comes later but is ready by the time the constructor's
    // body adds the plugins.
    PermissionTable table_ = build_permission_table();
    EventHub events_;
    FakeWindow window_;
    Router router_;
    std::vector<std::string> dispatched_;
    std::shared_ptr<platform::FakeOpener> opener_ = std::make_shared<platform::FakeOpener>();
};

TEST_F(RouterTest, OwnCommandsGoToTheDispatcher) {
    Answer a = call("get_launcher_version", R"({"ignored":1})");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "\"2.0.9\"");
    // The payload arrives as the text that was sent, unused keys included.
    EXPECT_EQ(dispatched_, std::vector<std::string>{R"(get_launcher_version {"ignored":1})"});

    // Names must match exactly: a capital letter or a trailing space makes a different command.
    for (std::string name : {"x", "verify_dev_password", "Get_launcher_version",
                             "get_launcher_version ", "plugin:foo"}) {
        Answer r = call(name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.json, rejected("Command " + name + " not found"));
    }
    // One successful call and five unknown names make six.
    EXPECT_EQ(dispatched_.size(), 6u) << "plugin:foo has no bar, so it is one of ours";
}

TEST_F(RouterTest, RefusedPluginCommandsNameTheFullCommand) {
    for (std::string name :
         {"plugin:window|start_dragging", "plugin:fs|remove", "plugin:fs|write_text_file",
          "plugin:shell|execute", "plugin:window|close", "plugin:nosuch|cmd", "plugin:|"}) {
        Answer r = call(name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.json, rejected("Command " + name + " not allowed by ACL")) << name;
    }
    EXPECT_EQ(window_.toggles, 0);
    EXPECT_TRUE(dispatched_.empty());
}

TEST_F(RouterTest, OnlyOurOriginAndWindowMayCall) {
    // The refusal covers our own commands and the channel fetch too, neither of which needs a
    // grant in the table. Origin and window are varied one at a time, so each is shown to be
    // enough for a refusal.
    const Origin remote = Origin::remote("https://evil.example/");
    for (std::string name :
         {std::string("get_launcher_version"), std::string("plugin:shell|open"),
          std::string("plugin:event|listen"), std::string(kChannelFetchCommand)}) {
        EXPECT_EQ(call(name, "{}", remote).json,
                  rejected("Command " + name + " not allowed by ACL"));
        EXPECT_EQ(call(name, "{}", Origin::local_origin(), "other").json,
                  rejected("Command " + name + " not allowed by ACL"));
    }
    EXPECT_TRUE(dispatched_.empty());
}

TEST_F(RouterTest, GrantedButUnimplementedIsNotFound) {
    // These names pass the table but nothing handles them, so the answer is "not found" and not
    // the refusal by the ACL. The difference tells a missing handler from a missing grant.
    for (std::string name : {"plugin:dialog|open", "plugin:updater|check", "plugin:window|title",
                             "plugin:app|version"}) {
        EXPECT_EQ(call(name).json, rejected("Command " + name + " not found"));
    }
    // The updater plugin is filled in later through add_plugin.
    struct Updater final : Plugin {
        bool handle(PluginCall& c) override {
            // A plugin returns false for a command it does not know and must not answer it; the
            // router turns that into "not found".
            if (c.command != "check") return false;
            c.respond(true, "null");
            return true;
        }
    };
    router_.add_plugin("updater", std::make_shared<Updater>());
    EXPECT_TRUE(call("plugin:updater|check").ok);
    EXPECT_EQ(call("plugin:updater|install").json,
              rejected("Command plugin:updater|install not found"));
}

TEST_F(RouterTest, FileAccessRefusesEveryPath) {
    // The command itself is granted, so this refusal comes from the path check and names the path.
    Answer r = call("plugin:fs|read_text_file", R"({"path":"/etc/passwd"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, rejected("forbidden path: /etc/passwd"));
    EXPECT_FALSE(call("plugin:fs|exists", R"({"path":"$APPCONFIG/x"})").ok);
}

TEST_F(RouterTest, ShellOpenOnlyForAllowedSchemes) {
    EXPECT_TRUE(call("plugin:shell|open", R"({"path":"https://zellwyn.example/tos"})").ok);
    EXPECT_TRUE(call("plugin:shell|open", R"({"path":"ts3server://voice.zellwyn.example"})").ok);
    // Besides foreign schemes, the list has a web address with a space, a scheme with nothing
    // after it and a text that looks like a command-line option.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "zellwyn://localhost/",
                            "https://a b", "smb://host/share", "http:", "--help"}) {
        EXPECT_FALSE(call("plugin:shell|open", std::string(R"({"path":")") + bad + "\"}").ok)
            << bad;
    }
    // Only the two good addresses reached the opener, in order; a refusal must happen before the
    // opener is called.
    EXPECT_EQ(opener_->opened, (std::vector<std::string>{"https://zellwyn.example/tos",
                                                         "ts3server://voice.zellwyn.example"}));
    // A missing argument has its own message, so the page can tell it from a refused address.
    EXPECT_EQ(
        call("plugin:shell|open", "{}").json,
        rejected("invalid args `path` for command `open`: command open missing required key path"));
}

TEST_F(RouterTest, ToggleMaximizeRuns) {
    EXPECT_TRUE(call("plugin:window|internal_toggle_maximize").ok);
    EXPECT_EQ(window_.toggles, 1);
}

TEST_F(RouterTest, EventsListenEmitUnlisten) {
    // The answer to a listen call is the listener's id as JSON, which is why it can be pasted
    // unquoted into the unlisten call below.
    Answer l = call("plugin:event|listen", R"({"event":"sync-phase","handler":7})");
    ASSERT_TRUE(l.ok);
    // The payload is parsed and written again on this path, which sorts its keys: b, a goes in and
    // a, b comes out.
    EXPECT_TRUE(call("plugin:event|emit", R"({"event":"sync-phase","payload":{"b":1,"a":2}})").ok);
    events_.emit("sync-phase", R"({"phase":"complete"})");
    // An event without a listener is dropped when emitted, so the batch holds two items and not
    // three.
    events_.emit("nobody-listens", "1");
    auto batch = events_.take_batch();
    EXPECT_EQ(batch.items, 2u);
    EXPECT_EQ(batch.script, std::string(kBatchPrologue) +
                                R"([{"event":"sync-phase","payload":{"a":2,"b":1}},)"
                                R"({"event":"sync-phase","payload":{"phase":"complete"}}])" +
                                std::string(kBatchEpilogue));
    EXPECT_TRUE(
        call("plugin:event|unlisten", R"({"event":"sync-phase","eventId":)" + l.json + "}").ok);
    // After the unlisten the same event finds no listener and nothing is queued.
    events_.emit("sync-phase", "null");
    EXPECT_EQ(events_.take_batch().items, 0u);
    // The handler must be a number; the string "7" is not converted.
    EXPECT_FALSE(call("plugin:event|listen", R"({"event":"x","handler":"7"})").ok);
}

TEST_F(RouterTest, ChannelDataIsExemptFromTheTable) {
    // Ten characters over the limit, so the hub keeps the data back and the batch carries only an
    // id with which the page can fetch it.
    std::string big(EventHub::kInlineChannelLimit + 10, 'x');
    events_.send_channel(3, "\"" + big + "\"");
    auto batch = events_.take_batch();
    ASSERT_NE(batch.script.find(R"({"channel":3,"fetch":1})"), std::string::npos);
    // The table has no grant for the fetch command, yet the call below succeeds: the router
    // handles it before asking the table.
    EXPECT_FALSE(table_.find_grants(kChannelFetchCommand, "main", "", Origin::local_origin()));
    Answer a = call(std::string(kChannelFetchCommand), R"({"id":1})");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "\"" + big + "\"");
    // The first fetch hands the data over and forgets it, so the same id fails the second time.
    EXPECT_FALSE(call(std::string(kChannelFetchCommand), R"({"id":1})").ok) << "fetched once";
}

TEST_F(RouterTest, ChannelArgument) {
    PluginCall c{
        "plugin:updater|download_and_install", "download_and_install", json::Value{}, "main", {}};
    json::Value::Object o;
    json::Value::Object channel;
    // A channel is an object with a numeric "__channel" member. The string spelling below is not
    // accepted, and a missing argument gives no id either.
    channel["__channel"] = json::Value(42);
    o["onEvent"] = json::Value(std::move(channel));
    o["bad"] = json::Value("__CHANNEL__:42");
    c.args = json::Value(std::move(o));
    auto id = channel_arg(c, "onEvent");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 42u);
    EXPECT_FALSE(channel_arg(c, "bad"));
    EXPECT_FALSE(channel_arg(c, "missing"));
}

}  // namespace
}  // namespace zellwyn_launcher::shell

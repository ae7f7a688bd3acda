// The updater plugin behind the real router and permission table, against a loopback
// distribution server: the check's answers, the download's progress messages and the
// refusals, with a recording process starter and an exit hook in place of the real ones.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "fixtures/loopback_server.h"
#include "json/json.h"
#include "platform/fake_process_starter.h"
#include "shell/core/permissions.h"
#include "shell/core/router.h"
#include "shell/core/updater.h"
#include "updater/signing.h"

namespace zellwyn_launcher::shell {
namespace {

namespace fs = std::filesystem;
using test_fixtures::LoopbackServer;
using test_fixtures::read_file;
using test_fixtures::Route;
using test_fixtures::TempDir;
using test_fixtures::write_file;
using test_updater::base64;
using test_updater::MinisignKey;

constexpr std::uint64_t kChannel = 41;

// How a call ended: answered, or the updater asked for the process to end.
struct Outcome {
    bool answered = false;
    bool ok = false;
    std::string json;
    std::optional<int> exit_code;
    std::vector<json::Value> messages;  // of the progress channel, in order

    std::string error() const {
        auto v = json::parse_value(json);
        return v && v->is_string() ? v->as_string() : "(not rejected: " + json + ")";
    }
};

class UpdaterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        keys_dir_ = new TempDir("zl-updater-keys");
        trusted_ = new MinisignKey(MinisignKey::make(keys_dir_->path(), "trusted"));
        other_ = new MinisignKey(MinisignKey::make(keys_dir_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete other_;
        delete keys_dir_;
    }

    UpdaterTest() {
        fs::create_directories(temp_root());
        write_file(target(), "old launcher");
        fs::permissions(target(), fs::perms(0755));
    }

    fs::path temp_root() const { return dir_.path() / "tmp"; }
    fs::path target() const { return dir_.path() / "app" / "zellwyn-launcher"; }

    UpdaterOptions options() {
        UpdaterOptions o;
        o.endpoint = server_.base_url() + "/zellwyn/zellwyn/launcher/latest.json";
        o.pubkey = trusted_->pubkey();
        o.current_version = "2.0.9";
        o.args = {"--automation", "two words", ""};
        o.allow_loopback_http = true;
        o.executable_path = target().string();
        o.temp_root = temp_root().string();
        o.starter = &starter_;
        o.exit_process = [this](int code) {
            std::lock_guard lock(mutex_);
            exit_code_ = code;
            cv_.notify_all();
        };
        return o;
    }

    void use(UpdaterOptions o) {
        router_.add_plugin("updater", make_updater_plugin(rt_, events_, std::move(o)));
    }

    // A package file signed by `key` (the `minisign` command), served at /pkg.
    std::string serve_package(const std::string& content, const MinisignKey& key,
                              bool chunked = false) {
        fs::path file = dir_.path() / "signed" / "package";
        write_file(file, content);
        std::string signature = key.sign(file);
        Route r;
        r.body = content;
        r.chunked = chunked;
        r.chunk_size = 8 * 1024;
        server_.route("/pkg", r);
        return signature;
    }

    void serve_notice(const std::string& version, const std::string& signature,
                      const std::string& platform = "linux-x86_64") {
        Route r;
        r.content_type = "application/json";
        r.body = R"({"version":")" + version + R"(","notes":"Better","pub_date":"2025-06-01",)" +
                 R"("platforms":{")" + platform + R"(":{"url":")" + server_.base_url() +
                 R"(/pkg","signature":")" + signature + R"("}}})";
        notice_ = r.body;
        server_.route("/zellwyn/zellwyn/launcher/latest.json", r);
    }

    Outcome call(const std::string& name, const std::string& payload = "{}") {
        {
            std::lock_guard lock(mutex_);
            answer_.reset();
            exit_code_.reset();
        }
        commands::IpcCall inv;
        inv.name = name;
        inv.payload = commands::Payload::check(payload).value();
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
            drain(out.messages);
            std::unique_lock lock(mutex_);
            if (answer_ || exit_code_) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << name << " neither answered nor ended the process";
                return out;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(10));
        }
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

    std::uint64_t rid_of(const Outcome& checked) {
        auto v = json::parse_value(checked.json);
        EXPECT_TRUE(v && v->is_object()) << checked.json;
        const json::Value* rid = v && v->is_object() ? v->find("rid") : nullptr;
        return rid && rid->is_number() ? rid->as_number().u : 0;
    }

    Outcome install(std::uint64_t rid) {
        return call("plugin:updater|download_and_install", R"({"rid":)" + std::to_string(rid) +
                                                               R"(,"onEvent":{"__channel":)" +
                                                               std::to_string(kChannel) + "}}");
    }

    // Check and install in one go; the check must offer the update.
    Outcome check_and_install() {
        Outcome checked = check();
        EXPECT_TRUE(checked.ok) << checked.json;
        return install(rid_of(checked));
    }

    void drain(std::vector<json::Value>& messages) {
        while (true) {
            auto batch = events_.take_batch();
            if (!batch.script.empty()) {
                std::string_view s = batch.script;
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

    // Nothing was put in place, started or left behind.
    void expect_untouched() {
        EXPECT_TRUE(read_file(target()) == "old launcher") << "the program file is unchanged";
        std::size_t in_app = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(target().parent_path()))
            ++in_app;
        EXPECT_EQ(in_app, 1u) << "only the old program is in its folder";
        EXPECT_TRUE(fs::is_empty(temp_root())) << "the private folder is gone";
        EXPECT_TRUE(starter_.started().empty());
    }

    static std::string stand_in() { return read_file(ZL_STAND_IN); }

    static inline TempDir* keys_dir_ = nullptr;
    static inline MinisignKey* trusted_ = nullptr;
    static inline MinisignKey* other_ = nullptr;

    TempDir dir_{"zl-updater"};
    LoopbackServer server_;
    runtime::Runtime rt_;
    EventHub events_;
    PermissionTable table_ = build_permission_table();
    Router router_{table_, {}, events_};
    platform::FakeProcessStarter starter_;
    std::string notice_;  // the last one served

    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::pair<bool, std::string>> answer_;
    std::optional<int> exit_code_;
};

TEST_F(UpdaterTest, CheckAnswersTheUpdateObjectOnlyForANewerVersion) {
    use(options());
    serve_notice("2.1.0", "c2ln");
    Outcome newer = check();
    ASSERT_TRUE(newer.ok) << newer.json;
    auto update = json::parse_value(newer.json);
    ASSERT_TRUE(update && update->is_object());
    std::vector<std::string> keys;
    for (const auto& [k, v] : update->as_object())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"body", "currentVersion", "date", "rawJson", "rid",
                                              "version"}));
    EXPECT_EQ(*update->find("currentVersion"), json::Value("2.0.9"));
    EXPECT_EQ(*update->find("version"), json::Value("2.1.0"));
    EXPECT_EQ(*update->find("body"), json::Value("Better"));
    EXPECT_EQ(*update->find("date"), json::Value("2025-06-01"));
    EXPECT_EQ(*update->find("rawJson"), *json::parse_value(notice_));
    EXPECT_TRUE(update->find("rid")->is_number());
    EXPECT_NE(rid_of(check()), rid_of(newer)) << "every offer has its own rid";

    for (const char* version : {"2.0.9", "2.0.8", "2.0.9-rc.1", "1.99.99"}) {
        serve_notice(version, "c2ln");
        Outcome none = check();
        EXPECT_TRUE(none.ok) << version;
        EXPECT_EQ(none.json, "null") << version;
    }

    Route no_content;
    no_content.status = 204;
    server_.route("/zellwyn/zellwyn/launcher/latest.json", no_content);
    Outcome empty = check();
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.json, "null");
}

TEST_F(UpdaterTest, CheckRejectsWhatItCannotUse) {
    use(options());
    serve_notice("2.1.0", "c2ln", "windows-x86_64");
    EXPECT_EQ(check().error(), "The update notice has no entry for the platform linux-x86_64");
    serve_notice("2.0.9", "c2ln", "windows-x86_64");
    EXPECT_EQ(check().json, "null") << "no update needs no entry";

    Route broken;
    broken.body = "{\"version\":";
    server_.route("/zellwyn/zellwyn/launcher/latest.json", broken);
    EXPECT_EQ(check().error().rfind("The update notice is not valid: ", 0), 0u);

    Route missing;
    missing.status = 404;
    server_.route("/zellwyn/zellwyn/launcher/latest.json", missing);
    EXPECT_EQ(check().error(), "Could not fetch the update notice: status 404 Not Found");

    UpdaterOptions o = options();
    o.endpoint = "http://127.0.0.1:1/latest.json";  // nothing listens there
    use(o);
    EXPECT_EQ(check().error().rfind("Could not fetch the update notice: ", 0), 0u);
}

TEST_F(UpdaterTest, PlainHttpOnlyForLoopbackInTheTestBuild) {
    UpdaterOptions release = options();
    release.allow_loopback_http = false;
    use(release);
    serve_notice("2.1.0", "c2ln");
    EXPECT_EQ(check().error(),
              "Refused address " + release.endpoint + ": updates come over https only");
    EXPECT_EQ(server_.request_count(), 0u) << "nothing was sent";

    struct Case {
        const char* url;
        bool release, test;
    };
    const Case cases[] = {
        {"https://dist.example/latest.json", true, true},
        {"HTTPS://dist.example/x", true, true},
        {"http://127.0.0.1:8080/latest.json", false, true},
        {"http://127.1.2.3/x", false, true},
        {"http://localhost:9/x", false, true},
        {"http://LOCALHOST/x", false, true},
        {"http://[::1]:9/x", false, true},
        {"http://dist.example/x", false, false},
        {"http://127.0.0.1.evil.example/x", false, false},
        {"http://127.0.0.1@evil.example/x", false, false},
        {"http://localhost.evil.example/x", false, false},
        {"ftp://127.0.0.1/x", false, false},
        {"file:///tmp/x", false, false},
        {"127.0.0.1/x", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update_address_allowed(c.url, false), c.release) << c.url;
        EXPECT_EQ(update_address_allowed(c.url, true), c.test) << c.url;
    }
}

TEST_F(UpdaterTest, ProgressAddsUpToThePackageWithOrWithoutALength) {
    // A signed package that is no program: downloaded and verified in full, then refused.
    std::string content = "#!/bin/sh\necho hello\n" + std::string(1024 * 1024 + 17, '#');
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        use(options());
        serve_notice("2.1.0", serve_package(content, *trusted_, chunked));
        Outcome out = check_and_install();
        EXPECT_EQ(out.error(),
                  "The update package is no installer: it is not an x86-64 Linux program");
        ASSERT_GE(out.messages.size(), 3u);
        json::Value started = out.messages.front();
        EXPECT_EQ(*started.find("event"), json::Value("Started"));
        const json::Value* length = started.find("data")->find("contentLength");
        ASSERT_NE(length, nullptr);
        if (chunked) {
            EXPECT_TRUE(length->is_null());
        } else {
            EXPECT_EQ(*length, json::Value(static_cast<std::uint64_t>(content.size())));
        }
        EXPECT_EQ(json::to_compact(out.messages.back()), R"({"event":"Finished"})");
        std::uint64_t sum = 0;
        for (std::size_t i = 1; i + 1 < out.messages.size(); ++i) {
            EXPECT_EQ(*out.messages[i].find("event"), json::Value("Progress"));
            sum += out.messages[i].find("data")->find("chunkLength")->as_number().u;
        }
        EXPECT_EQ(sum, content.size());
        // The client holds at most 256 KiB for its reader, so this body comes in pieces.
        EXPECT_GT(out.messages.size(), 6u) << "more than one piece";
        expect_untouched();
    }
}

TEST_F(UpdaterTest, RefusesPackagesThatDoNotVerifyAndInstallsNothing) {
    const std::string program = stand_in();
    struct Case {
        const char* name;
        std::function<void(std::string& served, std::string& signature)> tamper;
        const MinisignKey* signer;
        std::string error;
    };
    auto changed_comment = [](std::string&, std::string& signature) {
        std::string text = test_updater::unbase64(signature);
        const std::string line = "\ntrusted comment: ";
        text.insert(text.find(line) + line.size(), "changed ");
        signature = base64(text);
    };
    const Case cases[] = {
        {"signed with another key", nullptr, other_,
         "The package signature does not verify: it was made with another key"},
        {"one flipped byte",
         [](std::string& served, std::string&) { served[served.size() / 3] ^= 0x20; }, trusted_,
         "The package signature does not verify: the signature does not match the package"},
        {"changed trusted comment", changed_comment, trusted_,
         "The package signature does not verify: the trusted comment does not match its signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(options());
        std::string signature = serve_package(program, *c.signer);
        std::string served = program;
        if (c.tamper) c.tamper(served, signature);
        Route r;
        r.body = served;
        server_.route("/pkg", r);
        serve_notice("2.1.0", signature);
        Outcome out = check_and_install();
        EXPECT_TRUE(out.answered);
        EXPECT_FALSE(out.exit_code);
        EXPECT_EQ(out.error().substr(0, c.error.size()), c.error);
        expect_untouched();
    }
}

TEST_F(UpdaterTest, RejectsBadCallsAndFailedDownloads) {
    use(options());
    EXPECT_EQ(install(99).error(), "No pending update with rid 99");
    EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":1})").error(),
              "invalid args `onEvent` for command `download_and_install`: command "
              "download_and_install missing required key onEvent");
    EXPECT_EQ(call("plugin:updater|download").error(), "Command plugin:updater|download not found");

    std::string signature = serve_package(stand_in(), *trusted_);
    serve_notice("2.1.0", signature);
    Route gone;
    gone.status = 404;
    server_.route("/pkg", gone);
    Outcome out = check_and_install();
    EXPECT_EQ(out.error(), "The package download failed with status 404 Not Found");
    EXPECT_TRUE(out.messages.empty()) << "no Started for a refused status";
    expect_untouched();

    Route cut;
    cut.body = stand_in();
    cut.cut_after = 1000;
    server_.route("/pkg", cut);
    out = check_and_install();
    EXPECT_EQ(out.error().rfind("The package download failed: ", 0), 0u) << out.error();
    expect_untouched();

    UpdaterOptions keyless = options();
    keyless.pubkey.clear();
    use(keyless);
    server_.route("/pkg", cut);
    EXPECT_EQ(check_and_install().error(), "No public key is configured for updates");
    expect_untouched();
}

TEST_F(UpdaterTest, InstallsAVerifiedProgramAndStartsItWithTheLauncherArguments) {
    UpdaterOptions o = options();
    use(o);
    const std::string program = stand_in();
    serve_notice("2.1.0", serve_package(program, *trusted_, true));
    Outcome out = check_and_install();
    EXPECT_FALSE(out.answered) << "a successful install is never answered: " << out.json;
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(read_file(target()) == program) << "the program file is the package";
    EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(fs::is_empty(temp_root()));
    auto started = starter_.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, target().string());
    EXPECT_EQ(started[0].args, o.args);
    EXPECT_EQ(started[0].working_dir, "");
}

}  // namespace
}  // namespace zellwyn_launcher::shell

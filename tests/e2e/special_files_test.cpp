// Named pipes and devices where the back end reads a file: the settings file at start and
// on get_settings, the Workshop tracking file, read_text_file. Each answers as a missing or
// unreadable file would, at once, and leaves the blocking pool free.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/ipc_process.h"
#include "fixtures/files.h"
#include "fixtures/loopback_server.h"
#include "records/settings.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_support;
namespace fs = std::filesystem;
using test_fixtures::LoopbackServer;
using test_fixtures::Route;
using test_fixtures::TempDir;

namespace {

void make_fifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

std::string text_arg(const char* key, const fs::path& p) {
    return std::string("{\"") + key + "\":" + json::to_compact(json::Value(p.string())) + "}";
}

std::string answer_of(const json::Value& v) {
    return json::to_compact(*v.find("ok")) + " " +
           json::to_compact(v.find("ok")->as_bool() ? *v.find("value") : *v.find("error"));
}

struct World {
    TempDir home;
    fs::path config() const { return home.path() / "config"; }
    fs::path settings_file() const {
        return config() / "com.zellwyn.launcher" / "launcher_settings.json";
    }
    fs::path install() const { return home.path() / "install"; }
    IpcProcess start(std::vector<std::string> args = {}) const {
        return IpcProcess(std::move(args),
                          {{"XDG_CONFIG_HOME", config().string()}, {"HOME", home.path().string()}});
    }
};

}  // namespace

TEST(SpecialFilesE2E, SettingsPipeAnswersTheDefaults) {
    World w;
    make_fifo(w.settings_file());
    // Read at start, then again by get_settings: neither waits for a writer.
    auto p = w.start();
    p.call("get_settings");
    EXPECT_EQ(p.last_line().substr(p.last_line().find(",\"ok\"")),
              ",\"ok\":true,\"value\":" +
                  records::settings_to_json_bytes(records::Settings::defaults()) + "}");
    EXPECT_EQ(fs::status(w.settings_file()).type(), fs::file_type::fifo);
}

TEST(SpecialFilesE2E, ReadTextFileOfPipesAndDevices) {
    World w;
    const fs::path fifo = w.home.path() / "pipe";
    make_fifo(fifo);
    const std::string unreadable = "No such device or address (os error 6)";

    // More pipes at once than the blocking pool has threads: none holds a thread, so the
    // settings still answer.
    auto p = w.start();
    constexpr int calls = 80;
    for (int i = 0; i < calls; ++i)
        p.send("{\"id\":" + std::to_string(i) +
               ",\"cmd\":\"read_text_file\",\"args\":" + text_arg("path", fifo) + "}");
    EXPECT_EQ(answer_of(p.call("get_settings")).substr(0, 5), "true ");
    int answered = 0;
    for (const auto& line : p.other_lines()) {
        if (line.find(unreadable) != std::string::npos) ++answered;
    }
    for (int i = answered; i < calls; ++i) {
        auto line = p.next_message();
        ASSERT_TRUE(line);
        EXPECT_NE(line->find(unreadable), std::string::npos) << *line;
    }

    // A device reads like a pipe, not as an empty text.
    for (const fs::path& path : {fifo, fs::path("/dev/null")}) {
        EXPECT_EQ(answer_of(p.call("read_text_file", text_arg("path", path))),
                  "false \"IO Error: " + unreadable + "\"")
            << path;
    }
}

struct TrackingPipe : ::testing::Test {
    TrackingPipe() {
        server.route(
            "/zellwyn/manifest.json",
            Route{
                .body =
                    R"({"version":"1.0.0","timestamp":"t","files":[{"path":"addons/a.pbo","size":1,"compressed_size":1,"hash":"h","url":"u","modified_at":5}],"workshop_mods":[]})"});
        make_fifo(w.install() / "@Zellwyn" / ".workshop_tracking.json");
    }
    World w;
    LoopbackServer server;
};

TEST_F(TrackingPipe, CountsNothingInstalled) {
    auto p = w.start();
    EXPECT_EQ(
        answer_of(p.call(
            "check_workshop_installed",
            R"({"mods":[{"id":"42","name":"Alpha","size":8,"subscribed":false}],"installPath":)" +
                json::to_compact(json::Value(w.install().string())) + "}")),
        R"(true [{"id":"42","installed":false,"name":"Alpha","path":null}])");
}

TEST_F(TrackingPipe, TheUpdateCheckPlansWithoutIt) {
    auto p = w.start({"--dist-base", server.base_url()});
    const json::Value plan = p.call("check_for_updates", text_arg("installPath", w.install()));
    ASSERT_EQ(*plan.find("ok"), json::Value(true)) << json::to_compact(plan);
    EXPECT_EQ(plan.find("value")->find("files_to_download")->as_array().size(), 1u);
}

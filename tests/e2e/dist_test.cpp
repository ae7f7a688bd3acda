// The distribution server fetches through zl-ipc against the loopback server.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/ipc_process.h"
#include "fixtures/loopback_server.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::testing;
using test_fixtures::LoopbackServer;
using test_fixtures::Route;

namespace {

const char* manifest_body =
    R"({"workshop_mods":[],"extra":1,"files":[{"modified_at":5,"url":"u","hash":"h","compressed_size":2,"size":1,"path":"a"}],"timestamp":"t","version":"1.2.3"})";

std::string answer(IpcProcess& p, const std::string& cmd, const std::string& args = "{}") {
    p.call(cmd, args);
    return p.last_line().substr(p.last_line().find(",\"ok\""));
}

TEST(DistE2E, FetchCommands) {
    LoopbackServer server;
    std::string home = (std::filesystem::temp_directory_path() / "zl-dist-e2e").string();
    IpcProcess p({"--dist-base", server.base_url()}, {{"XDG_CONFIG_HOME", home}});

    server.route("/zellwyn/manifest.json", Route{.body = manifest_body});
    EXPECT_EQ(
        answer(p, "get_live_manifest"),
        R"(,"ok":true,"value":{"version":"1.2.3","timestamp":"t","description":null,"files":[{"path":"a","size":1,"compressed_size":2,"hash":"h","url":"u","modified_at":5}],"workshop_mods":[]}})");
    server.route("/zellwyn/manifests/1.2.3.json", Route{.body = manifest_body});
    EXPECT_EQ(answer(p, "get_manifest_for_version", R"({"version":"1.2.3"})").substr(0, 29),
              R"(,"ok":true,"value":{"version")");
    EXPECT_EQ(answer(p, "get_manifest_for_version", R"({"version":"9.9"})"),
              R"(,"ok":false,"error":"API Error: Manifest for version 9.9 not found"})");

    server.route("/zellwyn/manifest.json", Route{.status = 500, .body = "boom"});
    EXPECT_EQ(answer(p, "get_live_manifest"),
              R"(,"ok":false,"error":"API Error: Status 500 Internal Server Error"})");
    server.route("/zellwyn/manifest.json", Route{.body = R"({"version":"1"})"});
    EXPECT_EQ(answer(p, "get_live_manifest"),
              R"(,"ok":false,"error":"API Error: Invalid JSON: error decoding response body"})");

    EXPECT_EQ(answer(p, "get_version_history"), R"(,"ok":true,"value":{"versions":[]}})");
    server.route("/zellwyn/versions.json", Route{.body = R"([{"b":1,"a":2},"x"])"});
    EXPECT_EQ(answer(p, "get_version_history"), R"(,"ok":true,"value":[{"a":2,"b":1},"x"]})");
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
    bool saw_status = false;
    for (const auto& l : p.plain_lines()) {
        if (l == ">>> Live manifest status: 500 Internal Server Error") saw_status = true;
    }
    EXPECT_TRUE(saw_status);
    std::filesystem::remove_all(home);
}

TEST(DistE2E, TransportFailure) {
    std::string home = (std::filesystem::temp_directory_path() / "zl-dist-e2e2").string();
    IpcProcess p({"--dist-base", "http://127.0.0.1:9"}, {{"XDG_CONFIG_HOME", home}});
    EXPECT_EQ(
        answer(p, "get_live_manifest"),
        R"x(,"ok":false,"error":"API Error: Failed: error sending request for url (http://127.0.0.1:9/zellwyn/manifest.json)"})x");
    std::filesystem::remove_all(home);
}

}  // namespace

// The distribution server fetches through zl-ipc against the loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/ipc_process.h"
#include "fixtures/files.h"
#include "fixtures/loopback_server.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_support;
using test_fixtures::LoopbackServer;
using test_fixtures::Route;

namespace {

// The keys are out of order, "extra" is unknown and "description" is absent. The answer expected
// below has a fixed key order, no "extra" and a null description, so it shows that the back end
// rebuilds the manifest instead of passing the text through.
const char* manifest_body =
    R"({"workshop_mods":[],"extra":1,"files":[{"modified_at":5,"url":"u","hash":"h","compressed_size":2,"size":1,"path":"a"}],"timestamp":"t","version":"1.2.3"})";

// Cuts the answer from `,"ok"` on, which drops the id that changes with each call and leaves the
// rest comparable as raw text, key order included. A line without that part makes substr throw,
// which fails the test.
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
    // The first 29 characters end with the key "version", so this checks success and the start of
    // the value, not the whole manifest again.
    EXPECT_EQ(answer(p, "get_manifest_for_version", R"({"version":"1.2.3"})").substr(0, 29),
              R"(,"ok":true,"value":{"version")");
    EXPECT_EQ(answer(p, "get_manifest_for_version", R"({"version":"9.9"})"),
              R"(,"ok":false,"error":"API Error: Manifest for version 9.9 not found"})");

    server.route("/zellwyn/manifest.json", Route{.status = 500, .body = "boom"});
    EXPECT_EQ(answer(p, "get_live_manifest"),
              R"(,"ok":false,"error":"API Error: Status 500 Internal Server Error"})");
    // Well-formed JSON without the other manifest fields gets the same "Invalid JSON" text as a
    // body that cannot be decoded.
    server.route("/zellwyn/manifest.json", Route{.body = R"({"version":"1"})"});
    EXPECT_EQ(answer(p, "get_live_manifest"),
              R"(,"ok":false,"error":"API Error: Invalid JSON: error decoding response body"})");

    // No route is set for versions.json yet: that counts as an empty history, not as an error.
    EXPECT_EQ(answer(p, "get_version_history"), R"(,"ok":true,"value":{"versions":[]}})");
    // The history is passed on whatever its element types are, but object keys come back sorted:
    // b, a becomes a, b.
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

// The most memory the process has held, from its status file.
std::uint64_t peak_resident_bytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives this figure in kB, so "VmHWM: 2048 kB" becomes 2097152 bytes; stoull
        // skips the blanks and stops at the unit. A process without a readable status file gives
        // 0.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

TEST(DistE2E, DocumentsAbove64MiBAreRefusedWithoutBeingHeld) {
    LoopbackServer server;
    test_fixtures::TempDir home;
    IpcProcess p({"--dist-base", server.base_url()}, {{"XDG_CONFIG_HOME", home.path().string()}});
    Route huge;
    // Above the limit of 67108864 bytes, so each of the three documents has to be refused.
    huge.generated_size = 100'000'000;
    for (const char* path :
         {"/zellwyn/manifest.json", "/zellwyn/manifests/7.json", "/zellwyn/versions.json"})
        server.route(path, huge);
    const std::string limit =
        "request or response body error: larger than the limit of 64 MiB "
        "(67108864 bytes) for url (" +
        server.base_url();
    EXPECT_EQ(answer(p, "get_live_manifest"),
              ",\"ok\":false,\"error\":\"API Error: Invalid JSON: " + limit +
                  "/zellwyn/manifest.json)\"}");
    EXPECT_EQ(answer(p, "get_manifest_for_version", R"({"version":"7"})"),
              ",\"ok\":false,\"error\":\"API Error: Invalid JSON: " + limit +
                  "/zellwyn/manifests/7.json)\"}");
    EXPECT_EQ(answer(p, "get_version_history"),
              ",\"ok\":false,\"error\":\"API Error: Invalid JSON: " + limit +
                  "/zellwyn/versions.json)\"}");
    const std::string install = (home.path() / "install").string();
    EXPECT_EQ(answer(p, "check_for_updates", "{\"installPath\":\"" + install + "\"}"),
              ",\"ok\":false,\"error\":\"API Error: JSON Parse Error: " + limit +
                  "/zellwyn/manifest.json)\"}");
    // Read while the process still runs, as its status file goes away with it, and before the
    // chunked case, which does read up to the limit. A result of 0 would pass the upper bound,
    // hence the check that it is positive.
    const std::uint64_t peak = peak_resident_bytes(p.pid());
    EXPECT_GT(peak, 0u);
#ifndef __SANITIZE_ADDRESS__  // its shadow memory and quarantine make the figure meaningless
    EXPECT_LT(peak, std::uint64_t{64} << 20) << peak;
#endif

    // Without a length the body is read up to the limit, then refused all the same.
    huge.chunked = true;
    server.route("/zellwyn/manifest.json", huge);
    EXPECT_EQ(answer(p, "get_live_manifest"),
              ",\"ok\":false,\"error\":\"API Error: Invalid JSON: " + limit +
                  "/zellwyn/manifest.json)\"}");
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

TEST(DistE2E, TransportFailure) {
    std::string home = (std::filesystem::temp_directory_path() / "zl-dist-e2e2").string();
    IpcProcess p({"--dist-base", "http://127.0.0.1:9"}, {{"XDG_CONFIG_HOME", home}});
    // The text contains `)"`, which would end a plain raw string early, hence the x in the
    // delimiter.
    EXPECT_EQ(
        answer(p, "get_live_manifest"),
        R"x(,"ok":false,"error":"API Error: Failed: error sending request for url (http://127.0.0.1:9/zellwyn/manifest.json)"})x");
    std::filesystem::remove_all(home);
}

}  // namespace

// The whole update in a real process: a stand-in for the old launcher checks a loopback
// server, installs a package signed by the `minisign` command in its own place, starts it
// with its own arguments and ends with status 0.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "fixtures/loopback_server.h"
#include "fixtures/signing.h"

namespace zellwyn_launcher::services::updater {
namespace {

namespace fs = std::filesystem;
using namespace test_fixtures;

std::vector<std::string> split_nul(const std::string& data) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin < data.size()) {
        std::size_t end = data.find('\0', begin);
        parts.push_back(data.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

std::string wait_for(const fs::path& file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(file);
}

TEST(UpdaterInstall, TheOldLauncherReplacesItselfRestartsAndExitsWithZero) {
    TempDir dir("zl-update-install");
    MinisignKey key = MinisignKey::make(dir.path(), "release");

    // The package: the stand-in program, signed as the release 2.1.0 (prehashed,
    // minisign's default form).
    fs::path package = dir.path() / "dist" / "zellwyn-launcher";
    fs::create_directories(package.parent_path());
    fs::copy_file(ZL_STAND_IN, package);
    std::string program = read_file(package);
    std::string signature = key.sign_release(package, "2.1.0");

    LoopbackServer server;
    Route pkg;
    pkg.body = program;
    server.route("/pkg", pkg);
    Route notice;
    notice.body = R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":")" + server.base_url() +
                  R"(/pkg","signature":")" + signature + R"("}}})";
    server.route("/latest.json", notice);

    // The old launcher runs from a folder of its own, the file it is to replace.
    fs::path launcher = dir.path() / "app" / "zellwyn-launcher";
    fs::create_directories(launcher.parent_path());
    fs::copy_file(ZL_UPDATE_HOST, launcher);
    fs::path tmp = dir.path() / "tmp";
    fs::create_directories(tmp);

    const std::vector<std::string> args{"--automation", "two words", "", "a'b\"c;$(x)"};
    std::vector<std::string> argv{launcher.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = run_and_wait(argv, {"ZL_UPDATE_ENDPOINT=" + server.base_url() + "/latest.json",
                                     "ZL_UPDATE_PUBKEY=" + key.pubkey(), "TMPDIR=" + tmp.string()});
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The new version ran from the launcher's own path with the launcher's arguments.
    std::vector<std::string> expected{launcher.string()};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split_nul(wait_for(launcher.parent_path() / "started")), expected);
    EXPECT_TRUE(read_file(launcher) == program) << "the program file is the package";
    EXPECT_TRUE(fs::is_empty(tmp)) << "the private folder is removed";
    std::size_t in_app = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(launcher.parent_path()))
        ++in_app;
    EXPECT_EQ(in_app, 2u) << "the program and the stand-in's record, no temporary file";
}

}  // namespace
}  // namespace zellwyn_launcher::services::updater

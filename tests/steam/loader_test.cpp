// The run-time loader against stand-in libraries built in the test tree: every function is
// bound, arguments arrive unchanged (ids above 2^63 included), and a missing library or
// function is a clear start failure.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "services/steam/loader.h"
#include "services/steam/steam_client.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::services::steam;

namespace {

const std::string whole = std::string(ZL_STANDIN_DIR) + "/whole/libsteam_api.so";
// The same library but without SteamAPI_Shutdown, for the case where one function cannot be bound.
const std::string partial = std::string(ZL_STANDIN_DIR) + "/without_shutdown/libsteam_api.so";

// The stand-in's own log, reached through the handle the loader opened.
struct StandIn {
    explicit StandIn(const std::string& path, int init_result = 0, const char* message = "") {
        // RTLD_NOLOAD gives a handle only if the library is already in the process; otherwise it
        // is loaded here. Either way the loader and this object share one copy, and so one log.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) handle = dlopen(path.c_str(), RTLD_NOW);
        log_fn = reinterpret_cast<const char* (*)()>(dlsym(handle, "zl_standin_log"));
        auto reset =
            reinterpret_cast<void (*)(int, const char*)>(dlsym(handle, "zl_standin_reset"));
        // The library stays loaded between tests, so each test starts by setting the start result
        // and message it wants.
        reset(init_result, message);
    }
    std::string log() const { return log_fn(); }
    void* handle;
    const char* (*log_fn)();
};

// Nothing is loaded until the returned function is called. It holds its own copy of the path, so
// the argument need not outlive this call.
SteamApiSource source_of(const std::string& path) {
    return [path] { return load_steam_library({path}); };
}

}  // namespace

TEST(SteamLoader, ArgumentsArriveUnchanged) {
    StandIn standin(whole);
    SteamSessions sessions(source_of(whole));
    auto client = init_steam_client(sessions);
    ASSERT_TRUE(client) << client.error().text();

    // Too large for a signed 64-bit number, and a double would round it to 2^63, so either
    // conversion on the way would change the id in the log.
    const PublishedFileId big = 9223372036854775815ULL;  // 2^63 + 7
    auto receiver = subscribe_workshop_item(*client, big);
    // The subscription finishes only when callbacks are run: this one call fetches the callback
    // and its result, which fills the receiver.
    steam_run_callbacks(*client);
    std::optional<Result<void>> outcome;
    ASSERT_EQ(receiver.try_receive(outcome), SubscribeReceiver::Status::Ready);
    EXPECT_TRUE(*outcome);

    SteamApi& api = client->api();
    // The high bits must survive as well; the state is not cut down to the flags in its low byte.
    EXPECT_EQ(api.ugc_get_item_state(client->ugc(), big), 0xffffff05u);
    // The largest 64-bit id, with the priority flag set, which the log shows as high=1.
    EXPECT_TRUE(api.ugc_download_item(client->ugc(), 18446744073709551615ULL, true));
    std::uint64_t done = 0, total = 0;
    EXPECT_TRUE(api.ugc_get_item_download_info(client->ugc(), big, &done, &total));
    EXPECT_EQ(done, 9223372036854775809ULL);
    EXPECT_EQ(total, 18446744073709551615ULL);
    // Handed over zeroed and with its full size; the log confirms both with folder_size=4096 and
    // zeroed=1.
    std::vector<char> folder(install_folder_size, '\0');
    std::uint64_t size = 0;
    std::uint32_t stamp = 0;
    EXPECT_TRUE(api.ugc_get_item_install_info(client->ugc(), big, &size, folder.data(),
                                              install_folder_size, &stamp));
    // The text ends at the first zero byte and not at the end of the 4096-byte buffer.
    EXPECT_EQ(bounded_text(folder.data(), folder.size()), "/stand-in/items/9223372036854775815");
    EXPECT_EQ(size, 9223372036854775813ULL);
    // Released before the log is compared, so that "Shutdown" is its last line.
    steam_client_release(*client);

    // The log fixes the order of calls as well as their arguments: manual dispatch is set up right
    // after the start, and the callback is freed only after its result has been read.
    EXPECT_EQ(standin.log(),
              "InitFlat zeroed=1\n"
              "ManualDispatch_Init\n"
              "SubscribeItem ugc=0x5eed0 id=9223372036854775815\n"
              "RunFrame pipe=31420\n"
              "GetNextCallback pipe=31420\n"
              "GetAPICallResult pipe=31420 call=18364758544493064720 size=12 expected=1313 "
              "zeroed=1\n"
              "FreeLastCallback pipe=31420\n"
              "GetItemState ugc=0x5eed0 id=9223372036854775815\n"
              "DownloadItem ugc=0x5eed0 id=18446744073709551615 high=1\n"
              "GetItemDownloadInfo ugc=0x5eed0 id=9223372036854775815\n"
              "GetItemInstallInfo ugc=0x5eed0 id=9223372036854775815 folder_size=4096 zeroed=1\n"
              "Shutdown\n");
}

TEST(SteamLoader, StartFailureOfTheLibraryCarriesItsMessage) {
    // Result 2 is reported as NoSteamClient, and the quotes in the library's message are escaped
    // inside the outer ones.
    StandIn standin(whole, 2, "Steam is not running \"here\"");
    SteamSessions sessions(source_of(whole));
    auto client = init_steam_client(sessions);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(),
              "Steam Error: Failed to initialize Steam: NoSteamClient(\"Steam is not running "
              "\\\"here\\\"\")");
    // A failed start must not leave a session counted as active.
    EXPECT_FALSE(sessions.active());
}

TEST(SteamLoader, MissingLibraryOrFunctionFailsLikeNoSteamClient) {
    struct Case {
        std::string path;
        std::string reason_part;
    };
    const std::vector<Case> cases = {
        {"/nonexistent/zl/libsteam_api.so", "No such file or directory"},
        {partial, "undefined symbol: SteamAPI_Shutdown"},
    };
    for (const auto& c : cases) {
        auto loaded = load_steam_library({c.path});
        ASSERT_FALSE(loaded) << c.path;
        // Only part of the text is compared, because the system's message also contains the path.
        EXPECT_NE(loaded.error().find(c.reason_part), std::string::npos) << loaded.error();

        SteamSessions sessions(source_of(c.path));
        auto client = init_steam_client(sessions);
        ASSERT_FALSE(client);
        const std::string text = client.error().text();
        // Whatever the loader reported has to reach the user in full, in the same form as a start
        // failure from the library itself.
        EXPECT_EQ(text, "Steam Error: Failed to initialize Steam: NoSteamClient(\"" +
                            loaded.error() + "\")");
    }
}

TEST(SteamLoader, LaterCandidatesAreTriedWhenOneIsMissing) {
    StandIn standin(whole);
    // The first path does not exist, so success shows that the loader went on to the second.
    auto loaded = load_steam_library({"/nonexistent/zl/libsteam_api.so", whole});
    ASSERT_TRUE(loaded) << loaded.error();
}

TEST(SteamLoader, DefaultCandidatesBesideTheExecutableThenTheSearchPath) {
    char buf[PATH_MAX];
    // readlink does not add a final zero byte, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    std::string exe(buf, static_cast<std::size_t>(n));
    auto candidates = default_steam_library_candidates();
    ASSERT_EQ(candidates.size(), 2u);
    // Cutting at the last slash leaves the program's folder: "/a/b/test" gives
    // "/a/b/libsteam_api.so".
    EXPECT_EQ(candidates[0], exe.substr(0, exe.rfind('/')) + "/libsteam_api.so");
    // A name without a slash makes dlopen go through the system's library search path.
    EXPECT_EQ(candidates[1], "libsteam_api.so");
}

#pragma once
// SimulatedSteam: a Steam client played from a fixture folder, for tests and for machines
// without Steam. It advances one step per manual_dispatch_run_frame (one callback pump), so
// runs are deterministic whatever the clock does, and keeps a log of the calls made.
//
// The fixture folder:
//   steam.json (optional)
//     {"init": {"result": 0, "message": "..."},   start result (0 = started) and message;
//                                                 a message of 1024 bytes or more is written
//                                                 without its NUL, as a faulty library might;
//               "message_bytes": [98, 255]}       the message as raw bytes instead (any bytes)
//      "call_log": "calls.log"}                   also append each logged call to this file
//   items/<id>.json, one per Workshop item (<id> in decimal), every member optional:
//     {"state": 0,                       starting state flags (1 subscribed, 4 installed,
//                                        8 needs update; other bits are passed through)
//      "subscribe": {"result": 1,        result code of the subscription (1 = success)
//                    "delay": 0,         pumps that pass before the result is queued
//                    "answer": true,     false: the result never comes
//                    "io_failure": false,
//                    "result_size": 12}, bytes of the result record (code, then the id)
//      "download": {"steps": [[done, total], ...],  progress reported, one step per pump
//                   "complete": true},   false: the item is never installed
//      "install": {"folder": "content/42",  the install folder, relative to the fixture
//                  "size": 0}}           folder unless absolute; size on disk
//   An item without a file answers its subscription with result 9 (FileNotFound) at the
//   next pump and is never installed.
//
// Steps: after a subscription result is queued the item counts as subscribed (when the code
// is 1). DownloadItem starts the download; each later pump moves to the next progress step,
// and the pump after the last step installs the item (installed set, needs-update cleared).
// Install information exists only for an installed item whose scenario names a folder.
//
// The call log holds one line per call except the pump's own calls (run frame, next
// callback, free callback, pipe, interface): "SteamAPI_InitFlat", "SteamAPI_ManualDispatch_Init",
// "SteamAPI_ISteamUGC_SubscribeItem <id>", "SteamAPI_ManualDispatch_GetAPICallResult
// <handle>", "SteamAPI_ISteamUGC_GetItemState <id>", "SteamAPI_ISteamUGC_DownloadItem <id>
// <0|1>", "SteamAPI_ISteamUGC_GetItemDownloadInfo <id>", "SteamAPI_ISteamUGC_GetItemInstallInfo
// <id>", "SteamAPI_Shutdown".
//
// Thread rules: every member may be called from any thread (one lock). Item state lasts for
// the object's life, across sessions, as a Steam client remembers its subscriptions.
// A scenario file that cannot be read as JSON is reported on standard error and the item
// treated as having no file.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/steam/steam_api.h"
#include "services/steam/steam_client.h"

namespace zellwyn_launcher::services::steam {

class SimulatedSteam final : public SteamApi {
  public:
    explicit SimulatedSteam(std::string fixture_dir);

    std::vector<std::string> call_log() const;
    // Pumps run so far (manual_dispatch_run_frame calls).
    std::uint64_t pumps() const;

    int init_flat(char* message) override;
    void manual_dispatch_init() override;
    HSteamPipe get_hsteam_pipe() override;
    void manual_dispatch_run_frame(HSteamPipe pipe) override;
    bool manual_dispatch_get_next_callback(HSteamPipe pipe, CallbackMsg* msg) override;
    bool manual_dispatch_get_api_call_result(HSteamPipe pipe, SteamApiCall call, void* result,
                                             int size, int callback_expected,
                                             bool* failed) override;
    void manual_dispatch_free_last_callback(HSteamPipe pipe) override;
    UgcInterface steam_ugc() override;
    SteamApiCall ugc_subscribe_item(UgcInterface ugc, PublishedFileId id) override;
    std::uint32_t ugc_get_item_state(UgcInterface ugc, PublishedFileId id) override;
    bool ugc_download_item(UgcInterface ugc, PublishedFileId id, bool high_priority) override;
    bool ugc_get_item_download_info(UgcInterface ugc, PublishedFileId id, std::uint64_t* downloaded,
                                    std::uint64_t* total) override;
    bool ugc_get_item_install_info(UgcInterface ugc, PublishedFileId id,
                                   std::uint64_t* size_on_disk, char* folder,
                                   std::uint32_t folder_size, std::uint32_t* time_stamp) override;
    void shutdown() override;

  private:
    struct Item {
        std::uint32_t state = 0;
        // subscription
        bool has_file = false;
        std::int32_t subscribe_result = 9;
        std::uint64_t subscribe_delay = 0;
        bool subscribe_answers = true;
        bool subscribe_io_failure = false;
        std::uint32_t result_size = 12;
        // download
        std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
        bool download_completes = true;
        bool downloading = false;
        std::int64_t cursor = -1;
        // install
        std::optional<std::string> folder;
        std::uint64_t size_on_disk = 0;
    };
    struct PendingCall {
        SteamApiCall call;
        PublishedFileId id;
        std::uint64_t remaining;
    };
    struct Completed {
        std::vector<std::uint8_t> record;
        bool io_failure;
    };

    Item& item(PublishedFileId id);  // loads the scenario on first use
    void log(std::string line);

    mutable std::mutex mutex_;
    std::string dir_;
    std::optional<std::string> log_file_;
    std::vector<std::string> log_;
    std::map<PublishedFileId, Item> items_;
    std::vector<PendingCall> pending_;
    std::map<SteamApiCall, Completed> completed_;
    std::deque<ApiCallCompleted> queue_;
    std::optional<ApiCallCompleted> current_;
    SteamApiCall next_call_ = 0x1000000000000001ULL;
    std::uint64_t pumps_ = 0;
    int ugc_tag_ = 0;  // the address handed out as the Workshop interface
};

// A session source that hands out one SimulatedSteam of `fixture_dir` (made now).
SteamApiSource simulated_steam_source(const std::string& fixture_dir);

// The source of the process's sessions: the simulated Steam of `fixture_dir` when one is
// given (the test build and the harness), else the Steam client library.
SteamApiSource steam_source_for(const std::string& fixture_dir);

}  // namespace zellwyn_launcher::services::steam

#pragma once
// SteamApi: the calls the launcher makes into the Steam client library, one virtual
// function per flat function of the library, with the library's own argument order and
// plain C types. Two implementations: the run-time loaded library (steam/loader.h) and the
// simulated Steam of a fixture folder (steam/simulated_steam.h).
//
// Thread rules: an implementation may be called from any thread; the session code
// (steam/steam_client.h) serialises the callback pump. Buffers passed in are owned by the
// caller and sized as the comment of each call says.

#include <cstddef>
#include <cstdint>

namespace zellwyn_launcher::services::steam {

using HSteamPipe = std::int32_t;
using HSteamUser = std::int32_t;
using SteamApiCall = std::uint64_t;     // handle of an asynchronous call
using PublishedFileId = std::uint64_t;  // a Workshop item id
using UgcInterface = void*;             // the Workshop interface object of the library

// The App ID the launcher presents itself as (the game), and its decimal text.
inline constexpr std::uint32_t app_id = 107410;
inline constexpr const char* app_id_text = "107410";

// Result of init_flat.
inline constexpr int init_ok = 0;
inline constexpr int init_failed_generic = 1;
inline constexpr int init_version_mismatch = 3;
inline constexpr std::size_t init_message_size = 1024;

// Item state flags of ugc_get_item_state (only the low six bits carry meaning).
inline constexpr std::uint32_t item_state_subscribed = 1;
inline constexpr std::uint32_t item_state_installed = 4;
inline constexpr std::uint32_t item_state_needs_update = 8;
inline constexpr std::uint32_t item_state_mask = 0x3F;

inline constexpr std::size_t install_folder_size = 4096;

// One queued callback message.
struct CallbackMsg {
    HSteamUser user = 0;
    std::int32_t callback = 0;      // callback id
    std::uint8_t* param = nullptr;  // the callback's record, valid until free_last_callback
    std::int32_t param_size = 0;    // bytes at param
};

// Callback id of "an asynchronous call has finished"; its record is ApiCallCompleted.
inline constexpr std::int32_t api_call_completed_id = 703;
struct ApiCallCompleted {
    SteamApiCall call = 0;
    std::int32_t callback = 0;     // callback id of the call's result record
    std::uint32_t param_size = 0;  // size of the result record
};

// The result record of a subscription begins with a 32-bit result code (1 = success).

class SteamApi {
  public:
    virtual ~SteamApi() = default;

    // message: a zeroed buffer of init_message_size bytes; on failure it holds a
    // NUL-terminated text. Answers init_ok or a failure code.
    virtual int init_flat(char* message) = 0;
    virtual void manual_dispatch_init() = 0;
    virtual HSteamPipe get_hsteam_pipe() = 0;
    virtual void manual_dispatch_run_frame(HSteamPipe pipe) = 0;
    virtual bool manual_dispatch_get_next_callback(HSteamPipe pipe, CallbackMsg* msg) = 0;
    // result: a buffer of `size` bytes for the record of `call`; failed: set when the call
    // failed on I/O. True when the record was written.
    virtual bool manual_dispatch_get_api_call_result(HSteamPipe pipe, SteamApiCall call,
                                                     void* result, int size, int callback_expected,
                                                     bool* failed) = 0;
    virtual void manual_dispatch_free_last_callback(HSteamPipe pipe) = 0;
    virtual UgcInterface steam_ugc() = 0;
    virtual SteamApiCall ugc_subscribe_item(UgcInterface ugc, PublishedFileId id) = 0;
    virtual std::uint32_t ugc_get_item_state(UgcInterface ugc, PublishedFileId id) = 0;
    virtual bool ugc_download_item(UgcInterface ugc, PublishedFileId id, bool high_priority) = 0;
    virtual bool ugc_get_item_download_info(UgcInterface ugc, PublishedFileId id,
                                            std::uint64_t* downloaded, std::uint64_t* total) = 0;
    // folder: a zeroed buffer of folder_size bytes. False when the item is not installed.
    virtual bool ugc_get_item_install_info(UgcInterface ugc, PublishedFileId id,
                                           std::uint64_t* size_on_disk, char* folder,
                                           std::uint32_t folder_size,
                                           std::uint32_t* time_stamp) = 0;
    virtual void shutdown() = 0;
};

}  // namespace zellwyn_launcher::services::steam

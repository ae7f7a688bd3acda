/*
 * Loads the Steam library at run time and presents its C functions through the SteamApi interface.
 * The candidate paths are tried in order; the first one that opens is wrapped in an object that
 * looks up every needed function by name, and only a fully bound object is handed out. After that
 * each interface call goes straight through a stored function pointer. When nothing can be loaded
 * or a function is missing, the caller gets a text with the reason instead of an object.
 */
#include "services/steam/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace zellwyn_launcher::services::steam {

namespace {

extern "C" {
using InitFlatFn = int (*)(char*);
using VoidFn = void (*)();
using GetPipeFn = HSteamPipe (*)();
using PipeFn = void (*)(HSteamPipe);
using GetNextCallbackFn = bool (*)(HSteamPipe, CallbackMsg*);
using GetApiCallResultFn = bool (*)(HSteamPipe, SteamApiCall, void*, int, int, bool*);
using SteamUgcFn = void* (*)();
using SubscribeItemFn = SteamApiCall (*)(void*, PublishedFileId);
using GetItemStateFn = std::uint32_t (*)(void*, PublishedFileId);
using DownloadItemFn = bool (*)(void*, PublishedFileId, bool);
using GetItemDownloadInfoFn = bool (*)(void*, PublishedFileId, std::uint64_t*, std::uint64_t*);
using GetItemInstallInfoFn = bool (*)(void*, PublishedFileId, std::uint64_t*, char*, std::uint32_t,
                                      std::uint32_t*);
}

// Forwards each interface call to the loaded library without checking the pointer first. An
// instance must therefore not be used until bind_all has returned true.
class LoadedSteamApi final : public SteamApi {
  public:
    // Takes the dlopen handle but never closes it: there is no destructor for that, and
    // load_steam_library decides whether the library stays loaded.
    explicit LoadedSteamApi(void* handle) : handle_(handle) {}

    // The function named `name`, or false with dlerror's reason.
    template <class F>
    bool bind(F& out, const char* name, std::string& reason) {
        // Clears an error left by an earlier call, so that the text read after a failed lookup
        // belongs to this one.
        dlerror();
        void* sym = dlsym(handle_, name);
        if (!sym) {
            // dlerror may return null here, since a symbol can exist with a null address. That
            // counts as missing too, and the reason is then put together from the name.
            const char* why = dlerror();
            reason = why ? why : std::string("undefined symbol: ") + name;
            return false;
        }
        // dlsym yields a bare address and checks no signature. The alias behind F must match the
        // library's real function, or calls through it are undefined behaviour.
        out = reinterpret_cast<F>(sym);
        return true;
    }

    // Stops at the first name that is not found, so the reason names that function and the
    // pointers after it stay null. The names are matched exactly, version suffix included: a
    // library without SteamAPI_SteamUGC_v021 is refused even if it exports another version.
    bool bind_all(std::string& reason) {
        return bind(init_flat_, "SteamAPI_InitFlat", reason) &&
               bind(dispatch_init_, "SteamAPI_ManualDispatch_Init", reason) &&
               bind(get_pipe_, "SteamAPI_GetHSteamPipe", reason) &&
               bind(run_frame_, "SteamAPI_ManualDispatch_RunFrame", reason) &&
               bind(get_next_callback_, "SteamAPI_ManualDispatch_GetNextCallback", reason) &&
               bind(get_api_call_result_, "SteamAPI_ManualDispatch_GetAPICallResult", reason) &&
               bind(free_last_callback_, "SteamAPI_ManualDispatch_FreeLastCallback", reason) &&
               bind(steam_ugc_, "SteamAPI_SteamUGC_v021", reason) &&
               bind(subscribe_item_, "SteamAPI_ISteamUGC_SubscribeItem", reason) &&
               bind(get_item_state_, "SteamAPI_ISteamUGC_GetItemState", reason) &&
               bind(download_item_, "SteamAPI_ISteamUGC_DownloadItem", reason) &&
               bind(get_item_download_info_, "SteamAPI_ISteamUGC_GetItemDownloadInfo", reason) &&
               bind(get_item_install_info_, "SteamAPI_ISteamUGC_GetItemInstallInfo", reason) &&
               bind(shutdown_, "SteamAPI_Shutdown", reason);
    }

    // No length goes along with the buffer, so the caller must supply one as large as the library
    // may fill.
    int init_flat(char* message) override { return init_flat_(message); }
    void manual_dispatch_init() override { dispatch_init_(); }
    HSteamPipe get_hsteam_pipe() override { return get_pipe_(); }
    void manual_dispatch_run_frame(HSteamPipe pipe) override { run_frame_(pipe); }
    bool manual_dispatch_get_next_callback(HSteamPipe pipe, CallbackMsg* msg) override {
        return get_next_callback_(pipe, msg);
    }
    bool manual_dispatch_get_api_call_result(HSteamPipe pipe, SteamApiCall call, void* result,
                                             int size, int callback_expected,
                                             bool* failed) override {
        return get_api_call_result_(pipe, call, result, size, callback_expected, failed);
    }
    void manual_dispatch_free_last_callback(HSteamPipe pipe) override { free_last_callback_(pipe); }
    UgcInterface steam_ugc() override { return steam_ugc_(); }
    SteamApiCall ugc_subscribe_item(UgcInterface ugc, PublishedFileId id) override {
        return subscribe_item_(ugc, id);
    }
    std::uint32_t ugc_get_item_state(UgcInterface ugc, PublishedFileId id) override {
        return get_item_state_(ugc, id);
    }
    bool ugc_download_item(UgcInterface ugc, PublishedFileId id, bool high_priority) override {
        return download_item_(ugc, id, high_priority);
    }
    bool ugc_get_item_download_info(UgcInterface ugc, PublishedFileId id, std::uint64_t* downloaded,
                                    std::uint64_t* total) override {
        return get_item_download_info_(ugc, id, downloaded, total);
    }
    bool ugc_get_item_install_info(UgcInterface ugc, PublishedFileId id,
                                   std::uint64_t* size_on_disk, char* folder,
                                   std::uint32_t folder_size, std::uint32_t* time_stamp) override {
        return get_item_install_info_(ugc, id, size_on_disk, folder, folder_size, time_stamp);
    }
    void shutdown() override { shutdown_(); }

  private:
    void* handle_;
    // Null until bind_all fills them; each type must fit the function looked up for it.
    InitFlatFn init_flat_ = nullptr;
    VoidFn dispatch_init_ = nullptr;
    GetPipeFn get_pipe_ = nullptr;
    PipeFn run_frame_ = nullptr;
    GetNextCallbackFn get_next_callback_ = nullptr;
    GetApiCallResultFn get_api_call_result_ = nullptr;
    PipeFn free_last_callback_ = nullptr;
    SteamUgcFn steam_ugc_ = nullptr;
    SubscribeItemFn subscribe_item_ = nullptr;
    GetItemStateFn get_item_state_ = nullptr;
    DownloadItemFn download_item_ = nullptr;
    GetItemDownloadInfoFn get_item_download_info_ = nullptr;
    GetItemInstallInfoFn get_item_install_info_ = nullptr;
    VoidFn shutdown_ = nullptr;
};

// The folder of the running program without a trailing slash, or an empty text when the link
// cannot be read. For /opt/app/launcher it gives /opt/app.
std::string executable_folder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length has to come from its return value.
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// The copy beside the program comes first and so wins over one found by name. The bare name is the
// fallback, which dlopen looks up on its library search path if it holds no slash.
std::vector<std::string> default_steam_library_candidates() {
    std::vector<std::string> out;
    std::string folder = executable_folder();
    if (!folder.empty()) out.push_back(folder + "/" + steam_library_name);
    out.emplace_back(steam_library_name);
    return out;
}

BasicResult<std::shared_ptr<SteamApi>, std::string> load_steam_library(
    const std::vector<std::string>& candidates) {
    // This text is returned as it is only for an empty list; each failed candidate overwrites it,
    // so the last failure is the one reported.
    std::string reason = std::string(steam_library_name) + ": no candidate to load";
    for (const auto& candidate : candidates) {
        dlerror();
        // RTLD_NOW makes unresolved functions fail here, where the next candidate can still be
        // tried, rather than at a later call. RTLD_LOCAL keeps the library's symbols from
        // resolving references in libraries loaded afterwards.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            reason = why ? why : candidate + ": cannot open shared object file";
            continue;
        }
        auto api = std::make_shared<LoadedSteamApi>(handle);
        // A library that opens but lacks a function ends the search; later candidates are not
        // tried. Closing the handle is fine while the wrapper still exists, because it is dropped
        // on return without touching the handle.
        if (!api->bind_all(reason)) {
            ::dlclose(handle);
            return make_err(reason);
        }
        // Not closed again: the library runs threads of its own once started.
        return std::shared_ptr<SteamApi>(std::move(api));
    }
    return make_err(reason);
}

}  // namespace zellwyn_launcher::services::steam

// A stand-in for the Steam client library: exports the functions the launcher binds, logs
// every argument it gets, and answers fixed values, so the loader can be tested without
// Steam. Built twice: whole, and without SteamAPI_Shutdown (ZL_STANDIN_WITHOUT_SHUTDOWN).

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Each log_line call appends here. zl_standin_log hands out this string's own buffer, so a caller
// must copy the text before the next logged call or reset, either of which may move or change it.
std::string g_log;
int g_init_result = 0;
std::string g_init_message;
// Set by SubscribeItem and cleared by the next GetNextCallback. It is a flag and not a queue: two
// subscriptions before a pump yield one completion.
bool g_pending_completion = false;
std::uint64_t g_last_call = 0;

struct Completion {
    std::uint64_t call;
    std::int32_t callback;
    std::uint32_t size;
};
// Lives outside GetNextCallback because msg->param points at it after that function has returned.
// The next completion overwrites it.
Completion g_completion;

struct Msg {
    std::int32_t user;
    std::int32_t callback;
    std::uint8_t* param;
    std::int32_t size;
};

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
    // vsnprintf cuts a longer line to 511 characters plus the terminator, so an oversized argument
    // shortens the log line and does not overrun the buffer.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_log += buf;
    g_log += '\n';
}

// Tells the log whether the caller cleared its buffer. It has to run before the function writes
// its answer there; a length of zero counts as zeroed.
bool all_zero(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* zl_standin_log() {
    return g_log.c_str();
}
__attribute__((visibility("default"))) void zl_standin_reset(int init_result, const char* message) {
    g_log.clear();
    g_init_result = init_result;
    g_init_message = message ? message : "";
    // g_last_call may stay as it was: GetNextCallback reads it only while this flag is set, and
    // SubscribeItem stores a new value before setting the flag.
    g_pending_completion = false;
}

__attribute__((visibility("default"))) int SteamAPI_InitFlat(char* message) {
    // Reads 1024 bytes, so the caller's buffer must be at least that long even when the start
    // succeeds.
    log_line("InitFlat zeroed=%d", all_zero(message, 1024) ? 1 : 0);
    if (g_init_result != 0) std::snprintf(message, 1024, "%s", g_init_message.c_str());
    return g_init_result;
}
__attribute__((visibility("default"))) void SteamAPI_ManualDispatch_Init() {
    log_line("ManualDispatch_Init");
}
__attribute__((visibility("default"))) std::int32_t SteamAPI_GetHSteamPipe() {
    return 0x7abc;
}
__attribute__((visibility("default"))) void SteamAPI_ManualDispatch_RunFrame(std::int32_t pipe) {
    log_line("RunFrame pipe=%d", pipe);
}
__attribute__((visibility("default"))) bool SteamAPI_ManualDispatch_GetNextCallback(
    std::int32_t pipe, Msg* msg) {
    // Returns before logging, so the log shows only those polls that delivered something.
    if (!g_pending_completion) return false;
    g_pending_completion = false;
    log_line("GetNextCallback pipe=%d", pipe);
    g_completion = Completion{g_last_call, 1313, 12};
    msg->user = 1;
    msg->callback = 703;
    msg->param = reinterpret_cast<std::uint8_t*>(&g_completion);
    msg->size = sizeof g_completion;
    return true;
}
__attribute__((visibility("default"))) bool SteamAPI_ManualDispatch_GetAPICallResult(
    std::int32_t pipe, std::uint64_t call, void* result, int size, int expected, bool* failed) {
    log_line("GetAPICallResult pipe=%d call=%" PRIu64 " size=%d expected=%d zeroed=%d", pipe, call,
             size, expected,
             all_zero(static_cast<const char*>(result), static_cast<std::size_t>(size)) ? 1 : 0);
    std::int32_t ok = 1;
    // Writes the first four bytes whatever size says; the rest of the record keeps what the caller
    // put there.
    std::memcpy(result, &ok, 4);
    *failed = false;
    return true;
}
__attribute__((visibility("default"))) void SteamAPI_ManualDispatch_FreeLastCallback(
    std::int32_t pipe) {
    log_line("FreeLastCallback pipe=%d", pipe);
}
__attribute__((visibility("default"))) void* SteamAPI_SteamUGC_v021() {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5eed0));
}
__attribute__((visibility("default"))) std::uint64_t SteamAPI_ISteamUGC_SubscribeItem(
    void* ugc, std::uint64_t id) {
    log_line("SubscribeItem ugc=%p id=%" PRIu64, ugc, id);
    // Fills all 64 bits, so a handle cut to 32 bits on its way back to GetAPICallResult shows up
    // in the log as another number.
    g_last_call = 0xfedcba9876543210ULL;
    g_pending_completion = true;
    return g_last_call;
}
__attribute__((visibility("default"))) std::uint32_t SteamAPI_ISteamUGC_GetItemState(
    void* ugc, std::uint64_t id) {
    log_line("GetItemState ugc=%p id=%" PRIu64, ugc, id);
    return 0xffffff05u;
}
__attribute__((visibility("default"))) bool SteamAPI_ISteamUGC_DownloadItem(void* ugc,
                                                                            std::uint64_t id,
                                                                            bool high) {
    log_line("DownloadItem ugc=%p id=%" PRIu64 " high=%d", ugc, id, high ? 1 : 0);
    return true;
}
__attribute__((visibility("default"))) bool SteamAPI_ISteamUGC_GetItemDownloadInfo(
    void* ugc, std::uint64_t id, std::uint64_t* downloaded, std::uint64_t* total) {
    // The answers below are 2^63 + 1 and 2^64 - 1. Both lie above the signed 64-bit range, so a
    // binding that reads them as signed gets negative numbers.
    log_line("GetItemDownloadInfo ugc=%p id=%" PRIu64, ugc, id);
    *downloaded = 9223372036854775809ULL;
    *total = 18446744073709551615ULL;
    return true;
}
__attribute__((visibility("default"))) bool SteamAPI_ISteamUGC_GetItemInstallInfo(
    void* ugc, std::uint64_t id, std::uint64_t* size, char* folder, std::uint32_t folder_size,
    std::uint32_t* stamp) {
    log_line("GetItemInstallInfo ugc=%p id=%" PRIu64 " folder_size=%u zeroed=%d", ugc, id,
             folder_size, all_zero(folder, folder_size) ? 1 : 0);
    std::snprintf(folder, folder_size, "/stand-in/items/%" PRIu64, id);
    *size = 9223372036854775813ULL;
    *stamp = 77;
    return true;
}
#ifndef ZL_STANDIN_WITHOUT_SHUTDOWN
__attribute__((visibility("default"))) void SteamAPI_Shutdown() {
    log_line("Shutdown");
}
#endif
}

/*
 * Plays the Steam calls from JSON scenarios, with time advancing only in
 * manual_dispatch_run_frame. Subscribing puts a call in pending_; a later pump moves its record to
 * completed_ and a notice to queue_, from which the caller takes the notice and then fetches the
 * record by its handle. Downloads move through their progress steps on the same pumps and end by
 * changing the item's state flags. One mutex guards this state; item() and log() do not take it
 * themselves, so their callers must already hold it.
 */
#include "services/steam/simulated_steam.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "json/json.h"
#include "platform/console.h"
#include "platform/file_io.h"

namespace zellwyn_launcher::services::steam {

namespace {

// Announced with a finished subscription as the id of its result record; the fetch here does not
// compare it.
constexpr std::int32_t sim_subscribe_callback = 1313;
constexpr HSteamPipe sim_pipe = 7;

// A file that cannot be read gives nullopt silently, since fixture files are optional; bad JSON
// also gives nullopt but is reported on standard error.
std::optional<json::Value> read_json(const std::string& path, bool& present) {
    auto text = platform::read_file_to_string(path);
    present = text.has_value();
    if (!text) return std::nullopt;
    auto v = json::parse_value(*text);
    if (!v) {
        platform::print_error_line("simulated Steam: " + path + ": " + v.error().message);
        return std::nullopt;
    }
    return std::move(*v);
}

// Passes null through, so lookups can be chained over absent sections: without "subscribe", each
// of its members falls back to its default.
const json::Value* member(const json::Value* v, std::string_view key) {
    return v ? v->find(key) : nullptr;
}

// Only an unsigned integer is taken; a negative number, a fraction or another type gives the
// fallback.
std::uint64_t as_u64(const json::Value* v, std::uint64_t fallback) {
    if (!v || !v->is_number()) return fallback;
    const auto& n = v->as_number();
    if (n.kind == json::Number::Kind::U64) return n.u;
    return fallback;
}

// Accepts both integer kinds, because result codes may be negative.
std::int64_t as_i64(const json::Value* v, std::int64_t fallback) {
    if (!v || !v->is_number()) return fallback;
    const auto& n = v->as_number();
    if (n.kind == json::Number::Kind::U64) return static_cast<std::int64_t>(n.u);
    if (n.kind == json::Number::Kind::I64) return n.i;
    return fallback;
}

bool as_bool(const json::Value* v, bool fallback) {
    return v && v->is_bool() ? v->as_bool() : fallback;
}

// Copies text into a buffer of `size` bytes, with its NUL only when it fits.
void copy_out(const std::string& text, char* out, std::size_t size) {
    // With size 1024, a text of 1023 bytes gets its NUL at index 1023, while one of 1024 or more
    // fills the buffer and has none.
    const std::size_t n = std::min(text.size(), size);
    std::memcpy(out, text.data(), n);
    if (n < size) out[n] = '\0';
}

}  // namespace

SimulatedSteam::SimulatedSteam(std::string fixture_dir) : dir_(std::move(fixture_dir)) {
    bool present = false;
    // Only the log file name is read here; the start result is read again at each init_flat.
    auto config = read_json(dir_ + "/steam.json", present);
    if (config) {
        const json::Value* f = config->find("call_log");
        if (f && f->is_string()) log_file_ = dir_ + "/" + f->as_string();
    }
}

std::vector<std::string> SimulatedSteam::call_log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::uint64_t SimulatedSteam::pumps() const {
    std::lock_guard lock(mutex_);
    return pumps_;
}

// The caller holds mutex_. The file is opened in append mode for each line, so a line is on disk
// when the call returns and earlier content stays. Writing comes before the move, which empties
// the string.
void SimulatedSteam::log(std::string line) {
    if (log_file_) {
        std::ofstream out(*log_file_, std::ios::app);
        out << line << '\n';
    }
    log_.push_back(std::move(line));
}

// The caller holds mutex_. The first use of an id reads its scenario and caches the outcome, even
// when there is no file, so later edits of the folder are not seen. Returned references stay valid
// because map nodes do not move and items_ is never erased from.
SimulatedSteam::Item& SimulatedSteam::item(PublishedFileId id) {
    auto it = items_.find(id);
    if (it != items_.end()) return it->second;
    Item item;
    bool present = false;
    auto scenario = read_json(dir_ + "/items/" + std::to_string(id) + ".json", present);
    if (scenario) {
        const json::Value* s = &*scenario;
        item.has_file = true;
        item.state = static_cast<std::uint32_t>(as_u64(member(s, "state"), 0));
        const json::Value* sub = member(s, "subscribe");
        // A scenario without a result code succeeds with 1; the 9 in Item's initialiser remains
        // only for ids that have no usable file.
        item.subscribe_result = static_cast<std::int32_t>(as_i64(member(sub, "result"), 1));
        item.subscribe_delay = as_u64(member(sub, "delay"), 0);
        item.subscribe_answers = as_bool(member(sub, "answer"), true);
        item.subscribe_io_failure = as_bool(member(sub, "io_failure"), false);
        item.result_size = static_cast<std::uint32_t>(as_u64(member(sub, "result_size"), 12));
        const json::Value* dl = member(s, "download");
        if (const json::Value* steps = member(dl, "steps"); steps && steps->is_array()) {
            for (const auto& step : steps->as_array()) {
                // Entries that are not a pair are skipped and so take no pump.
                if (!step.is_array() || step.as_array().size() != 2) continue;
                item.steps.emplace_back(as_u64(&step.as_array()[0], 0),
                                        as_u64(&step.as_array()[1], 0));
            }
        }
        item.download_completes = as_bool(member(dl, "complete"), true);
        const json::Value* inst = member(s, "install");
        if (const json::Value* f = member(inst, "folder"); f && f->is_string()) {
            const std::string& folder = f->as_string();
            // "content/42" becomes "<fixture>/content/42"; a path that starts with '/' is kept as
            // it is.
            item.folder = !folder.empty() && folder[0] == '/' ? folder : dir_ + "/" + folder;
        }
        item.size_on_disk = as_u64(member(inst, "size"), 0);
    }
    return items_.emplace(id, std::move(item)).first->second;
}

// Reads steam.json at each start, so a fixture can change the outcome between sessions. Without an
// "init" section the result is 0.
int SimulatedSteam::init_flat(char* message) {
    std::lock_guard lock(mutex_);
    log("SteamAPI_InitFlat");
    bool present = false;
    auto config = read_json(dir_ + "/steam.json", present);
    const json::Value* init = config ? config->find("init") : nullptr;
    const int result = static_cast<int>(as_i64(member(init, "result"), 0));
    std::string text;
    if (const json::Value* m = member(init, "message"); m && m->is_string()) text = m->as_string();
    // Raw bytes replace "message" when both are given, which allows text that a JSON string cannot
    // hold.
    if (const json::Value* b = member(init, "message_bytes"); b && b->is_array()) {
        text.clear();
        for (const auto& byte : b->as_array())
            text += static_cast<char>(as_u64(&byte, 0) & 0xFF);
    }
    // On success the caller's buffer is left untouched.
    if (result != 0) copy_out(text, message, init_message_size);
    return result;
}

void SimulatedSteam::manual_dispatch_init() {
    std::lock_guard lock(mutex_);
    log("SteamAPI_ManualDispatch_Init");
}

HSteamPipe SimulatedSteam::get_hsteam_pipe() {
    return sim_pipe;
}

// Answers due subscriptions first, then moves downloads. With a delay of 2, pumps one and two
// count down and the third queues the result.
void SimulatedSteam::manual_dispatch_run_frame(HSteamPipe) {
    std::lock_guard lock(mutex_);
    ++pumps_;
    // Subscriptions whose delay has passed are answered.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->remaining > 0) {
            --it->remaining;
            ++it;
            continue;
        }
        Item& it_item = item(it->id);
        // Bytes 0 to 3 hold the result code and bytes 4 to 11 the item id. The record starts at 12
        // bytes so both copies fit, whatever size the scenario asks for.
        std::vector<std::uint8_t> record(12, 0);
        std::memcpy(record.data(), &it_item.subscribe_result, 4);
        std::memcpy(record.data() + 4, &it->id, 8);
        // Cut or zero-padded only after filling: a size of 2 leaves less than a whole code, which
        // the client reports as an I/O failure.
        record.resize(it_item.result_size, 0);
        completed_[it->call] = Completed{record, it_item.subscribe_io_failure};
        queue_.push_back(ApiCallCompleted{it->call, sim_subscribe_callback, it_item.result_size});
        if (it_item.subscribe_result == 1 && !it_item.subscribe_io_failure)
            it_item.state |= item_state_subscribed;
        // erase yields the next element, so this path must not advance the iterator again.
        it = pending_.erase(it);
    }
    // Downloads move one step.
    for (auto& [id, it_item] : items_) {
        if (!it_item.downloading) continue;
        // The cursor starts at -1, so the first pump reaches step 0. With two steps, the third
        // pump makes it 2 and installs the item; with no steps, the first pump does.
        ++it_item.cursor;
        if (it_item.cursor >= static_cast<std::int64_t>(it_item.steps.size()) &&
            it_item.download_completes) {
            it_item.downloading = false;
            // A state of 9 (subscribed, needs update) becomes 13 here and 5 once needs-update is
            // cleared.
            it_item.state |= item_state_installed;
            it_item.state &= ~item_state_needs_update;
        }
    }
}

bool SimulatedSteam::manual_dispatch_get_next_callback(HSteamPipe, CallbackMsg* msg) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    // The notice is copied to current_ before it leaves the queue, because msg->param points into
    // it until the callback is freed or the next one is taken.
    current_ = queue_.front();
    queue_.pop_front();
    msg->user = 1;
    msg->callback = api_call_completed_id;
    msg->param = reinterpret_cast<std::uint8_t*>(&*current_);
    msg->param_size = static_cast<std::int32_t>(sizeof(ApiCallCompleted));
    return true;
}

bool SimulatedSteam::manual_dispatch_get_api_call_result(HSteamPipe, SteamApiCall call,
                                                         void* result, int size, int,
                                                         bool* failed) {
    std::lock_guard lock(mutex_);
    log("SteamAPI_ManualDispatch_GetAPICallResult " + std::to_string(call));
    auto it = completed_.find(call);
    if (it == completed_.end()) return false;
    // A negative size counts as 0; cast directly it would become a huge length.
    const std::size_t n =
        std::min(it->second.record.size(), static_cast<std::size_t>(std::max(size, 0)));
    std::memcpy(result, it->second.record.data(), n);
    *failed = it->second.io_failure;
    // A result can be fetched once; a second fetch with the same handle answers false.
    completed_.erase(it);
    return true;
}

void SimulatedSteam::manual_dispatch_free_last_callback(HSteamPipe) {
    std::lock_guard lock(mutex_);
    current_.reset();
}

UgcInterface SimulatedSteam::steam_ugc() {
    return &ugc_tag_;
}

// A handle is returned even when the scenario never answers; such a call simply never enters
// pending_.
SteamApiCall SimulatedSteam::ugc_subscribe_item(UgcInterface, PublishedFileId id) {
    std::lock_guard lock(mutex_);
    log("SteamAPI_ISteamUGC_SubscribeItem " + std::to_string(id));
    Item& it = item(id);
    const SteamApiCall call = next_call_++;
    if (it.subscribe_answers)
        pending_.push_back(PendingCall{call, id, it.has_file ? it.subscribe_delay : 0});
    return call;
}

std::uint32_t SimulatedSteam::ugc_get_item_state(UgcInterface, PublishedFileId id) {
    std::lock_guard lock(mutex_);
    log("SteamAPI_ISteamUGC_GetItemState " + std::to_string(id));
    return item(id).state;
}

bool SimulatedSteam::ugc_download_item(UgcInterface, PublishedFileId id, bool high_priority) {
    std::lock_guard lock(mutex_);
    log("SteamAPI_ISteamUGC_DownloadItem " + std::to_string(id) + (high_priority ? " 1" : " 0"));
    Item& it = item(id);
    if (!it.has_file) return false;
    it.downloading = true;
    // Asking again during a download restarts its progress from the first step.
    it.cursor = -1;
    return true;
}

bool SimulatedSteam::ugc_get_item_download_info(UgcInterface, PublishedFileId id,
                                                std::uint64_t* downloaded, std::uint64_t* total) {
    std::lock_guard lock(mutex_);
    log("SteamAPI_ISteamUGC_GetItemDownloadInfo " + std::to_string(id));
    Item& it = item(id);
    // False before the first pump after the request and after the last step, also when the
    // scenario never completes.
    if (!it.downloading || it.cursor < 0 || it.cursor >= static_cast<std::int64_t>(it.steps.size()))
        return false;
    *downloaded = it.steps[static_cast<std::size_t>(it.cursor)].first;
    *total = it.steps[static_cast<std::size_t>(it.cursor)].second;
    return true;
}

bool SimulatedSteam::ugc_get_item_install_info(UgcInterface, PublishedFileId id,
                                               std::uint64_t* size_on_disk, char* folder,
                                               std::uint32_t folder_size,
                                               std::uint32_t* time_stamp) {
    std::lock_guard lock(mutex_);
    log("SteamAPI_ISteamUGC_GetItemInstallInfo " + std::to_string(id));
    Item& it = item(id);
    if (!(it.state & item_state_installed) || !it.folder) return false;
    copy_out(*it.folder, folder, folder_size);
    *size_on_disk = it.size_on_disk;
    *time_stamp = 0;
    return true;
}

void SimulatedSteam::shutdown() {
    std::lock_guard lock(mutex_);
    log("SteamAPI_Shutdown");
    // Results that nobody fetched go with the session.
    pending_.clear();
    // items_ and next_call_ are kept, so subscriptions outlive the session and handles are not
    // reused by the next one.
    completed_.clear();
    queue_.clear();
    current_.reset();
}

// The lambda shares one object among all sessions it starts, which is what carries item state from
// one to the next.
SteamApiSource simulated_steam_source(const std::string& fixture_dir) {
    auto sim = std::make_shared<SimulatedSteam>(fixture_dir);
    return [sim] { return BasicResult<std::shared_ptr<SteamApi>, std::string>(sim); };
}

SteamApiSource steam_source_for(const std::string& fixture_dir) {
    return fixture_dir.empty() ? steam_library_source() : simulated_steam_source(fixture_dir);
}

}  // namespace zellwyn_launcher::services::steam

/*
 * Turns progress figures into the compact JSON texts that go out as event payloads. Each builder
 * fills a fresh object and serializes it, keeping no state between calls, so concurrent callers
 * need no lock. The two "sync-phase" builders share one helper for their common fields, and the
 * Workshop progress builder derives its percentage from the byte counts it is given.
 */
#include "services/event_payloads/progress_events.h"

#include "json/json.h"

namespace zellwyn_launcher::services {

using json::Value;

namespace {

// The fields every "sync-phase" payload starts with, in their order.
Value::Object phase_fields(std::string_view phase, std::string_view message, std::uint64_t current,
                           std::uint64_t total) {
    Value::Object o;
    o.emplace("phase", Value(phase));
    o.emplace("message", Value(message));
    o.emplace("current", Value(current));
    o.emplace("total", Value(total));
    return o;
}

}  // namespace

std::string sync_phase_payload(std::string_view phase, std::string_view message,
                               std::uint64_t current, std::uint64_t total) {
    return json::to_compact(Value(phase_fields(phase, message, current, total)));
}

std::string workshop_sync_phase_payload(std::string_view phase, std::string_view message,
                                        std::uint64_t current, std::uint64_t total,
                                        std::string_view workshop_id,
                                        std::string_view workshop_name) {
    // Starts from the shared four fields so that both forms of the event stay alike for a listener
    // that reads only those.
    Value::Object o = phase_fields(phase, message, current, total);
    o.emplace("workshopId", Value(workshop_id));
    o.emplace("workshopName", Value(workshop_name));
    return json::to_compact(Value(std::move(o)));
}

std::string download_progress_payload(const FileProgress& p) {
    Value::Object o;
    // The phase is fixed here, unlike in "sync-phase", where the caller chooses it.
    o.emplace("phase", Value("downloading"));
    o.emplace("total", Value(p.total));
    o.emplace("current", Value(p.current));
    o.emplace("filename", Value(p.filename));
    o.emplace("fileProgress", Value(p.file_progress));
    o.emplace("fileSize", Value(p.file_size));
    o.emplace("filesCompleted", Value(p.files_completed));
    o.emplace("filesTotal", Value(p.files_total));
    return json::to_compact(Value(std::move(o)));
}

std::uint32_t workshop_percent(std::uint64_t bytes_downloaded, std::uint64_t bytes_total) {
    // Without this return a total of 0 would be a division by zero below.
    if (bytes_total == 0) return 0;
    // downloaded / total x 100 without overflow; downloaded may exceed total.
    __extension__ typedef unsigned __int128 wide;
    // The cast comes before the multiplication, because a 64-bit product could wrap. Division cuts
    // off the fraction: 2 of 3 bytes gives 200 / 3 = 66.
    wide pct = static_cast<wide>(bytes_downloaded) * 100 / bytes_total;
    // A plain cast would wrap: 42949673 bytes of a total of 1 gives 4294967300, which is returned
    // as 4294967295.
    return pct > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(pct);
}

std::string workshop_progress_payload(std::string_view workshop_id, std::string_view name,
                                      std::uint64_t bytes_downloaded, std::uint64_t bytes_total,
                                      std::uint64_t current_mod, std::uint64_t total_mods) {
    Value::Object o;
    o.emplace("workshopId", Value(workshop_id));
    o.emplace("name", Value(name));
    o.emplace("bytesDownloaded", Value(bytes_downloaded));
    o.emplace("bytesTotal", Value(bytes_total));
    // Computed from the same two counts sent above, so the percentage always agrees with them.
    o.emplace("percent",
              Value(static_cast<std::uint64_t>(workshop_percent(bytes_downloaded, bytes_total))));
    o.emplace("currentMod", Value(current_mod));
    o.emplace("totalMods", Value(total_mods));
    return json::to_compact(Value(std::move(o)));
}

}  // namespace zellwyn_launcher::services

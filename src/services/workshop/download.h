#pragma once
// The Workshop download service: brings a list of Workshop items into the mod folder, one
// after the other in list order. Per item: skipped when the tracking file shows it present;
// else subscribed (when Steam has it unsubscribed), downloaded (when Steam has it not
// installed), its game files copied into `<mod folder>/addons` and recorded in the tracking
// file, which is saved after every item. Progress goes out as "sync-phase" events (phase
// "workshop", six keys) and "workshop-download-progress" events; lines go to standard output.
//
// Waits: Steam is pumped, then looked at, every 500 ms of `clock` time; a subscription or a
// download that has not finished once more than 600 whole seconds passed on `clock` ends the
// run.
//
// Thread rules: a coroutine for the runtime (it uses the blocking pool for file work).
// `clock` must outlive the call; the other arguments are copied. The SteamClient is a holder
// of the caller's session, given up when the run ends: a caller that moves its own in has
// released it then.
// Errors (LauncherError::Steam unless noted), each ending the run at once; items finished
// before stay installed and recorded:
// - "Invalid workshop ID: <id text>"
// - "Subscribe failed for <id>: <name>"
// - "Steam callback channel closed"
// - "Steam operation timed out"
// - "Download timed out for workshop item <id> (<name>)"
// - those of install_workshop_item and save_workshop_tracking.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.h"
#include "records/workshop.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "services/event_payloads/event_sink.h"
#include "services/steam/steam_client.h"

namespace zellwyn_launcher::services::workshop {

inline constexpr std::chrono::milliseconds workshop_poll_interval{500};
inline constexpr std::chrono::seconds workshop_wait_limit{600};

// The start of the error of a download that could not start Steam; Steam's own error text
// follows it.
inline constexpr std::string_view steam_needed_for_downloads =
    "Steam must be running to download workshop mods. Error: ";

// An item id text as a number: an optional '+' and one or more ASCII digits, at most
// 18446744073709551615 (leading zeros allowed).
std::optional<std::uint64_t> parse_workshop_id(std::string_view text);

// `items`: only `id` and `name` are used. An empty list answers success at once without
// touching Steam, the disk or the events. The id text is the tracking key and the
// `workshopId` of the "sync-phase" events; its number is what Steam is asked about and what
// the progress events and lines show.
runtime::Task<Result<void>> download_workshop_items(EventSink events, steam::SteamClient client,
                                                    std::vector<records::WorkshopModInfo> items,
                                                    std::string mod_folder, runtime::Clock& clock);

}  // namespace zellwyn_launcher::services::workshop

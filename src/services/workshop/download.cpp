/*
 * Brings a list of workshop items into a mod folder, one after another. Each item is looked up in
 * the tracking data and, if missing, subscribed to, downloaded by Steam, copied into the folder
 * and recorded. Steam's answers are polled: each turn runs the callbacks, looks at the outcome,
 * checks the time limit and sleeps on the given clock. The first failure ends the run, but items
 * finished before it stay recorded, as the tracking file is updated after each one.
 */
#include "services/workshop/download.h"

#include "platform/console.h"
#include "runtime/blocking.h"
#include "services/event_payloads/progress_events.h"
#include "services/workshop/install.h"
#include "services/workshop/tracking.h"
#include "text/quote.h"

namespace zellwyn_launcher::services::workshop {

namespace {

using platform::print_line;

// More than the limit in whole seconds (601 or more for 600).
bool waited_too_long(runtime::Clock& clock, runtime::Clock::time_point since) {
    // The cast drops fractions, so 600.9 seconds count as 600 and are still within a limit of 600.
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - since) >
           workshop_wait_limit;
}

// The result is a set of bits, so callers test single flags with `&` and do not compare the whole
// value.
std::uint32_t item_state(const steam::SteamClient& client, std::uint64_t id) {
    return client.api().ugc_get_item_state(client.ugc(), id) & steam::item_state_mask;
}

void emit_phase(const EventSink& events, std::string_view message, std::uint64_t current,
                std::uint64_t total, const records::WorkshopModInfo& item) {
    emit_event(
        events, sync_phase_event,
        workshop_sync_phase_payload("workshop", message, current, total, item.id, item.name));
}

}  // namespace

// Accepts one leading '+' and then decimal digits only: "+42" gives 42 and "007" gives 7, while
// "", "+", "++5" and "-1" give nullopt.
std::optional<std::uint64_t> parse_workshop_id(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. For
        // 18446744073709551616 the last step has value 1844674407370955161 and digit 6; the bound
        // is 1844674407370955160, so it is refused. With a last digit of 5 the bound equals the
        // value, and the largest 64-bit number passes.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Everything but the clock is taken by value, so it lives in the coroutine's frame across the
// waits; the clock must outlive the task.
runtime::Task<Result<void>> download_workshop_items(EventSink events, steam::SteamClient client,
                                                    std::vector<records::WorkshopModInfo> items,
                                                    std::string mod_folder, runtime::Clock& clock) {
    if (items.empty()) co_return Result<void>{};
    const std::uint64_t n = items.size();

    auto load = [mod_folder] { return load_workshop_tracking(mod_folder); };
    // Loaded once and then kept up to date in memory, so the lookups below do not read the
    // tracking file again for each item.
    records::WorkshopTracking tracking = co_await runtime::run_blocking(std::move(load));
    print_line(">>> [Workshop] Starting download of " + std::to_string(n) + " workshop mods to " +
               text::debug_quote(mod_folder));

    for (std::uint64_t i = 0; i < n; ++i) {
        const records::WorkshopModInfo& item = items[i];
        const auto parsed = parse_workshop_id(item.id);
        if (!parsed) co_return fail(LauncherError::steam("Invalid workshop ID: " + item.id));
        const std::uint64_t id = *parsed;
        const std::string id_number = std::to_string(id);

        // Phase events count finished items: for the second of three, this one and "Copying"
        // report 1 of 3, "Installed" reports 2 of 3.
        emit_phase(events, "Processing workshop mod: " + item.name, i, n, item);

        // Looked up by the ID text as given, which is also the key used when saving; the parsed
        // number serves the Steam calls.
        if (is_workshop_mod_present(tracking, item.id, mod_folder)) {
            print_line("   [Workshop] Mod " + item.name + " already installed (tracked), skipping");
            emit_phase(events, "Already installed: " + item.name, i + 1, n, item);
            continue;
        }

        if (!(item_state(client, id) & steam::item_state_subscribed)) {
            print_line("   [Workshop] Subscribing to " + item.name + " (ID: " + id_number + ")");
            steam::SubscribeReceiver receiver = steam::subscribe_workshop_item(client, id);
            const runtime::Clock::time_point started = clock.now();
            for (;;) {
                // The subscription's result is delivered through Steam's callbacks, so without
                // this call the receiver would stay empty until the timeout.
                steam::steam_run_callbacks(client);
                std::optional<Result<void>> outcome;
                const auto status = receiver.try_receive(outcome);
                if (status == steam::SubscribeReceiver::Status::Ready) {
                    // Ready only means that an answer came. The answer may itself be an error,
                    // which is passed on unchanged.
                    if (!*outcome) co_return fail(std::move(*outcome).error());
                    break;
                }
                if (status == steam::SubscribeReceiver::Status::Closed)
                    co_return fail(LauncherError::steam("Steam callback channel closed"));
                // Checked after the receiver, so an answer that arrives in the last turn still
                // counts.
                if (waited_too_long(clock, started))
                    co_return fail(LauncherError::steam("Steam operation timed out"));
                co_await clock.sleep_for(workshop_poll_interval);
            }
            print_line("   [Workshop] Subscribed to " + item.name);
        }

        if (!(item_state(client, id) & steam::item_state_installed)) {
            print_line("   [Workshop] Starting download for " + item.name + " (ID: " + id_number +
                       ")");
            (void)client.api().ugc_download_item(client.ugc(), id, true);
            // The time limit starts anew here; time spent on subscribing does not shorten the
            // download's share.
            const runtime::Clock::time_point started = clock.now();
            for (;;) {
                steam::steam_run_callbacks(client);
                const std::uint32_t state = item_state(client, id);
                if ((state & steam::item_state_installed) &&
                    !(state & steam::item_state_needs_update))
                    break;
                std::uint64_t done = 0, total = 0;
                // When no download figures are available, this turn sends no event and the wait
                // goes on. The event carries the item's position counted from 1, unlike the phase
                // events before completion.
                if (client.api().ugc_get_item_download_info(client.ugc(), id, &done, &total)) {
                    emit_event(
                        events, workshop_download_progress_event,
                        workshop_progress_payload(id_number, item.name, done, total, i + 1, n));
                }
                if (waited_too_long(clock, started)) {
                    co_return fail(LauncherError::steam("Download timed out for workshop item " +
                                                        id_number + " (" + item.name + ")"));
                }
                co_await clock.sleep_for(workshop_poll_interval);
            }
        }

        emit_phase(events, "Copying: " + item.name, i, n, item);
        auto info = item_install_info(client, id, item.name);
        if (!info) co_return fail(std::move(info).error());
        // The job takes its own copies of the name and folder, and the install details are moved
        // in, as they are not needed here again.
        auto install = [info = std::move(*info), name = item.name, mod_folder] {
            return install_from_folder(info, name, mod_folder);
        };
        auto files = co_await runtime::run_blocking(std::move(install));
        if (!files) co_return fail(std::move(files).error());

        records::WorkshopTrackingEntry entry{item.name, std::move(*files)};
        // Also kept in memory, so a repeat of the same ID later in the list is checked against
        // this entry. It is a copy because the save job takes the original.
        tracking.mods[item.id] = entry;
        // Merged into the file as it is now: another run on this folder may have saved
        // entries of its own since this one loaded.
        auto save = [mod_folder, id = item.id, entry = std::move(entry)] {
            return update_workshop_tracking(
                mod_folder, [&](records::WorkshopTracking& on_disk) { on_disk.mods[id] = entry; });
        };
        auto saved = co_await runtime::run_blocking(std::move(save));
        // The files are already in the folder at this point; a failed save still ends the run, and
        // the item is not reported as installed.
        if (!saved) co_return fail(std::move(saved).error());

        print_line("   [Workshop] Completed: " + item.name + " (" + std::to_string(i + 1) + "/" +
                   std::to_string(n) + ")");
        emit_phase(events, "Installed: " + item.name, i + 1, n, item);
    }
    print_line(">>> [Workshop] All " + std::to_string(n) + " workshop mods processed");
    co_return Result<void>{};
}

}  // namespace zellwyn_launcher::services::workshop

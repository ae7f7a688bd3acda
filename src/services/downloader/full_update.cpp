/*
 * Chains the phases of an update in one coroutine, awaiting each before the next begins, so they
 * never work on the folder at the same time. The request's lists are moved into the phase that
 * uses them, while mod_folder is passed on as it is because several phases need it.
 */
#include "services/downloader/full_update.h"

#include "platform/console.h"
#include "runtime/blocking.h"
#include "services/event_payloads/progress_events.h"
#include "services/workshop/download.h"
#include "services/workshop/tracking.h"

namespace zellwyn_launcher::services::downloader {

runtime::Task<Result<void>> run_full_update(FullUpdateContext context, FullUpdateRequest request) {
    {
        // The closure holds its own copies because it runs on another thread and the folder is
        // used again below.
        auto cleanup = [folder = request.mod_folder, keep = request.all_workshop_mod_ids] {
            return workshop::cleanup_workshop_mods(folder, keep);
        };
        auto cleaned = co_await runtime::run_blocking(std::move(cleanup));
        if (!cleaned) {
            platform::print_line(">>> [Full Update] Warning: workshop cleanup failed: " +
                                 cleaned.error().text());
        }
    }

    auto files_done = co_await run_update(context.run, request.mod_folder, std::move(request.files),
                                          std::move(request.files_to_delete),
                                          request.parallel_downloads, request.multithreading);
    if (!files_done) co_return fail(std::move(files_done).error());

    // Steam is started only when there are items to install, so an update without any does not
    // need it running.
    if (!request.workshop_mods.empty()) {
        // Taken now, since the list is moved away further down.
        const std::uint64_t n = request.workshop_mods.size();
        emit_sync_phase(context.run.events, "workshop",
                        "Processing " + std::to_string(n) + " workshop mods...", 0, n);
        auto client = steam::init_steam_client(context.steam);
        if (!client) {
            co_return fail(LauncherError::steam(std::string(workshop::steam_needed_for_downloads) +
                                                client.error().text()));
        }
        // The run takes the holder over and gives it up when it ends, whatever it answers.
        auto installed = co_await workshop::download_workshop_items(
            context.run.events, std::move(*client), std::move(request.workshop_mods),
            request.mod_folder, context.clock);
        if (!installed) co_return fail(std::move(installed).error());
    }

    emit_sync_phase(context.run.events, "complete", "Update complete!", 0, 0);
    platform::print_line(">>> [Full Update] All phases complete.");
    co_return Result<void>{};
}

}  // namespace zellwyn_launcher::services::downloader

#pragma once
// The update run: brings the sync root in line with a plan already made. Deletes the files
// it is told to delete, removes the folders those deletions left empty (deepest first,
// never the sync root, never a folder that was empty before), then downloads the files it
// is told to download through the per-file pipeline, a bounded number at a time, the next
// file in list order taking each freed place. Every download runs to its end; the first
// failure in the order they finished ends the run, after all of them.
//
// Paths to delete: '/' and '\' are separators; an entry that names no file is looked up as
// the orphan scan shows names (ShownPathFinder: a '\' in a name, a name that is not UTF-8),
// so every orphan the check lists can be removed; an entry that fails is_safe_relative_path
// and is no such text is skipped; deletion never goes through a link on the way (so never
// out of the sync root), removes a link itself rather than its target, and never removes a
// folder named as an entry (that is the delete error). A read-only file gets its owner's
// write bit first. Folders are compared in lexically normal form, so no entry ("./x", "x/.")
// can make the sync root a folder to remove.
//
// Thread rules: a coroutine for the runtime; the downloads run each on a strand of its own,
// at the same time on the runtime's workers. The deletion phase runs on the blocking pool.
// The event sink is called from the runtime's threads.
// Errors: only a download's LauncherError (see pipeline.h); nothing in the deletion phase
// fails the run.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.h"
#include "records/manifest.h"
#include "records/update_plan.h"
#include "runtime/runtime.h"
#include "services/cdn/http_client.h"
#include "services/event_payloads/event_sink.h"

namespace zellwyn_launcher::services::downloader {

// No more transfers than this run at once, whatever the settings say.
inline constexpr std::uint32_t max_transfers_in_flight = 64;

struct RunContext {
    cdn::HttpClientOptions client_options;  // for the run's one client
    EventSink events;
};

// The limit as configured: parallel downloads when multithreading is on, else 1; 0 counts
// as 1. Printed as it is.
std::uint32_t configured_download_limit(std::uint32_t parallel_downloads, bool multithreading);
// The number of transfers that actually run at once: the configured limit, at most 64.
std::uint32_t effective_download_limit(std::uint32_t parallel_downloads, bool multithreading);

// Deletes the entries in order with their "deleting" events and lines, then removes the
// folders emptied by the deletions. Blocking.
void delete_planned_files(const EventSink& events, const std::string& sync_root,
                          const std::vector<std::string>& files_to_delete);

// The kept folders in the order the empty-folder pass visits them: each once, most path
// components first, folders of equal depth in path order.
std::vector<std::string> order_kept_folders(std::vector<std::string> folders);

runtime::Task<Result<void>> run_update(RunContext context, std::string sync_root,
                                       std::vector<records::ManifestFile> files,
                                       std::vector<std::string> files_to_delete,
                                       std::uint32_t parallel_downloads, bool multithreading);

// The `path` texts of the statuses, in order.
std::vector<std::string> file_status_paths(const std::vector<records::FileStatus>& statuses);

}  // namespace zellwyn_launcher::services::downloader

#pragma once
// The update check and its slow twin, the full verification: the distribution server's
// live manifest against the sync root, answered as an UpdatePlan (files to download, orphans
// to delete, files up to date, the manifest's Workshop items with their install state).
// Apart from creating a missing sync root neither changes anything on disk.
//
// The quick check trusts a file whose size and modification second match the manifest
// (files the pipeline wrote carry the manifest's `modified_at`) and hashes only the rest;
// the full verification hashes every file of the right size. Only a regular file that is
// not a link counts as present; anything else at a manifest path (a link, a pipe, a device)
// is missing and never opened. Manifest paths are looked up in their normal form
// (platform::normal_relative_path), the form the download writes and the orphan scan spares.
//
// Thread rules: coroutines for the runtime. After the manifest has arrived the rest runs as
// one job on the blocking pool, which spreads the per-file checks over the oneTBB workers;
// the workers share only one atomic progress counter and send their own progress events
// (the sink must be callable from any thread). Results keep manifest order.
// Errors (LauncherError, each ending the check with no plan and no "idle" event):
// - Api "Connect failed: <client text>" when no response came;
// - Api "Remote manifest not found (Status: <code> <reason>)" for a status outside 2xx;
// - Api "JSON Parse Error: <client text>" for a body that cannot be read or is no manifest;
// - Io when the missing sync root cannot be created.
// Per-file failures (unsafe path, metadata, hashing) only make that file "download".

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/launcher_error.h"
#include "records/answers.h"
#include "records/manifest.h"
#include "records/workshop.h"
#include "runtime/runtime.h"
#include "services/cdn/dist_fetch.h"
#include "services/events/event_sink.h"

namespace zellwyn_launcher::services::downloader {

struct CheckContext {
    cdn::DistServer server;  // the live manifest is /zellwyn/manifest.json under it
    EventSink events;
};

inline constexpr std::string_view no_patch_notes = "No patch notes available.";

// ">>> [Update Check] ..." lines, "sync-phase" checking / verifying (every 50th file and the
// last) / idle "Ready".
runtime::Task<Result<records::UpdatePlan>> check_update_plan(CheckContext context,
                                                             std::string sync_root);
// ">>> [Verify] ..." lines, "sync-phase" checking / verifying (every 10th file and the last)
// / idle "Verification complete"; the orphan scan silent.
runtime::Task<Result<records::UpdatePlan>> verify_install_full(CheckContext context,
                                                               std::string sync_root);

// One manifest entry to check; the local path is the sync root joined with the entry's path
// in normal form, none when that path is not safe (such an entry is never looked up on disk).
struct FileCheck {
    records::ManifestFile file;
    std::optional<std::string> local_path;
};
std::vector<FileCheck> make_file_checks(const std::vector<records::ManifestFile>& files,
                                        const std::string& sync_root);

struct CheckResult {
    bool ok = false;  // "ok"; false is "download"
    records::ManifestFile file;
};

// What the per-file checks of one call share.
struct CheckShared {
    std::atomic<std::uint64_t> taken{0};  // files taken so far
    std::uint64_t total = 0;              // N, the manifest's entries
    EventSink events;
};

// Size, then modification second, then the hash. Any thread.
CheckResult check_local_file(const FileCheck& check, CheckShared& shared);
// Size, then the hash, with the mismatch line. Any thread.
CheckResult verify_local_file(const FileCheck& check, CheckShared& shared);

// Runs `fn` over every check on the oneTBB pool and answers the results in check order.
// Each worker takes one file at a time, the largest first: a few large files never queue
// behind each other on one thread, and the small ones fill the gaps so the tail ends
// together. Blocks the caller until all are done.
template <class Fn>
std::vector<CheckResult> run_file_checks(const std::vector<FileCheck>& checks, CheckShared& shared,
                                         Fn fn);

// The order the checks are taken in: by size, largest first, ties in check order.
std::vector<std::size_t> largest_first(const std::vector<FileCheck>& checks);

std::vector<records::FileStatus> to_download_statuses(
    const std::vector<records::ManifestFile>& files);

// One WorkshopModInfo per manifest item, `subscribed` by the tracking's presence test. The
// first prints "   [Workshop] Already installed (tracked): <title> (ID: <id>)" per present
// item; the quiet one prints nothing.
std::vector<records::WorkshopModInfo> workshop_mods_with_install_state(
    const std::vector<records::WorkshopItemPreview>& items,
    const records::WorkshopTracking& tracking, const std::string& sync_root);
std::vector<records::WorkshopModInfo> workshop_mods_with_install_state_quiet(
    const std::vector<records::WorkshopItemPreview>& items,
    const records::WorkshopTracking& tracking, const std::string& sync_root);

}  // namespace zellwyn_launcher::services::downloader

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

namespace zellwyn_launcher::services::downloader {

template <class Fn>
std::vector<CheckResult> run_file_checks(const std::vector<FileCheck>& checks, CheckShared& shared,
                                         Fn fn) {
    std::vector<CheckResult> results(checks.size());
    const std::vector<std::size_t> order = largest_first(checks);
    std::atomic<std::size_t> next{0};
    const auto workers = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())),
        checks.size()));
    // One loop per worker over a shared position: a blocked range would hand neighbouring
    // files to one thread as a chunk.
    tbb::parallel_for(
        0, workers, 1,
        [&](int) {
            for (std::size_t k = next.fetch_add(1, std::memory_order_relaxed); k < order.size();
                 k = next.fetch_add(1, std::memory_order_relaxed)) {
                results[order[k]] = fn(checks[order[k]], shared);
            }
        },
        tbb::simple_partitioner{});
    return results;
}

}  // namespace zellwyn_launcher::services::downloader

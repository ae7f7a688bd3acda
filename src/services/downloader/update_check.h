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
// The metadata of each file is the one the orphan walk read; only an entry whose folder the
// walk could not list is looked up by its path.
//
// Thread rules: coroutines for the runtime. After the manifest has arrived the rest runs as
// one job on the blocking pool, which spreads the per-file checks over the oneTBB workers,
// one file at a time per worker and the files to hash largest first, so that a few large
// files never queue behind each other on one thread; the workers share only atomic
// counters and send their own progress events (the sink must be callable from any
// thread). Results keep manifest order.
// Errors (LauncherError, each ending the check with no plan and no "idle" event):
// - Api "Connect failed: <client text>" when no response came;
// - Api "Remote manifest not found (Status: <code> <reason>)" for a status outside 2xx;
// - Api "JSON Parse Error: <client text>" for a body that cannot be read or is no manifest;
// - Io when the missing sync root cannot be created.
// Per-file failures (unsafe path, metadata, hashing) only make that file "download".

#include <cstdint>
#include <string>
#include <vector>

#include "error/launcher_error.h"
#include "records/manifest.h"
#include "records/update_plan.h"
#include "records/workshop.h"
#include "runtime/runtime.h"
#include "services/cdn/dist_fetch.h"
#include "services/event_payloads/event_sink.h"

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

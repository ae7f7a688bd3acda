#pragma once
// The whole update of the mod folder after a plan: the clean-up of Workshop mods the pack no
// longer lists (a failure only warns), the update run (deletions, emptied folders,
// downloads), then, when Workshop items are missing, the Workshop phase on a Steam session
// of its own, and the closing "complete" "Update complete!" event.
//
// Thread rules: a coroutine for the runtime. The clean-up runs on the blocking pool. The
// Steam session is held only during the Workshop phase and released before the run's
// answer, whatever the outcome. `steam` and `clock` must outlive the call.
// Errors (LauncherError): the update run's; Steam "Steam must be running to download
// workshop mods. Error: <the start error's display text>" when Steam cannot be started; the
// Workshop service's. After an error no later phase runs and no closing event is sent.

#include <cstdint>
#include <string>
#include <vector>

#include "error/launcher_error.h"
#include "records/manifest.h"
#include "records/workshop.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "services/downloader/update_run.h"
#include "services/steam/steam_client.h"

namespace zellwyn_launcher::services::downloader {

struct FullUpdateContext {
    RunContext run;
    steam::SteamSessions& steam;
    runtime::Clock& clock;
};

struct FullUpdateRequest {
    std::string mod_folder;  // the sync root
    std::vector<records::ManifestFile> files;
    std::vector<std::string> files_to_delete;
    std::vector<records::WorkshopModInfo> workshop_mods;  // items to install
    std::vector<std::string> all_workshop_mod_ids;        // items the pack keeps
    std::uint32_t parallel_downloads = 8;
    bool multithreading = true;
};

runtime::Task<Result<void>> run_full_update(FullUpdateContext context, FullUpdateRequest request);

}  // namespace zellwyn_launcher::services::downloader

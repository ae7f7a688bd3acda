#pragma once
// The Workshop tracking file `.workshop_tracking.json` in the mod folder: which files of
// `addons` belong to which Workshop item. Loading, saving, the presence test, the install
// status answer and the clean-up of items no longer wanted.
//
// `mod_folder` is always the sync root, `<installPath>/@Zellwyn` (platform/sync_root.h).
// Tracked texts are relative to it ("addons/<file name>"); '\' counts as a separator as well as
// '/'. A tracked text that fails platform::is_safe_relative_path is never joined, counted as
// present or deleted.
//
// Thread rules: plain blocking functions on files; call them from the blocking pool (or any
// thread that may block). Changes to the file go through update_workshop_tracking or
// cleanup_workshop_mods, which hold a lock per mod folder (within the process) and work on
// the file as it is on disk at that moment, so overlapping Workshop runs on one mod folder
// never lose each other's entries. Loading takes no lock (the file is replaced whole).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.h"
#include "records/workshop.h"

namespace zellwyn_launcher::services::workshop {

inline constexpr std::string_view tracking_file_name = ".workshop_tracking.json";

// `<mod_folder>/addons`.
std::string addons_folder_of(std::string_view mod_folder);

// The tracking of the mod folder; a missing, unreadable, non-UTF-8 or malformed file is an
// empty tracking. Never fails, prints nothing.
records::WorkshopTracking load_workshop_tracking(const std::string& mod_folder);

// Writes the tracking in its indented form to a temporary file beside it and renames it
// over the old one, so a failed save keeps the previous file whole.
// Errors: LauncherError::Io with the system's error.
Result<void> save_workshop_tracking(const std::string& mod_folder,
                                    const records::WorkshopTracking& tracking);

// Loads the tracking afresh, applies `change` and saves it, under the mod folder's lock.
// Errors: the save's.
Result<void> update_workshop_tracking(
    const std::string& mod_folder, const std::function<void(records::WorkshopTracking&)>& change);

// True when `id` (compared exactly) is tracked with at least one file and every tracked
// text is safe and names something that exists under the mod folder.
bool is_workshop_mod_present(const records::WorkshopTracking& tracking, std::string_view id,
                             const std::string& mod_folder);

// One status per item, in order: installed by the presence test; path the addons folder
// when installed, else none.
std::vector<records::WorkshopInstallStatus> collect_workshop_install_status(
    const std::vector<records::WorkshopModInfo>& mods, const std::string& mod_folder);

// Deletes the tracked files of every tracked id not in `keep_ids` (exact texts), printing a
// line per item and per file, drops those entries and saves the tracking when at least one
// entry was dropped (the file is not touched otherwise). Folders are never removed. Deletion
// never goes through a link below the mod folder and never removes a folder entry. A file
// that is missing or cannot be deleted only gets its printed line.
// Errors: only the final save's.
Result<void> cleanup_workshop_mods(const std::string& mod_folder,
                                   const std::vector<std::string>& keep_ids);

}  // namespace zellwyn_launcher::services::workshop

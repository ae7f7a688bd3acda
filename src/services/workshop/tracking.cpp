/*
 * Keeps the record of which files in the mod folder belong to which Workshop item, and uses it to
 * tell whether an item is present and to delete items no longer wanted. A record that cannot be
 * read or parsed loads as empty, whereas a failed save is reported. The update and the clean-up
 * each load, change and save under the same per-folder lock, so neither overwrites the other's
 * result with an older copy. Presence means that the tracked paths exist; file contents are not
 * compared.
 */
#include "services/workshop/tracking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/sync_root.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::services::workshop {

namespace {

std::string tracking_path(const std::string& mod_folder) {
    return platform::join_below(mod_folder, tracking_file_name);
}

using Fd = platform::UniqueFd;

// One lock per mod folder, by its absolute path with links resolved where it exists, so
// two spellings of one folder share a lock. Kept for the life of the process (a launcher
// knows a handful of mod folders).
std::mutex& folder_lock(const std::string& mod_folder) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    // Worked out before the registry is locked, so resolving a path does not hold up threads
    // asking for other folders.
    const std::string key = platform::folder_key(mod_folder);
    // Guards only the lookup and is released on return; the caller then locks the folder's own
    // mutex. The returned reference stays valid because the mutex lives on the heap and entries
    // are never erased.
    std::lock_guard lock(registry_mutex);
    auto& m = registry[key];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

}  // namespace

std::string addons_folder_of(std::string_view mod_folder) {
    return platform::join_below(mod_folder, "addons");
}

records::WorkshopTracking load_workshop_tracking(const std::string& mod_folder) {
    const std::string path = tracking_path(mod_folder);
    // This and the two failures below give the same answer as a folder without a record, under
    // which no item counts as present.
    if (!platform::path_exists(path)) return {};
    auto text = platform::read_file_to_string(path);
    if (!text) return {};
    auto tracking = records::deserialize_workshop_tracking(*text);
    if (!tracking) return {};
    return std::move(*tracking);
}

// Takes no lock itself. A caller that loads, changes and saves must hold the folder's lock over
// all three steps, as the update and the clean-up do.
Result<void> save_workshop_tracking(const std::string& mod_folder,
                                    const records::WorkshopTracking& tracking) {
    auto written = platform::write_file_atomic(tracking_path(mod_folder),
                                               records::serialize_workshop_tracking(tracking));
    if (!written) return fail(LauncherError::io(std::move(written).error()));
    return {};
}

Result<void> update_workshop_tracking(
    const std::string& mod_folder, const std::function<void(records::WorkshopTracking&)>& change) {
    std::lock_guard lock(folder_lock(mod_folder));
    records::WorkshopTracking tracking = load_workshop_tracking(mod_folder);
    // Runs with the folder's lock held, and the mutex is not recursive: the change must not call
    // the update or the clean-up for the same folder, or it would block on itself.
    change(tracking);
    return save_workshop_tracking(mod_folder, tracking);
}

bool is_workshop_mod_present(const records::WorkshopTracking& tracking, std::string_view id,
                             const std::string& mod_folder) {
    auto it = tracking.mods.find(std::string(id));
    // An entry without files is absent; otherwise the loop below would find nothing missing and
    // answer true.
    if (it == tracking.mods.end() || it->second.files.empty()) return false;
    for (const auto& file : it->second.files) {
        // Tested before the join, so an unsafe text never reaches the disk. One bad or missing
        // file decides for the whole item: with two tracked files and one deleted, the item is not
        // present.
        if (!platform::is_safe_relative_path(file)) return false;
        if (!platform::path_exists(platform::join_below(mod_folder, file))) return false;
    }
    return true;
}

std::vector<records::WorkshopInstallStatus> collect_workshop_install_status(
    const std::vector<records::WorkshopModInfo>& mods, const std::string& mod_folder) {
    // Loaded once, so all answers come from the same state of the record, while the files are
    // looked up on disk item by item.
    const records::WorkshopTracking tracking = load_workshop_tracking(mod_folder);
    const std::string addons = addons_folder_of(mod_folder);
    std::vector<records::WorkshopInstallStatus> out;
    out.reserve(mods.size());
    for (const auto& mod : mods) {
        const bool installed = is_workshop_mod_present(tracking, mod.id, mod_folder);
        out.push_back({mod.id, mod.name, installed,
                       installed ? std::optional<std::string>(addons) : std::nullopt});
    }
    return out;
}

Result<void> cleanup_workshop_mods(const std::string& mod_folder,
                                   const std::vector<std::string>& keep_ids) {
    // Held through the deletions too: an install that finishes meanwhile is saved after
    // this run's save, on top of it, not under it.
    std::lock_guard lock(folder_lock(mod_folder));
    records::WorkshopTracking tracking = load_workshop_tracking(mod_folder);
    // An empty list keeps nothing, so every tracked item is removed.
    const std::set<std::string, std::less<>> keep(keep_ids.begin(), keep_ids.end());
    // The ids are copied out first, because taking an entry from the map while looping over it
    // would invalidate the loop's iterator.
    std::vector<std::string> removed;
    for (const auto& [id, entry] : tracking.mods) {
        if (!keep.count(id)) removed.push_back(id);
    }
    for (const auto& id : removed) {
        // Takes the entry out of the map but keeps it alive in the node, so its name and files can
        // still be read. The entry is gone from the record whatever happens to its files below.
        auto node = tracking.mods.extract(id);
        const records::WorkshopTrackingEntry& entry = node.mapped();
        platform::print_line("   [Workshop Cleanup] Removing mod: " + entry.name + " (ID: " + id +
                             "), " + std::to_string(entry.files.size()) + " tracked files");
        for (const auto& file : entry.files) {
            // An unsafe text and a missing file share the one skip line, and neither stops the
            // rest of the item.
            if (!platform::is_safe_relative_path(file) ||
                !platform::path_exists(platform::join_below(mod_folder, file))) {
                platform::print_line("      [Skip] Not found: " + file);
                continue;
            }
            auto gone = platform::remove_file_below(mod_folder, file);
            if (gone) {
                platform::print_line("      [OK] Deleted: " + file);
            } else {
                platform::print_line("      [ERR] Failed to delete " + file + ": " +
                                     gone.error().text());
            }
        }
    }
    if (removed.empty()) return {};
    // Saved after the deletions. If this fails, the old record still lists the dropped items, but
    // one with a deleted file fails the presence test, and a later clean-up skips the files
    // already gone.
    return save_workshop_tracking(mod_folder, tracking);
}

}  // namespace zellwyn_launcher::services::workshop

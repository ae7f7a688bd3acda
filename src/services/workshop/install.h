#pragma once
// Installing a downloaded Workshop item: its `.pbo` archives and `.bisign` signatures that
// lie under an `addons` folder of the item's mod root are copied flat into
// `<mod folder>/addons`.
//
// Thread rules: blocking file work; run it on the blocking pool. The SteamClient is used
// only for the install-information call at the start.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/launcher_error.h"
#include "services/steam/steam_client.h"

namespace zellwyn_launcher::services::workshop {

// Copies the item's game files and answers "addons/<file name>" for each copied file, in
// copy order (a name copied twice is listed twice; the later copy wins on disk).
// A target is replaced by renaming a finished copy over it, so a link standing at the target
// is replaced itself and never written through; an `addons` folder that is a link is refused.
// Errors (LauncherError):
// - Steam: "Could not get install info for workshop item <id> (<name>). The mod may not be
//   fully downloaded."
// - Steam: "Workshop mod source folder does not exist: <quoted folder>"
// - Io: the system's error when `<mod folder>/addons` cannot be made or opened
// - Io: "Failed to copy <quoted source> → <quoted target>: <system error>"; files copied
//   before stay.
Result<std::vector<std::string>> install_workshop_item(const steam::SteamClient& client,
                                                       std::uint64_t id, const std::string& name,
                                                       const std::string& mod_folder);

// The two steps of install_workshop_item, for callers that make the Steam call on their own
// task and the file work elsewhere (so no holder of the session lingers in a pool job).
struct ItemInstallInfo {
    std::string folder;
    std::uint64_t size_on_disk = 0;
};
// The item's install folder and size on disk as Steam reports them; none when Steam has no
// installation of the item. Callers word their own error.
std::optional<ItemInstallInfo> item_folder(const steam::SteamClient& client, std::uint64_t id);
Result<ItemInstallInfo> item_install_info(const steam::SteamClient& client, std::uint64_t id,
                                          const std::string& name);
Result<std::vector<std::string>> install_from_folder(const ItemInstallInfo& info,
                                                     const std::string& name,
                                                     const std::string& mod_folder);

// The folder to search in an item folder: its only '@' sub-folder when there is exactly one
// and no sub-folder named "addons" (any letter case); else the item folder. Links do not
// count as sub-folders.
std::string detect_wrapped_mod_root(const std::string& item_folder);

// Whether a file qualifies: `relative_parent` (its folder relative to the mod root, '/' or
// '\' separated) is "addons" or below it, and its name ends ".pbo" or ".bisign"; both
// compared without letter case.
bool is_workshop_game_file(std::string_view relative_parent, std::string_view file_name);

}  // namespace zellwyn_launcher::services::workshop

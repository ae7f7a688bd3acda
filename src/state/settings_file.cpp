/*
 * Finds the launcher's settings file under the user's configuration root, reads it and writes it.
 * setup_settings is the start-up path: it prepares the folder, clears leftovers and puts the
 * loaded record into AppState. Later work gets the path from settings_file_path and passes it to
 * the load or save function, neither of which touches AppState.
 */
#include "state/settings_file.h"

#include <filesystem>
#include <stdexcept>

#include "platform/file_io.h"

namespace zellwyn_launcher::state {

std::optional<std::string> resolve_app_config_dir(const platform::ConfigDirResolver& dirs) {
    auto root = dirs.resolve_config_root();
    if (!root) return std::nullopt;
    // With the root "/home/u/.config" this gives "/home/u/.config/com.zellwyn.launcher". Nothing
    // is created here.
    return (std::filesystem::path(*root) / app_identifier).string();
}

std::string settings_file_path(const platform::ConfigDirResolver& dirs) {
    auto dir = resolve_app_config_dir(dirs);
    if (!dir) throw std::runtime_error("Failed to resolve config dir");
    if (!platform::path_exists(*dir)) (void)platform::create_dir_all(*dir);
    return (std::filesystem::path(*dir) / settings_file_name).string();
}

std::optional<records::Settings> load_settings_file(const std::string& path) {
    auto text = platform::read_file_to_string(path);
    if (!text) return std::nullopt;
    // Unreadable text and text that does not parse both end as nullopt, so a caller cannot tell
    // them apart.
    auto parsed = records::deserialize_settings(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

BasicResult<void, IoError> save_settings_file(const std::string& path,
                                              const records::Settings& settings) {
    return platform::write_file_atomic(path, records::serialize_settings(settings));
}

BasicResult<void, std::string> setup_settings(const platform::ConfigDirResolver& dirs,
                                              AppState& state) {
    auto dir = resolve_app_config_dir(dirs);
    if (!dir) return make_err(std::string("unknown path"));
    // Unlike in settings_file_path, a folder that cannot be made is an error here and ends the
    // setup before any file is touched.
    if (!platform::path_exists(*dir)) {
        auto made = platform::create_dir_all(*dir);
        if (!made) return make_err(made.error().text());
    }
    auto path = (std::filesystem::path(*dir) / settings_file_name).string();
    // What an earlier run's save left when it ended before its rename.
    platform::remove_stale_temporaries(path);
    // A missing, unreadable or invalid file leaves the defaults; setup never writes it.
    if (!platform::path_exists(path)) return {};
    // The file is read before replace_settings takes the settings lock, so no other user of the
    // settings waits for the disk.
    if (auto loaded = load_settings_file(path)) state.replace_settings(std::move(*loaded));
    return {};
}

}  // namespace zellwyn_launcher::state

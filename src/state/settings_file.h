#pragma once
// Where launcher_settings.json lies, loading it and saving it. Thread-safe; saves to one
// file are ordered by their caller.

#include <optional>
#include <string>

#include "error/launcher_error.h"
#include "platform/user_dirs.h"
#include "records/settings.h"
#include "state/app_state.h"

namespace zellwyn_launcher::state {

inline constexpr const char* app_identifier = "com.zellwyn.launcher";
inline constexpr const char* settings_file_name = "launcher_settings.json";

// The application configuration folder: the configuration root joined with the
// identifier; none when the root cannot be determined.
std::optional<std::string> resolve_app_config_dir(const platform::ConfigDirResolver& dirs);

// The settings file's path; the configuration folder is made again when it has gone
// missing (a failure there is ignored). Throws std::runtime_error("Failed to resolve
// config dir") when there is no configuration root: an internal fault of the command.
std::string settings_file_path(const platform::ConfigDirResolver& dirs);

// The settings in the file, or none when it is missing, unreadable or not a record.
std::optional<records::Settings> load_settings_file(const std::string& path);

// Writes the whole record as the settings file, replacing it at once
// (platform::write_file_atomic); the error is the write's.
BasicResult<void, IoError> save_settings_file(const std::string& path,
                                              const records::Settings& settings);

// The start-up work of the setup hook: resolve and create the configuration folder, remove
// the settings file's stale temporary files (platform::remove_stale_temporaries), then
// adopt the settings file's record when it can be read. The error texts are the hook's
// failure texts ("unknown path", or the I/O error's text).
BasicResult<void, std::string> setup_settings(const platform::ConfigDirResolver& dirs,
                                              AppState& state);

}  // namespace zellwyn_launcher::state

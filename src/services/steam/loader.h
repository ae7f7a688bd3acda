#pragma once
// The Steam client library loaded at run time: dlopen of libsteam_api.so, first beside the
// executable, then on the library search path, and every function the launcher calls bound
// by name. Our own declarations; nothing of the library is linked at build time.
//
// Thread rules: load_steam_library may be called from any thread. A loaded library stays
// loaded for the rest of the process (the Steam library keeps threads of its own).
// Errors: the loader's reason as text (dlerror's words): a library that cannot be found or
// opened, or a function that it lacks.

#include <memory>
#include <string>
#include <vector>

#include "error/result.h"
#include "services/steam/steam_api.h"

namespace zellwyn_launcher::services::steam {

inline constexpr const char* steam_library_name = "libsteam_api.so";

// "<folder of the running executable>/libsteam_api.so", then "libsteam_api.so".
std::vector<std::string> default_steam_library_candidates();

// Opens the first candidate that can be opened (a name without '/' goes through the
// search path) and binds every function; a candidate that opens but lacks a function is
// the failure, later candidates are not tried then. When none opens, the reason is that of
// the last candidate.
BasicResult<std::shared_ptr<SteamApi>, std::string> load_steam_library(
    const std::vector<std::string>& candidates);

}  // namespace zellwyn_launcher::services::steam

#pragma once
// Starting the game with the mod pack, the character name and the player's parameters.

#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "error/launcher_error.h"
#include "platform/process.h"

namespace zellwyn_launcher::launch {

// The five settings a launch reads; the caller copies them from `Settings`.
struct LaunchSettings {
    std::optional<std::string> arma_path;         // `armaPath`
    std::optional<std::string> mod_install_path;  // `modInstallPath`
    std::string character_name;                   // `characterName`
    std::string launch_params;                    // `launchParams`
    std::string arma_fixed_launch_args;           // `armaFixedLaunchArgs`
};

// What would be started: the executable path, the argument list and the working folder.
struct LaunchPlan {
    std::string executable;
    std::vector<std::string> args;
    std::string working_dir;
};

// Builds the plan without touching the disk. Errors: LauncherError::config("Arma 3 path
// not configured") when `arma_path` is none (an empty text counts as configured).
Result<LaunchPlan> plan_launch(const LaunchSettings& settings);

// The body of `launch_game`: plans, checks that the executable exists (anything of that
// name passes, a folder too), writes "Launching Arma 3: <path> with args [...]" to `out`,
// then starts the process and answers at once without waiting for it.
// Errors: the plan's config error; LauncherError::launch_failed("Arma 3 executable not
// found at <path>") when the executable's metadata cannot be read (nothing is printed);
// LauncherError::launch_failed(<the starter's error text>) when the start fails.
// Runs without any waiting point, so the caller may hold the settings lock across it.
// Thread-safe as far as `starter` and `out` are.
Result<void> launch_game_with(const LaunchSettings& settings, platform::ProcessStarter& starter,
                              std::ostream& out = std::cout);

}  // namespace zellwyn_launcher::launch

/*
 * Turns settings into a started game process in two steps. plan_launch computes paths and
 * arguments alone, and launch_game_with checks the disk, logs the plan and hands it to the
 * starter, returning at the first failure.
 */
#include "launch/launch_game.h"

#include "launch/command_line.h"
#include "platform/file_io.h"

namespace zellwyn_launcher::launch {

Result<LaunchPlan> plan_launch(const LaunchSettings& settings) {
    // Only a missing path fails; an empty one yields the bare executable name, relative to the
    // current folder.
    if (!settings.arma_path) return fail(LauncherError::config("Arma 3 path not configured"));
    LaunchPlan plan;
    plan.executable = path_join(*settings.arma_path, kExecutableName);
    plan.args = build_launch_args(settings.arma_fixed_launch_args, settings.launch_params,
                                  settings.character_name, settings.mod_install_path);
    plan.working_dir = *settings.arma_path;
    return plan;
}

Result<void> launch_game_with(const LaunchSettings& settings, platform::ProcessStarter& starter,
                              std::ostream& out) {
    auto plan = plan_launch(settings);
    if (!plan) return fail(std::move(plan).error());
    if (!platform::path_exists(plan->executable)) {
        return fail(
            LauncherError::launch_failed("Arma 3 executable not found at " + plan->executable));
    }
    // Written before the start so that a failed start still shows what was tried.
    out << "Launching Arma 3: " << plan->executable << " with args " << debug_list_text(plan->args)
        << std::endl;
    auto started = starter.start(
        platform::ProcessRequest{plan->executable, std::move(plan->args), plan->working_dir});
    if (!started) return fail(LauncherError::launch_failed(started.error().text()));
    return {};
}

}  // namespace zellwyn_launcher::launch

// The Steam session the Workshop and update commands share.

#include <memory>
#include <mutex>

#include "commands/commands.h"
#include "services/steam/simulated_steam.h"

namespace zellwyn_launcher::commands {

// Both programs set app.steam; an application handle built without it (in-process tests
// of the dispatcher) gets one made on first use, the same for every command.
services::steam::SteamSessions& steam_sessions(App& app) {
    if (app.steam) return *app.steam;
    static std::once_flag once;
    static std::unique_ptr<services::steam::SteamSessions> fallback;
    std::call_once(once, [&app] {
        fallback = std::make_unique<services::steam::SteamSessions>(
            services::steam::steam_source_for(app.services.steam_sim_dir));
    });
    return *fallback;
}

}  // namespace zellwyn_launcher::commands

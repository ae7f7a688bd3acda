// launch_game and scan_arma_profiles.

#include "commands/commands.h"
#include "json/read.h"
#include "launch/launch_game.h"
#include "launch/profile_scan.h"
#include "platform/console.h"
#include "runtime/blocking.h"

namespace zellwyn_launcher::commands {

runtime::Task<Answer> launch_game(App& app, const CallArgs&) {
    // The settings lock is held for the whole launch, so a save waits until the game has
    // been started; the work has no waiting point of its own.
    // Named first: g++ 12 mishandles capturing lambdas built inside co_await.
    auto job = [&app] {
        return app.state.with_settings([&](const records::Settings& s) {
            platform::LineStream out;
            return launch::launch_game_with({s.arma_path, s.mod_install_path, s.character_name,
                                             s.launch_params, s.arma_fixed_launch_args},
                                            app.process_starter, out);
        });
    };
    auto started = co_await runtime::run_blocking(std::move(job));
    if (!started) co_return fail(std::move(started).error());
    co_return answer_null();
}

runtime::Task<Answer> scan_arma_profiles(App& app, const CallArgs&) {
    auto job = [&app] { return launch::scan_arma_profiles(app.documents_dirs); };
    auto names = co_await runtime::run_blocking(std::move(job));
    co_return json::to_json<json::List<json::String>>(names);
}

}  // namespace zellwyn_launcher::commands

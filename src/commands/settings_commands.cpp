// get_settings, save_settings, accept_tos, revoke_tos.

#include <filesystem>

#include "commands/commands.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/sync_root.h"
#include "runtime/blocking.h"
#include "state/settings_file.h"

namespace zellwyn_launcher::commands {

namespace {

using records::Settings;

Answer settings_answer(const Settings& s) {
    return records::settings_to_json_bytes(s);
}

// The caller decides about the lock.
BasicResult<void, IoError> write_settings_file(const App& app, const Settings& s) {
    return state::save_settings_file(state::settings_file_path(app.config_dirs), s);
}

runtime::Task<Answer> set_tos(App& app, bool accepted) {
    // The flag and the file change together: the lock is held across the write so no
    // other holder sees the flag without the file.
    // Named first: g++ 12 mishandles capturing lambdas built inside co_await.
    auto job = [&app, accepted] {
        return app.state.with_settings([&](Settings& s) {
            s.tos_accepted = accepted;
            return write_settings_file(app, s);
        });
    };
    auto written = co_await runtime::run_blocking(std::move(job));
    if (!written) co_return fail(LauncherError::io(std::move(written).error()));
    co_return answer_null();
}

}  // namespace

runtime::Task<Answer> get_settings(App& app, const CallArgs&) {
    auto job = [&app] {
        return state::load_settings_file(state::settings_file_path(app.config_dirs));
    };
    auto loaded = co_await runtime::run_blocking(std::move(job));
    if (loaded) {
        app.state.replace_settings(*loaded);
        co_return settings_answer(*loaded);
    }
    co_return settings_answer(app.state.settings_copy());
}

runtime::Task<Answer> save_settings(App& app, const CallArgs& args) {
    Settings settings = args.get<json::Record<Settings>>("settings");
    app.state.replace_settings(settings);
    auto job = [&app, settings] { return write_settings_file(app, settings); };
    auto written = co_await runtime::run_blocking(std::move(job));
    if (!written) co_return fail(LauncherError::io(std::move(written).error()));
    // An empty or relative modInstallPath would make the folder in the working folder; it
    // names no place the player chose, so nothing is made.
    if (settings.mod_install_path) {
        if (auto mod_dir = platform::writable_mod_folder_of(*settings.mod_install_path)) {
            auto make_dir = [dir = std::move(*mod_dir)] { (void)platform::create_dir_all(dir); };
            co_await runtime::run_blocking(std::move(make_dir));
        }
    }
    platform::print_line("Settings saved successfully.");
    co_return answer_null();
}

runtime::Task<Answer> accept_tos(App& app, const CallArgs&) {
    return set_tos(app, true);
}

runtime::Task<Answer> revoke_tos(App& app, const CallArgs&) {
    return set_tos(app, false);
}

}  // namespace zellwyn_launcher::commands

#pragma once
// The program's IPC commands and their dispatcher.

#include <span>
#include <string>
#include <string_view>

#include "commands/app.h"
#include "commands/args.h"
#include "error/launcher_error.h"
#include "ipc/ipc.h"
#include "runtime/runtime.h"

namespace zellwyn_launcher::commands {

// A command's answer: the compact JSON text of its value, or its error.
using Answer = Result<std::string>;
using CommandFn = runtime::Task<Answer> (*)(App&, const CallArgs&);

inline Answer answer_null() {
    return std::string("null");
}

// The application's dispatcher. Called on the shell's thread for every call whose name
// is not a plugin command; returns at once. Answers false for a name that is not one of
// the 28 commands (the caller then rejects with "Command {} not found"). Every command but
// get_launcher_version runs as a task of its own and answers through call.respond, from
// one of the runtime's threads. The settings commands (get_settings, save_settings,
// accept_tos, revoke_tos) run one at a time in the order of their invoke_handler calls.
bool invoke_handler(App& app, ipc::IpcCall call);

std::span<const std::string_view> command_names();

// The process's Steam session: app.steam, or one made on first use when it is unset.
services::steam::SteamSessions& steam_sessions(App& app);

// Command bodies, one group per file.
runtime::Task<Answer> get_settings(App&, const CallArgs&);
runtime::Task<Answer> save_settings(App&, const CallArgs&);
runtime::Task<Answer> accept_tos(App&, const CallArgs&);
runtime::Task<Answer> revoke_tos(App&, const CallArgs&);

runtime::Task<Answer> authenticate(App&, const CallArgs&);
runtime::Task<Answer> close_app(App&, const CallArgs&);
runtime::Task<Answer> read_text_file(App&, const CallArgs&);
runtime::Task<Answer> open_file_dialog(App&, const CallArgs&);
runtime::Task<Answer> open_folder_dialog(App&, const CallArgs&);

runtime::Task<Answer> start_sync(App&, const CallArgs&);
runtime::Task<Answer> pause_sync(App&, const CallArgs&);
runtime::Task<Answer> resume_sync(App&, const CallArgs&);
runtime::Task<Answer> verify_files(App&, const CallArgs&);

runtime::Task<Answer> launch_game(App&, const CallArgs&);
runtime::Task<Answer> scan_arma_profiles(App&, const CallArgs&);

runtime::Task<Answer> check_workshop_installed(App&, const CallArgs&);
runtime::Task<Answer> download_workshop_mods(App&, const CallArgs&);
runtime::Task<Answer> open_workshop_mod_folder(App&, const CallArgs&);
runtime::Task<Answer> query_workshop_mod(App&, const CallArgs&);
runtime::Task<Answer> check_for_updates(App&, const CallArgs&);
runtime::Task<Answer> verify_installed_files(App&, const CallArgs&);
runtime::Task<Answer> perform_update(App&, const CallArgs&);
runtime::Task<Answer> perform_update_v2(App&, const CallArgs&);
runtime::Task<Answer> perform_full_update(App&, const CallArgs&);
runtime::Task<Answer> get_live_manifest(App&, const CallArgs&);
runtime::Task<Answer> get_manifest_for_version(App&, const CallArgs&);
runtime::Task<Answer> get_version_history(App&, const CallArgs&);

}  // namespace zellwyn_launcher::commands

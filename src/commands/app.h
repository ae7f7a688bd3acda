#pragma once
// The application handle the commands receive: the runtime, the shared state, the
// platform seams and the service settings of this build. One lives for the whole process;
// commands hold it by reference.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/user_dirs.h"
#include "runtime/runtime.h"
#include "services/event_payloads/event_sink.h"
#include "services/steam/steam_client.h"
#include "state/app_state.h"

namespace zellwyn_launcher::commands {

using services::EventSink;

// Addresses and files the network services use; set from the build, or by the test
// harness for loopback servers.
struct ServiceConfig {
    std::string dist_base_url;       // distribution server, scheme and host
    std::string steam_web_api_base;  // Steam Web API
    std::string ca_file;             // extra CA bundle for TLS (tests); empty: the system's
    std::string steam_sim_dir;       // simulated Steam fixture folder; empty: the real client
};

struct App {
    runtime::Runtime& runtime;
    state::AppState& state;
    const platform::ConfigDirResolver& config_dirs;
    const platform::DocumentsDirResolver& documents_dirs;
    platform::ProcessStarter& process_starter;
    platform::Opener& opener;
    platform::DialogBackend& dialogs;
    EventSink emit;
    // Ends the application with the status; does not return to the caller's task.
    std::function<void(int)> exit_app;
    ServiceConfig services;
    std::chrono::steady_clock::duration dialog_timeout = std::chrono::seconds(120);
    // The process's one entry to Steam. None: the Workshop commands make one on first use,
    // on the simulated Steam of services.steam_sim_dir when that is set, else on the Steam
    // client library.
    services::steam::SteamSessions* steam = nullptr;
};

inline void emit_event(App& app, std::string_view event, std::string payload_json) {
    services::emit_event(app.emit, event, std::move(payload_json));
}

}  // namespace zellwyn_launcher::commands

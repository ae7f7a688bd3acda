// The launcher's entry: builds the application context on its start-up thread, then
// hands the main thread to the window with the application's commands and setup hook.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/user_dirs.h"
#include "runtime/heap.h"
#include "runtime/runtime.h"
#include "services/steam/simulated_steam.h"
#include "services/steam/steam_client.h"
#include "shell/core/app_context.h"
#include "shell/core/assets.h"
#include "shell/core/router.h"
#include "shell/gtk/shell.h"
#include "shell/plugins/updater_plugin.h"
#include "state/app_state.h"
#include "state/settings_file.h"

namespace {

using namespace zellwyn_launcher;

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

// Builds the context on a thread with an 8 MiB stack and waits for it; any failure ends
// the process with status 101 after one line on standard error.
shell::AppContext build_context_on_startup_thread() {
    struct Job {
        std::optional<shell::AppContext> context;
        std::string failure;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStartupStack);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
            j->context = shell::build_app_context();
        } catch (const std::exception& e) {
            j->failure = e.what();
        } catch (...) {
            j->failure = "unknown failure";
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &job) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        shell::gtk::exit_process(101);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated context panicked during its creation: %s\n",
                     job.failure.c_str());
        shell::gtk::exit_process(101);
    }
    return std::move(*job.context);
}

// What lives for the whole process: the runtime, the shared state and the seams.
struct Backend {
    runtime::Runtime runtime;
    state::AppState state;
    platform::SystemConfigDir config_dirs;
    platform::SystemDocumentsDir documents_dirs;
    commands::ServiceConfig services;
    std::unique_ptr<services::steam::SteamSessions> steam;  // the process's one Steam session
    std::unique_ptr<commands::App> app;
};

Backend& backend() {
    static Backend* b = new Backend;  // never destroyed: tasks may run until the process ends
    return *b;
}

commands::ServiceConfig service_config() {
    commands::ServiceConfig c;
    c.dist_base_url = ZELLWYN_DIST_BASE_URL;
    c.steam_web_api_base = ZELLWYN_STEAM_WEB_API_BASE;
#ifdef ZELLWYN_TEST_HOOKS
    // The test and demo build points the services at loopback servers and fixtures.
    auto env = [](const char* name, std::string& into) {
        if (const char* v = std::getenv(name); v && *v) into = v;
    };
    env("ZELLWYN_DIST_BASE_URL", c.dist_base_url);
    env("ZELLWYN_STEAM_WEB_API_BASE", c.steam_web_api_base);
    env("ZELLWYN_CA_FILE", c.ca_file);
    env("ZELLWYN_STEAM_SIM", c.steam_sim_dir);
#endif
    return c;
}

shell::Dispatcher make_dispatcher(shell::gtk::Shell& window) {
    Backend& b = backend();
    static platform::XdgOpener opener(platform::system_process_starter());
    b.app = std::make_unique<commands::App>(
        commands::App{b.runtime, b.state, b.config_dirs, b.documents_dirs,
                      platform::system_process_starter(), opener, window.dialogs(),
                      [&window](std::string_view event, std::string payload) {
                          window.events().emit(std::string(event), std::move(payload));
                      },
                      [&window](int code) { window.request_exit(code); }, b.services});
    b.steam = std::make_unique<services::steam::SteamSessions>(
        services::steam::steam_source_for(b.services.steam_sim_dir));
    b.app->steam = b.steam.get();
    return
        [](ipc::IpcCall call) { return commands::invoke_handler(*backend().app, std::move(call)); };
}

// The self-updater: the configured endpoint and key, this program's version and its own
// arguments for the restart.
services::updater::UpdaterOptions updater_options(const shell::AppContext& context,
                                                  std::vector<std::string> args) {
    services::updater::UpdaterOptions o;
    if (!context.config.updater.endpoints.empty()) o.endpoint = context.config.updater.endpoints[0];
    o.pubkey = context.config.updater.pubkey;
    o.current_version = context.config.version;
    o.args = std::move(args);
#ifdef ZELLWYN_TEST_HOOKS
    // The test build may point the updater at a loopback server, over plain http too.
    if (const char* v = std::getenv("ZELLWYN_UPDATER_ENDPOINT"); v && *v) o.endpoint = v;
    // ... and have it trust a key the test made, so a download runs to its verification.
    if (const char* v = std::getenv("ZELLWYN_UPDATER_PUBKEY"); v && *v) o.pubkey = v;
    o.allow_loopback_http = true;
    o.ca_file = backend().services.ca_file;
#endif
    return o;
}

shell::gtk::SetupHook setup_hook(shell::gtk::Shell& window) {
    return [&window]() -> Result<void> {
        auto loaded = state::setup_settings(backend().config_dirs, backend().state);
        if (!loaded) return fail(LauncherError::internal(loaded.error()));
        // An icon that cannot be set leaves the default one; that is no failure.
        (void)window.set_window_icon_png(shell::window_icon_png());
        return {};
    };
}

}  // namespace

int main(int argc, char** argv) {
    shell::gtk::choose_painting();
    runtime::bound_heap_retention();
    shell::gtk::WindowOptions options;
#ifdef ZELLWYN_TEST_HOOKS
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    }
    if (const char* answers = std::getenv("ZELLWYN_DIALOG_ANSWERS"); answers && *answers) {
        options.dialogs = platform::ScriptedDialogBackend::from_file(answers);
    }
    // The window tests read the names of the page's calls, in the order they arrived.
    if (const char* log = std::getenv("ZELLWYN_IPC_LOG"); log && *log) {
        options.on_call = [path = std::string(log)](const std::string& name) {
            if (std::FILE* f = std::fopen(path.c_str(), "a")) {
                std::fprintf(f, "%s\n", name.c_str());
                std::fclose(f);
            }
        };
    }
#endif
    // The window's own texts follow the settings' language.
    options.language = [] { return backend().state.settings_copy().language; };
    static const shell::AppContext context = build_context_on_startup_thread();
    backend().services = service_config();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto make = [&args](shell::gtk::Shell& window) {
        window.router().add_plugin(
            "updater", shell::make_updater_plugin(backend().runtime, window.events(),
                                                  updater_options(context, std::move(args))));
        return make_dispatcher(window);
    };
    shell::gtk::run_window(context, make, setup_hook, std::move(options));
}

// The launcher's entry: builds the application context on its start-up thread, then
// hands the main thread to the window. The command dispatcher is a stand-in until the
// commands are wired in: it answers the version and close_app and nothing else.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "shell/core/app_context.h"
#include "shell/core/assets.h"
#include "shell/core/router.h"
#include "shell/gtk/shell.h"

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

shell::Dispatcher stub_dispatcher(shell::gtk::Shell& window) {
    return [&window](commands::IpcCall call) {
        if (call.name == "get_launcher_version") {
            call.respond(true, shell::json_string("2.0.9"));
            return true;
        }
        if (call.name == "close_app") {
            window.request_exit(0);
            call.respond(true, "null");
            return true;
        }
        return false;
    };
}

shell::gtk::SetupHook setup_hook(shell::gtk::Shell& window) {
    return [&window]() -> Result<void> {
        // An icon that cannot be set leaves the default one; that is no failure.
        (void)window.set_window_icon_png(shell::window_icon_png());
        return {};
    };
}

}  // namespace

int main(int argc, char** argv) {
    shell::gtk::WindowOptions options;
#ifdef ZELLWYN_TEST_HOOKS
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    }
    if (const char* answers = std::getenv("ZELLWYN_DIALOG_ANSWERS"); answers && *answers) {
        options.dialogs = shell::ScriptedDialogBackend::from_file(answers);
    }
#else
    (void)argc;
    (void)argv;
#endif
    static const shell::AppContext context = build_context_on_startup_thread();
    shell::gtk::run_window(context, stub_dispatcher, setup_hook, std::move(options));
}

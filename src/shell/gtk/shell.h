#pragma once
// The window host: one GTK window "main" with a WebKitGTK view that shows the embedded
// interface from zellwyn://localhost/, carries its IPC to the router, delivers events and
// shows the file dialogs. Everything GTK runs on the main thread, the one that calls
// Shell::run; the members marked "any thread" hop there themselves.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error/launcher_error.h"
#include "platform/dialogs.h"
#include "shell/core/app_context.h"
#include "shell/core/event_delivery.h"
#include "shell/core/router.h"
#include "shell/plugins/plugins.h"

namespace zellwyn_launcher::shell::gtk {

// Runs once on the main thread when the loop is ready and the window exists. A failure
// ends the program with status 101 and "Failed to setup app: error encountered during
// setup hook: <text>" on standard error, <text> being the I/O error's own text for an
// I/O error, the detail for the text variants ("unknown path"), else the display text.
using SetupHook = std::function<Result<void>()>;

struct WindowOptions {
    // Lets WebKitWebDriver drive the window (test build only, --automation).
    bool automation = false;
    // Where the web view keeps its storage (localStorage); empty: the user's data folder
    // joined with the identifier.
    std::string data_directory;
    // Hands addresses to the system; empty: xdg-open with the address as its one argument.
    std::shared_ptr<platform::Opener> opener;
    // Replaces the GTK dialogs (test build: answers from a file).
    std::shared_ptr<platform::DialogBackend> dialogs;
    // Main thread: told the name of every call of the page as it arrives, before it is
    // routed (tests: the order of the calls).
    std::function<void(const std::string&)> on_call;
    // Extra scripts run before the page's own, after ours (tests).
    std::vector<std::string> extra_init_scripts;
    // Main thread: the settings' language, for the window's own texts; unset: English.
    std::function<std::string()> language;
};

class Shell {
  public:
    // Initialises GTK (once per process) and prepares the window; shows nothing yet.
    explicit Shell(const AppContext& context, WindowOptions options = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Any thread: queue an event for the page's listeners.
    EventHub& events();
    // Any thread: the file and folder dialogs (GtkFileChooserNative unless overridden).
    platform::DialogBackend& dialogs();
    // Main thread, before run: where plugins such as "updater" are added.
    Router& router();

    // Any thread: ends the main loop; run then answers `code`.
    void request_exit(int code);
    // Main thread (setup): replaces the window icon by a PNG image. Error: the decoder's text.
    Result<void> set_window_icon_png(std::span<const unsigned char> png);

    // Main thread: creates and shows the window, opens the page, runs `setup` once the
    // loop is ready and then the loop until the window closes or request_exit. Answers the
    // exit status: 0 for a close, the requested code, 101 when setup failed. Calls that
    // `dispatcher` accepts are its to answer, from any thread.
    int run(Dispatcher dispatcher, SetupHook setup);

    // The GtkWindow* and WebKitWebView* (null before run), for tests and platform glue.
    void* native_window() const;
    void* native_view() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Builds the shell, runs it and ends the process with its status, without waiting for
// running tasks. `make_dispatcher` and `make_setup` get the shell so commands can emit
// events, show dialogs and ask for the exit.
[[noreturn]] void run_window(const AppContext& context,
                             std::function<Dispatcher(Shell&)> make_dispatcher,
                             std::function<SetupHook(Shell&)> make_setup,
                             WindowOptions options = {});

// Chooses where the web process paints (shell/core/painting.h): on the CPU when the machine
// has no GPU render node, unless WEBKIT_SKIA_ENABLE_CPU_RENDERING is set already. The choice
// goes into this process's environment, which the web processes inherit, so call it first in
// main, before any other thread exists.
void choose_painting();

// Flushes standard output and error and ends the process at once: tasks still running
// on other threads are not awaited.
[[noreturn]] void exit_process(int code);

}  // namespace zellwyn_launcher::shell::gtk

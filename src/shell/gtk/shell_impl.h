#pragma once
// The window host's state, shared by its two halves: window.cpp builds the window,
// shell.cpp runs the loop and serves the Shell's members. Main thread unless marked.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "shell/core/page_restarts.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/ipc_bridge.h"
#include "shell/gtk/shell.h"

namespace zellwyn_launcher::shell::gtk {

struct Shell::Impl final : WindowControl {
    const AppContext& ctx;
    WindowOptions options;  // options.opener is always set
    EventHub events;
    Dispatcher dispatcher;
    std::unique_ptr<Router> router;
    IpcBridge bridge;
    std::shared_ptr<platform::DialogBackend> dialogs;
    GtkDialogBackend* gtk_dialogs = nullptr;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;

    std::atomic<int> exit_code{0};
    bool running = false;
    bool quitting = false;
    // Guards callbacks queued by other threads against a shell that is already gone.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    Impl(const AppContext& c, WindowOptions o);

    void toggle_maximize() override;
    void quit(int code);
    void schedule_events();

    // Event delivery, main thread only. One batch is in the page at a time, and a batch
    // leaves at most once per frame of the view: the page's own pace, not the producers'.
    bool events_waiting = false;  // items may be queued in `events`
    bool delivery_in_flight = false;
    guint delivery_tick = 0;     // the view's tick callback, 0 when none
    guint delivery_timeout = 0;  // for a view that draws no frames (hidden, not yet mapped)
    void arm_delivery();
    void deliver_events();

    // window.cpp: the web context, the view with its scripts and handlers, and the window.
    void build();
    void set_default_icon();

    // page_process.cpp: the page's web process ending, and what the window does then.
    PageRestarts page_restarts;
    void load_start_page();
    void on_page_process_ended(WebKitWebProcessTerminationReason reason);
    void show_interface_stopped();
};

}  // namespace zellwyn_launcher::shell::gtk

// The window host's members and its run loop; the window itself is built in window.cpp.

#include "shell/gtk/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell/core/painting.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell_impl.h"

namespace zellwyn_launcher::shell::gtk {

namespace {

// The text setup's failure is shown with: the I/O error's own words, the detail of
// the text variants, else the display text.
std::string setup_error_text(const LauncherError& e) {
    if (const IoError* io = e.io_error()) return io->text();
    if (!e.message().empty()) return e.message();
    return e.text();
}

}  // namespace

// The context is kept by reference and has to outlive the shell. Filling in the default opener
// here lets later code use options.opener without a null check.
Shell::Impl::Impl(const AppContext& c, WindowOptions o) : ctx(c), options(std::move(o)) {
    if (!options.opener) {
        options.opener = std::make_shared<platform::XdgOpener>(platform::system_process_starter());
    }
}

void Shell::Impl::toggle_maximize() {
    if (!window) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
        gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
        gtk_window_maximize(GTK_WINDOW(window));
    }
}

void Shell::Impl::quit(int code) {
    // The first request decides the status: quit(101) followed by quit(0) leaves 101. Before the
    // loop runs, only the flag and the code are recorded, and run then skips gtk_main.
    if (quitting) return;
    quitting = true;
    exit_code = code;
    if (running) gtk_main_quit();
}

void Shell::Impl::schedule_events() {
    events_waiting = true;
    // While a batch is in the page only the flag is set; the batch's completion calls
    // arm_delivery, which finds it.
    if (!delivery_in_flight) arm_delivery();
}

void Shell::Impl::arm_delivery() {
    // A mapped view gets both a frame tick and a 100 ms timer; whichever fires first delivers and
    // cancels the other. While either is armed further calls do nothing, so a burst of events
    // leads to one delivery.
    if (!events_waiting || delivery_tick || delivery_timeout) return;
    if (view && gtk_widget_get_mapped(GTK_WIDGET(view))) {
        delivery_tick = gtk_widget_add_tick_callback(
            GTK_WIDGET(view),
            [](GtkWidget*, GdkFrameClock*, gpointer p) -> gboolean {
                auto* impl = static_cast<Impl*>(p);
                // Zeroed before delivering, because the return value already ends this callback
                // and deliver_events removes any id that is still set.
                impl->delivery_tick = 0;
                impl->deliver_events();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    // Frames stop while the window is hidden; its events still go, at a slower pace.
    delivery_timeout = g_timeout_add(
        100,
        [](gpointer p) -> gboolean {
            auto* impl = static_cast<Impl*>(p);
            impl->delivery_timeout = 0;
            impl->deliver_events();
            return G_SOURCE_REMOVE;
        },
        this);
}

void Shell::Impl::deliver_events() {
    struct Delivery {
        Impl* impl;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    if (delivery_tick) gtk_widget_remove_tick_callback(GTK_WIDGET(view), delivery_tick);
    if (delivery_timeout) g_source_remove(delivery_timeout);
    delivery_tick = delivery_timeout = 0;
    events_waiting = false;
    // Passes over empty batches until one has a script or nothing more is queued; without a view
    // the batches are taken and dropped. With two full batches waiting, the first sets
    // events_waiting and leaves; its completion arms the next delivery, which takes the second.
    for (;;) {
        auto batch = events.take_batch();
        if (batch.more) events_waiting = true;
        if (!batch.script.empty() && view) {
            // The completion comes when the page has run the batch's handlers; only then
            // may the next one leave, so a busy page is never handed a backlog.
            delivery_in_flight = true;
            webkit_web_view_evaluate_javascript(
                view, batch.script.c_str(), static_cast<gssize>(batch.script.size()), nullptr,
                nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer p) {
                    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(p));
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                        WEBKIT_WEB_VIEW(source), result, &error);
                    if (value) g_object_unref(value);
                    if (error) g_error_free(error);
                    // The completion may come after the shell is gone, so the token is read before
                    // `impl` is touched. A failed script clears the flag below as well; otherwise
                    // no further batch would leave.
                    if (!*delivery->alive) return;
                    delivery->impl->delivery_in_flight = false;
                    delivery->impl->arm_delivery();
                },
                new Delivery{this, alive});
            return;
        }
        if (!batch.more) return;
    }
}

Shell::Shell(const AppContext& context, WindowOptions options)
    : impl_(std::make_unique<Impl>(context, std::move(options))) {
    gtk_init(nullptr, nullptr);
    impl_->router = std::make_unique<Router>(
        impl_->ctx.permissions,
        [impl = impl_.get()](ipc::IpcCall call) {
            // Looked up at the time of the call, since run sets the dispatcher after the router is
            // built; while it is empty the answer is false.
            return impl->dispatcher && impl->dispatcher(std::move(call));
        },
        impl_->events);
    impl_->bridge.router = impl_->router.get();
    impl_->bridge.on_call = impl_->options.on_call;
    add_standard_plugins(*impl_->router, impl_->events, impl_->options.opener, *impl_);
    if (impl_->options.dialogs) {
        impl_->dialogs = impl_->options.dialogs;
    } else {
        // `gtk_dialogs` does not own the object that `dialogs` keeps alive. It stays null for a
        // replacement, which the destructor checks before clearing the parent.
        auto gtk_dialogs = std::make_shared<GtkDialogBackend>();
        impl_->gtk_dialogs = gtk_dialogs.get();
        impl_->dialogs = std::move(gtk_dialogs);
    }
    // Events may be queued from any thread, so the wakeup only hops to the main one. The captured
    // token outlives the shell and is tested there, just before `impl` is used.
    auto token = impl_->alive;
    impl_->events.set_wakeup([impl = impl_.get(), token] {
        on_main([impl, token] {
            if (*token) impl->schedule_events();
        });
    });
}

// The token is cleared before anything is torn down. Our references to the content manager and web
// context go last, after the window is destroyed and the queue is drained.
Shell::~Shell() {
    *impl_->alive = false;
    impl_->events.set_wakeup({});
    if (impl_->delivery_timeout) g_source_remove(impl_->delivery_timeout);
    impl_->delivery_timeout = 0;
    if (impl_->gtk_dialogs) impl_->gtk_dialogs->set_parent(nullptr);
    if (impl_->window) gtk_widget_destroy(impl_->window);
    impl_->window = nullptr;
    impl_->view = nullptr;
    // Let queued main-loop work that still points at us run against the dead token.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    if (impl_->content) g_object_unref(impl_->content);
    if (impl_->web_context) g_object_unref(impl_->web_context);
}

EventHub& Shell::events() {
    return impl_->events;
}
platform::DialogBackend& Shell::dialogs() {
    return *impl_->dialogs;
}
Router& Shell::router() {
    return *impl_->router;
}

void Shell::request_exit(int code) {
    auto token = impl_->alive;
    Impl* impl = impl_.get();
    on_main([impl, token, code] {
        if (*token) impl->quit(code);
    });
}

Result<void> Shell::set_window_icon_png(std::span<const unsigned char> png) {
    if (!impl_->window) return fail(LauncherError::internal("the window does not exist yet"));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    // Closing finishes the decoding, so a truncated image can still fail there. A failed write
    // skips this close, and the one below makes sure the loader is closed before its last
    // reference goes.
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        std::string text = error ? error->message : "invalid image";
        if (error) g_error_free(error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return fail(LauncherError::internal(text));
    }
    gtk_window_set_icon(GTK_WINDOW(impl_->window), gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    return {};
}

int Shell::run(Dispatcher dispatcher, SetupHook setup) {
    Impl& impl = *impl_;
    impl.dispatcher = std::move(dispatcher);
    impl.build();
    gtk_widget_show_all(impl.window);
    impl.load_start_page();

    struct SetupCall {
        Impl* impl;
        SetupHook hook;
    };
    // The high priority puts the hook ahead of default-priority sources once the loop turns. It
    // runs once, and not at all if quit came first.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            auto* call = static_cast<SetupCall*>(p);
            if (call->hook && !call->impl->quitting) {
                auto r = call->hook();
                if (!r) {
                    std::fprintf(stderr,
                                 "Failed to setup app: error encountered during setup hook: %s\n",
                                 setup_error_text(r.error()).c_str());
                    std::fflush(stderr);
                    call->impl->quit(101);
                }
            }
            return G_SOURCE_REMOVE;
        },
        new SetupCall{&impl, std::move(setup)},
        [](gpointer p) { delete static_cast<SetupCall*>(p); });

    // quit may have been called before this point, when there was no loop to end; entering
    // gtk_main now would miss it, so the stored code is returned at once.
    impl.running = !impl.quitting;
    if (impl.running) gtk_main();
    impl.running = false;
    return impl.exit_code;
}

void* Shell::native_window() const {
    return impl_->window;
}
void* Shell::native_view() const {
    return impl_->view;
}

void choose_painting() {
    constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    if (std::getenv(kCpuPainting) || has_render_node("/dev/dri")) return;
    setenv(kCpuPainting, "1", 0);
}

void exit_process(int code) {
    // _exit runs no exit handlers or static destructors and flushes no stdio buffers, so both
    // streams are flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

void run_window(const AppContext& context, std::function<Dispatcher(Shell&)> make_dispatcher,
                std::function<SetupHook(Shell&)> make_setup, WindowOptions options) {
    // Never destroyed: tasks still running at the exit may hold the shell.
    auto* shell = new Shell(context, std::move(options));
    // Both factories run before the window exists, the dispatcher's first; native_window still
    // answers null inside them.
    Dispatcher dispatcher = make_dispatcher ? make_dispatcher(*shell) : Dispatcher{};
    SetupHook setup = make_setup ? make_setup(*shell) : SetupHook{};
    exit_process(shell->run(std::move(dispatcher), std::move(setup)));
}

}  // namespace zellwyn_launcher::shell::gtk

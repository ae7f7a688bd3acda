// The page's web process ending (killed, out of memory, a crash): the window loads its page
// again, as at the start, and the back end goes on untouched; a process that keeps ending
// leaves a plain message of the window's own in place of the view.

#include <cstdio>
#include <memory>
#include <string>

#include "shell/gtk/shell_impl.h"

namespace zellwyn_launcher::shell::gtk {

namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "it crashed or was killed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "it was ended";
    }
    return "unknown reason";
}

// The message's look: the page's light text on the page's own dark background.
constexpr const char* kMessageStyle = "label { color: rgb(228, 228, 231); font-size: 16px; }";

}  // namespace

void Shell::Impl::load_start_page() {
    std::string start = std::string(kLocalOrigin) + "/";
    webkit_web_view_load_uri(view, start.c_str());
}

void Shell::Impl::on_page_process_ended(WebKitWebProcessTerminationReason reason) {
    // The page that listened is gone; nothing is delivered to it any more.
    events.clear_listeners();
    const auto step = page_restarts.on_end(PageRestarts::Clock::now());
    const bool again = step == PageRestarts::Step::LoadAgain;
    if (again) {
        std::fprintf(stderr,
                     "The interface's web process ended (%s); loading the interface again.\n",
                     reason_text(reason));
    } else {
        std::fprintf(stderr,
                     "The interface's web process ended (%s), the third time within a minute; "
                     "the window shows a message in its place.\n",
                     reason_text(reason));
    }
    std::fflush(stderr);
    // Not from within the view's own signal: the view may be destroyed.
    struct Next {
        Impl* impl;
        std::shared_ptr<std::atomic<bool>> alive;
        bool again;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* next = static_cast<Next*>(p);
            Impl* impl = next->impl;
            if (!*next->alive || impl->quitting || !impl->view) return G_SOURCE_REMOVE;
            if (next->again) {
                impl->load_start_page();
            } else {
                impl->show_interface_stopped();
            }
            return G_SOURCE_REMOVE;
        },
        new Next{this, alive, again}, [](gpointer p) { delete static_cast<Next*>(p); });
}

void Shell::Impl::show_interface_stopped() {
    // The view goes with its page, so nothing can start a fourth web process.
    if (delivery_tick) gtk_widget_remove_tick_callback(GTK_WIDGET(view), delivery_tick);
    delivery_tick = 0;
    WebKitWebView* old = view;
    view = nullptr;
    bridge.view = nullptr;
    gtk_widget_destroy(GTK_WIDGET(old));

    const std::string language = options.language ? options.language() : std::string();
    const std::string text(interface_stopped_text(language));
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_margin_start(label, 32);
    gtk_widget_set_margin_end(label, 32);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kMessageStyle, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    gtk_container_add(GTK_CONTAINER(window), label);
    gtk_widget_show(label);
    std::fprintf(stderr, "The window shows: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace zellwyn_launcher::shell::gtk

#include "shell/gtk/window_activity.h"

#include <string>

namespace zellwyn_launcher::shell::gtk {

namespace {

constexpr const char* kSentKey = "zellwyn-window-active-sent";

bool window_in_front(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (!gtk_widget_get_mapped(widget) || !gtk_window_is_active(window)) return false;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return !gdk || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

// Sends the state when it changed since the last time, or always (`force`: a new page).
void tell_page(GtkWindow* window, WebKitWebView* view, bool force) {
    bool active = window_in_front(window);
    // 1 = told active, 2 = told inactive, 0 = nothing told yet.
    int sent = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kSentKey));
    int now = active ? 1 : 2;
    if (!force && sent == now) return;
    g_object_set_data(G_OBJECT(window), kSentKey, GINT_TO_POINTER(now));
    // A page still without its <html> element gets the state again once it has loaded.
    std::string script = std::string(
                             "document.documentElement&&document.documentElement."
                             "toggleAttribute('") +
                         kWindowInactiveAttribute + "'," + (active ? "false" : "true") + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void on_window_changed(GtkWindow* window, WebKitWebView* view) {
    tell_page(window, view, false);
}

}  // namespace

void watch_window_activity(GtkWindow* window, WebKitWebView* view) {
    // Connected with the other object as the handler's own: no call after either is gone.
    g_signal_connect_object(
        window, "notify::is-active",
        G_CALLBACK(+[](GtkWindow* w, GParamSpec*, WebKitWebView* v) { on_window_changed(w, v); }),
        view, G_CONNECT_DEFAULT);
    g_signal_connect_object(window, "window-state-event",
                            G_CALLBACK(+[](GtkWindow* w, GdkEvent*, WebKitWebView* v) -> gboolean {
                                on_window_changed(w, v);
                                return FALSE;
                            }),
                            view, G_CONNECT_DEFAULT);
    for (const char* signal : {"map-event", "unmap-event"}) {
        g_signal_connect_object(
            window, signal, G_CALLBACK(+[](GtkWindow* w, GdkEvent*, WebKitWebView* v) -> gboolean {
                on_window_changed(w, v);
                return FALSE;
            }),
            view, G_CONNECT_DEFAULT);
    }
    g_signal_connect_object(view, "load-changed",
                            G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, GtkWindow* w) {
                                if (event == WEBKIT_LOAD_FINISHED) tell_page(w, v, true);
                            }),
                            window, G_CONNECT_DEFAULT);
}

}  // namespace zellwyn_launcher::shell::gtk

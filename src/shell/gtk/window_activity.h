#pragma once
// Tells the page whether its window is in front of the player. While the toplevel does not
// have the focus or is hidden (unmapped, iconified), the page's <html> element carries the
// attribute `data-window-inactive`; the page pauses what moves only for the eye. WebKit's
// own visibility state stays "visible" for a window that another one covers, so the
// toplevel's focus is the signal. Main thread only; no errors.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zellwyn_launcher::shell::gtk {

// The attribute on the page's <html> element while the window is not in front.
inline constexpr const char* kWindowInactiveAttribute = "data-window-inactive";

// Follows `window`'s focus and visibility for as long as both objects live and repeats
// the state to every page that finishes loading in `view`.
void watch_window_activity(GtkWindow* window, WebKitWebView* view);

}  // namespace zellwyn_launcher::shell::gtk

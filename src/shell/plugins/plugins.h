#pragma once
// The plugins the interface uses. Each runs on the main thread, inside Router::handle.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error/launcher_error.h"
#include "platform/opener.h"
#include "shell/core/event_delivery.h"
#include "shell/core/router.h"

namespace zellwyn_launcher::shell {

// What the window plugin may do to the window.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual void toggle_maximize() = 0;  // main thread
};

// listen {event, handler} -> event id; unlisten {event, eventId}; emit and emit_to
// {event, payload} queue the event for the page's listeners.
std::shared_ptr<Plugin> make_event_plugin(EventHub& events);
// open {path}: an address that platform::is_openable_address allows goes to the opener
// (called on the main thread; must not block); others are refused.
std::shared_ptr<Plugin> make_shell_plugin(std::shared_ptr<platform::Opener> opener);
// internal_toggle_maximize.
std::shared_ptr<Plugin> make_window_plugin(WindowControl& window);
// Every file-access command is refused: no path scope is granted.
std::shared_ptr<Plugin> make_fs_plugin();

// Registers event, shell, window and fs on the router. The updater plugin comes from
// the self-update code through Router::add_plugin("updater", ...).
void add_standard_plugins(Router& router, EventHub& events,
                          std::shared_ptr<platform::Opener> opener, WindowControl& window);

}  // namespace zellwyn_launcher::shell

#pragma once
// The plugins the interface uses. Each runs on the main thread, inside Router::handle.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error/launcher_error.h"
#include "shell/core/events.h"
#include "shell/core/router.h"

namespace zellwyn_launcher::shell {

// Hands an address to the system's handler (browser, mail, voice chat). Called on the
// main thread with an address that passed is_openable_address; must not block.
using Opener = std::function<Result<void>(const std::string& address)>;

// The addresses the launcher hands to the system: http, https, mailto, tel and the
// community's voice-chat scheme ts3server. Anything else stays closed.
bool is_openable_address(std::string_view address);

// What the window plugin may do to the window.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual void toggle_maximize() = 0;  // main thread
};

// listen {event, handler} -> event id; unlisten {event, eventId}; emit and emit_to
// {event, payload} queue the event for the page's listeners.
std::shared_ptr<Plugin> make_event_plugin(EventHub& events);
// open {path}: an allowed address goes to the opener; others are refused.
std::shared_ptr<Plugin> make_shell_plugin(Opener opener);
// internal_toggle_maximize.
std::shared_ptr<Plugin> make_window_plugin(WindowControl& window);
// Every file-access command is refused: no path scope is granted.
std::shared_ptr<Plugin> make_fs_plugin();

// Registers event, shell, window and fs on the router. The updater plugin comes from
// the self-update code through Router::add_plugin("updater", ...).
void add_standard_plugins(Router& router, EventHub& events, Opener opener, WindowControl& window);

}  // namespace zellwyn_launcher::shell

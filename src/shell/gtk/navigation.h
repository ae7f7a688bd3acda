#pragma once
// The window's navigation policy: pages of other origins never open inside the window. A
// navigation to one, and every new window, is cancelled, and an address that
// platform::is_openable_address allows goes to the system's handler instead; our own pages
// and about:blank load in place. Main thread; opening does not wait for the program it starts.

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/opener.h"

namespace zellwyn_launcher::shell::gtk {

void connect_navigation_policy(WebKitWebView* view, std::shared_ptr<platform::Opener> opener);

}  // namespace zellwyn_launcher::shell::gtk

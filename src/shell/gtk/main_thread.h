#pragma once
// The hop to the window's main thread (the GTK main loop's default context).

#include <functional>

namespace zellwyn_launcher::shell::gtk {

// Any thread: runs `fn` on the main loop, at once when called there. `fn` is destroyed on
// the main thread too.
void on_main(std::function<void()> fn);

}  // namespace zellwyn_launcher::shell::gtk

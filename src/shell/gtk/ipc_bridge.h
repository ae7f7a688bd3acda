#pragma once
// The page's road to the router: the script message handler "ipc" with reply. Each message,
// the text {"cmd": name, "args": value}, is read once and routed with the origin of the page
// the view showed when it came, in the order the messages came; a long one is copied out in
// the handler and checked on a worker thread while the main loop goes on drawing. Every call
// is answered exactly once with the envelope {"ok":true,"value":...} or {"ok":false,
// "error":...}; a responder may be called from any thread and the reply goes back on the main
// thread, in the order given, built in the engine's script context while a callback of the
// engine's that handed it over runs: nothing of the engine's script objects is kept past
// the callback that received it. Everything else runs on the main thread.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/core/router.h"

namespace zellwyn_launcher::shell::gtk {

struct IpcBridge {
    Router* router = nullptr;
    WebKitWebView* view = nullptr;  // the page whose origin the calls carry; null: none yet
    // Told the name of every call as it arrives, before it is routed (tests).
    std::function<void(const std::string&)> on_call;

    struct Arrivals;
    std::shared_ptr<Arrivals> arrivals;  // set by connect_ipc_bridge
    struct Answers;
    std::shared_ptr<Answers> answers;  // set by connect_ipc_bridge
};

// Registers the handler "ipc" on `content`; `bridge` outlives the content manager.
void connect_ipc_bridge(WebKitUserContentManager* content, IpcBridge& bridge);

}  // namespace zellwyn_launcher::shell::gtk

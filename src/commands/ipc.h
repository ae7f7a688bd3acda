#pragma once
// The wire between the shell (or the zl-ipc harness) and the command dispatcher.

#include <functional>
#include <string>

namespace zellwyn_launcher::commands {

// Answers one call exactly once. ok = true: `json` is the compact JSON text of the
// answer value; ok = false: the compact JSON text of the rejection value, which for
// every rejection of this program is a JSON string holding the error text.
// May be called from any thread; the shell hops to its own thread as it needs.
using Responder = std::function<void(bool ok, std::string json)>;

struct IpcCall {
    std::string name;            // command name exactly as the page sent it
    std::string payload_json;    // the arguments as JSON text (normally an object)
    bool bytes_payload = false;  // the call carried raw bytes instead of JSON
    std::string window_label = "main";
    Responder respond;
    // The front end already checked payload_json with json::check_document (it took it out of
    // a checked request), so the dispatcher does not read it twice.
    bool payload_checked = false;
};

}  // namespace zellwyn_launcher::commands

#pragma once
// The IPC intake of the window: every call of the page comes here on the main thread.
// "plugin:<plugin>|<command>" passes the permission table and goes to its plugin; any
// other name goes to the program's command dispatcher. Only pages of our own origin in
// the window "main" may call anything.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "error/result.h"
#include "ipc/ipc.h"
#include "json/value.h"
#include "shell/core/event_delivery.h"
#include "shell/core/permissions.h"

namespace zellwyn_launcher::shell {

// The program's commands. Answers false, without touching the call's responder, for a
// name it does not register; otherwise it owns the call and answers it exactly once.
// Runs on the main thread and must return at once.
using Dispatcher = std::function<bool(ipc::IpcCall)>;

// The channel-data command of progress channels, exempt from the permission check.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";
// The local origin the window serves its page from.
inline constexpr std::string_view kLocalOrigin = "zellwyn://localhost";
inline constexpr std::string_view kMainWindow = "main";

// A plugin command that passed the check.
struct PluginCall {
    std::string name;     // the full name, "plugin:shell|open"
    std::string command;  // "open"
    json::Value args;     // the payload
    std::string window_label;
    ipc::Responder respond;
};

class Plugin {
  public:
    virtual ~Plugin() = default;
    // Main thread. Answers false, without responding, for a command it does not know.
    virtual bool handle(PluginCall& call) = 0;
};

class Router {
  public:
    Router(const PermissionTable& table, Dispatcher dispatcher, EventHub& events);

    // Registers the plugin named `name` ("event", "shell", ...); replaces an earlier one.
    void add_plugin(std::string name, std::shared_ptr<Plugin> plugin);

    // Main thread. Answers every call exactly once: here for refusals and plugin calls
    // that answer at once, later (any thread) for the dispatcher's commands. `origin` is
    // that of the page that sent the call; the call's web view is its window's one view.
    void handle(ipc::IpcCall call, const Origin& origin);

  private:
    const PermissionTable& table_;
    Dispatcher dispatcher_;
    EventHub& events_;
    std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins_;
};

void reject(const ipc::Responder& respond, std::string_view text);
void resolve_null(const ipc::Responder& respond);

// "invalid args `{key}` for command `{command}`: {reason}", as the dispatcher words it.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// A required string argument, or the invalid-args text.
BasicResult<std::string, std::string> string_arg(const PluginCall& call, std::string_view key);
// A required unsigned integer argument, or the invalid-args text.
BasicResult<std::uint64_t, std::string> u64_arg(const PluginCall& call, std::string_view key);
// The id of a progress-channel argument ({"__channel": id}), or the invalid-args text.
BasicResult<std::uint64_t, std::string> channel_arg(const PluginCall& call, std::string_view key);

}  // namespace zellwyn_launcher::shell

/*
 * Decides for each call of the page who answers it, and refuses the rest. Router::handle first
 * sends names outside the plugin form to the dispatcher, then serves the channel fetch itself, and
 * passes the remaining plugin commands through the permission table to the registered Plugin. The
 * first two paths rest on the local origin and the main window, the third on the table. The
 * argument helpers give plugins either a value or a ready error text, and reject and resolve_null
 * turn an outcome into the JSON the responder carries.
 */
#include "shell/core/router.h"

#include "json/json.h"

namespace zellwyn_launcher::shell {

namespace {

std::string not_allowed(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}
std::string not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

// A payload that is no object counts as having no arguments, so the callers report a missing key.
const json::Value* find_arg(const PluginCall& call, std::string_view key) {
    return call.args.is_object() ? call.args.find(key) : nullptr;
}

std::string missing(const PluginCall& call, std::string_view key) {
    return invalid_args(key, call.command,
                        "command " + call.command + " missing required key " + std::string(key));
}

}  // namespace

// The text goes out as a quoted JSON string; with an empty responder nothing is sent.
void reject(const ipc::Responder& respond, std::string_view text) {
    if (respond) respond(false, json::quote(text));
}

void resolve_null(const ipc::Responder& respond) {
    if (respond) respond(true, "null");
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

BasicResult<std::string, std::string> string_arg(const PluginCall& call, std::string_view key) {
    const json::Value* v = find_arg(call, key);
    if (v == nullptr) return make_err(missing(call, key));
    if (!v->is_string()) return make_err(invalid_args(key, call.command, "expected a string"));
    return v->as_string();
}

BasicResult<std::uint64_t, std::string> u64_arg(const PluginCall& call, std::string_view key) {
    const json::Value* v = find_arg(call, key);
    if (v == nullptr) return make_err(missing(call, key));
    // A number of another kind is refused rather than converted, so no value is rounded or
    // wrapped.
    if (!v->is_number() || v->as_number().kind != json::Number::Kind::U64) {
        return make_err(invalid_args(key, call.command, "expected an unsigned integer"));
    }
    return v->as_number().u;
}

BasicResult<std::uint64_t, std::string> channel_arg(const PluginCall& call, std::string_view key) {
    const json::Value* v = find_arg(call, key);
    if (v == nullptr) return make_err(missing(call, key));
    const json::Value* id = v->is_object() ? v->find("__channel") : nullptr;
    if (id == nullptr || !id->is_number() || id->as_number().kind != json::Number::Kind::U64) {
        return make_err(invalid_args(key, call.command, "expected a channel"));
    }
    return id->as_number().u;
}

Router::Router(const PermissionTable& table, Dispatcher dispatcher, EventHub& events)
    : table_(table), dispatcher_(std::move(dispatcher)), events_(events) {}

void Router::add_plugin(std::string name, std::shared_ptr<Plugin> plugin) {
    plugins_[std::move(name)] = std::move(plugin);
}

void Router::handle(ipc::IpcCall call, const Origin& origin) {
    auto plugin_name = split_plugin_command(call.name);
    // The bridge serves our own pages in our own window only, whatever the table says.
    bool trusted = origin.local && call.window_label == kMainWindow;

    if (!plugin_name) {
        if (!trusted) return reject(call.respond, not_allowed(call.name));
        // Both are copied out because the call is moved into the dispatcher, and a false answer
        // still has to be rejected by name.
        ipc::Responder respond = call.respond;
        std::string name = call.name;
        if (!dispatcher_ || !dispatcher_(std::move(call))) reject(respond, not_found(name));
        return;
    }

    if (call.name == kChannelFetchCommand) {
        if (!trusted) return reject(call.respond, not_allowed(call.name));
        // A payload that does not parse becomes a default Value, which has no "id", so u64_arg
        // supplies the refusal.
        auto parsed = json::parse_value(call.payload.text());
        PluginCall pc{call.name, "fetch", parsed ? std::move(*parsed) : json::Value{},
                      call.window_label, call.respond};
        auto id = u64_arg(pc, "id");
        if (!id) return reject(call.respond, id.error());
        auto data = events_.fetch_channel_data(*id);
        if (!data) return reject(call.respond, "channel data not found");
        call.respond(true, std::move(*data));
        return;
    }

    // The permission check comes before the plugin lookup, so a page without a grant gets the same
    // refusal whether or not the plugin is registered.
    if (!table_.find_grants(call.name, call.window_label, kMainWindow, origin)) {
        return reject(call.respond, not_allowed(call.name));
    }
    auto plugin = plugins_.find(plugin_name->first);
    if (plugin == plugins_.end() || !plugin->second)
        return reject(call.respond, not_found(call.name));

    auto args = json::parse_value(call.payload.text());
    if (!args) return reject(call.respond, args.error().message);
    PluginCall pc{call.name, std::string(plugin_name->second), std::move(*args), call.window_label,
                  call.respond};
    // False means the plugin has not responded, so the refusal here is the call's only answer.
    if (!plugin->second->handle(pc)) reject(call.respond, not_found(call.name));
}

}  // namespace zellwyn_launcher::shell

// Plays the old launcher in the updater's install test: registers the updater plugin on a
// real router with the program's permission table, checks for an update and installs it.
// Its own arguments are the launcher arguments passed on to the new version. Endpoint and
// key come from ZL_UPDATE_ENDPOINT and ZL_UPDATE_PUBKEY.
// Exit status: 0 only through the updater (installed and restarted), 2 when a call was
// rejected (the text on standard error), 3 when no answer came.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "json/json.h"
#include "runtime/runtime.h"
#include "shell/core/app_config.h"
#include "shell/core/permissions.h"
#include "shell/core/router.h"
#include "shell/plugins/updater_plugin.h"

using namespace zellwyn_launcher;

namespace {

struct Answer {
    bool ok = false;
    std::string json;
};

Answer call(shell::Router& router, std::string name, std::string payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    ipc::IpcCall inv;
    inv.name = std::move(name);
    inv.payload = ipc::Payload::check(std::move(payload)).value();
    inv.respond = [promise](bool ok, std::string json) { promise->set_value({ok, json}); };
    router.handle(std::move(inv), shell::Origin::local_origin());
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "no answer\n");
        std::exit(3);
    }
    Answer a = future.get();
    if (!a.ok) {
        std::fprintf(stderr, "rejected: %s\n", a.json.c_str());
        std::exit(2);
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    const char* endpoint = std::getenv("ZL_UPDATE_ENDPOINT");
    const char* pubkey = std::getenv("ZL_UPDATE_PUBKEY");
    if (!endpoint || !pubkey) return 4;

    runtime::Runtime rt;
    shell::EventHub events;
    shell::PermissionTable table = shell::build_permission_table();
    shell::Router router(table, {}, events);
    services::updater::UpdaterOptions options;
    options.endpoint = endpoint;
    options.pubkey = pubkey;
    options.current_version = shell::build_app_config(shell::default_build_settings()).version;
    options.args.assign(argv + 1, argv + argc);
    options.allow_loopback_http = true;
    router.add_plugin("updater", shell::make_updater_plugin(rt, events, options));

    Answer update = call(router, "plugin:updater|check", "{}");
    auto parsed = json::parse_value(update.json);
    const json::Value* rid = parsed && parsed->is_object() ? parsed->find("rid") : nullptr;
    if (!rid) {
        std::fprintf(stderr, "no update offered: %s\n", update.json.c_str());
        return 2;
    }
    call(router, "plugin:updater|download_and_install",
         R"({"rid":)" + json::to_compact(*rid) + R"(,"onEvent":{"__channel":1}})");
    std::fprintf(stderr, "download_and_install answered instead of ending the process\n");
    return 2;
}

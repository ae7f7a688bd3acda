// get_live_manifest, get_manifest_for_version, get_version_history: the distribution
// server's manifests and version list, handed to the page as they are.

#include "commands/commands.h"
#include "json/writer.h"
#include "services/cdn/dist_fetch.h"

namespace zellwyn_launcher::commands {

namespace {
// Built anew for each command from the application's service settings.
services::cdn::DistServer dist_server(const App& app) {
    return {app.services.dist_base_url, app.services.ca_file};
}
}  // namespace

// The answer is serialised from the fetched manifest record; a failed fetch passes its own error
// on, which the dispatcher turns into the rejection text.
runtime::Task<Answer> get_live_manifest(App& app, const CallArgs&) {
    auto server = dist_server(app);
    auto manifest = co_await services::cdn::fetch_live_manifest(server);
    if (!manifest) co_return fail(std::move(manifest).error());
    co_return records::manifest_to_json_bytes(*manifest);
}

runtime::Task<Answer> get_manifest_for_version(App& app, const CallArgs& args) {
    // A missing or malformed version throws here, before any request is made.
    std::string version = args.get<json::String>("version");
    auto server = dist_server(app);
    auto manifest = co_await services::cdn::fetch_manifest_for_version(server, std::move(version));
    if (!manifest) co_return fail(std::move(manifest).error());
    co_return records::manifest_to_json_bytes(*manifest);
}

runtime::Task<Answer> get_version_history(App& app, const CallArgs&) {
    // The server description lives in the coroutine's frame, so it stays valid while the fetch is
    // suspended.
    auto server = dist_server(app);
    auto versions = co_await services::cdn::fetch_version_history(server);
    if (!versions) co_return fail(std::move(versions).error());
    co_return json::to_compact(*versions);
}

}  // namespace zellwyn_launcher::commands

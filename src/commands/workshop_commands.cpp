// The Workshop commands: install status, downloads, the item's Steam folder and the
// item preview from the Steam Web API.

#include <memory>
#include <mutex>

#include "commands/commands.h"
#include "platform/opener.h"
#include "platform/sync_root.h"
#include "records/workshop.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "services/cdn/workshop_preview.h"
#include "services/steam/simulated_steam.h"
#include "services/workshop/download.h"
#include "services/workshop/install.h"
#include "services/workshop/tracking.h"

namespace zellwyn_launcher::commands {

namespace steam = services::steam;
namespace workshop = services::workshop;

// Unlike the download command, this one takes its folder from mod_folder_of and has no branch that
// rejects the path.
runtime::Task<Answer> check_workshop_installed(App&, const CallArgs& args) {
    auto mods = args.get<records::WorkshopModInfoListKind>("mods");
    const std::string mod_folder = platform::mod_folder_of(args.get<json::String>("installPath"));
    // The job owns its inputs, the list by move and the folder by copy, so the code run through
    // run_blocking holds no reference into this coroutine's frame.
    auto job = [mods = std::move(mods), mod_folder] {
        return records::workshop_install_statuses_to_json_bytes(
            workshop::collect_workshop_install_status(mods, mod_folder));
    };
    co_return co_await runtime::run_blocking(std::move(job));
}

runtime::Task<Answer> download_workshop_mods(App& app, const CallArgs& args) {
    auto mods = args.get<records::WorkshopModInfoListKind>("mods");
    auto mod_folder = platform::writable_mod_folder_of(args.get<json::String>("installPath"));
    // The path is checked before Steam is asked for, so a refused folder is reported even when
    // Steam is not running.
    if (!mod_folder) co_return fail(std::move(mod_folder).error());
    auto client = steam::init_steam_client(steam_sessions(app));
    if (!client) {
        // The client's own error text is appended to the shared prefix, and the whole reaches the
        // page behind "Steam Error: ".
        co_return fail(LauncherError::steam(std::string(workshop::steam_needed_for_downloads) +
                                            client.error().text()));
    }
    // The run takes the holder over and gives it up when it ends, whatever it answers.
    auto done = co_await workshop::download_workshop_items(
        app.emit, std::move(*client), std::move(mods), *mod_folder, runtime::system_clock());
    if (!done) co_return fail(std::move(done).error());
    co_return answer_null();
}

// Goes through three steps that can each reject the call: getting a Steam client, finding the
// item's folder, and opening it. The first two reject with a Steam error, the last with an
// internal one.
runtime::Task<Answer> open_workshop_mod_folder(App& app, const CallArgs& args) {
    const std::uint64_t id = args.get<json::U64>("workshopId");
    auto client = steam::init_steam_client(steam_sessions(app));
    if (!client) {
        co_return fail(
            LauncherError::steam("Steam must be running. Error: " + client.error().text()));
    }
    // `client` holds the session until this call ends, whichever way it ends.
    const auto info = workshop::item_folder(*client, id);
    // An item without folder information ends here, before the opener is called. For id 42 the
    // page sees "Steam Error: Could not get install info for workshop item 42".
    if (!info) {
        co_return fail(LauncherError::steam("Could not get install info for workshop item " +
                                            std::to_string(id)));
    }
    auto opened = app.opener.open_folder(info->folder);
    if (!opened) co_return fail(LauncherError::internal(opened.error().text()));
    co_return answer_null();
}

// Needs no Steam client: the preview is fetched over the Web API, with the base address and CA
// file taken from `app.services`.
runtime::Task<Answer> query_workshop_mod(App& app, const CallArgs& args) {
    std::string id = args.get<json::String>("id");
    services::cdn::SteamWebApi api;
    api.base_url = app.services.steam_web_api_base;
    api.ca_file = app.services.ca_file;
    // Both `api` and `id` are moved into the fetch, so neither may be relied on after this line.
    auto preview = co_await services::cdn::fetch_workshop_preview(std::move(api), std::move(id));
    if (!preview) co_return fail(std::move(preview).error());
    // The serializer writes into `out`, and that JSON text becomes the answer as it stands.
    std::string out;
    records::serialize_workshop_item_preview(*preview, out);
    co_return out;
}

}  // namespace zellwyn_launcher::commands

// The update engine's commands: check_for_updates, verify_installed_files, perform_update,
// perform_update_v2 and perform_full_update. Thin wrappers: the work is done by the
// downloader services. Each refuses an empty or relative install path, since each may make
// or change the mod folder (the checks make a missing one); the three updates take turns on
// one sync root, among the tasks of this process and among processes (two launchers, or a
// launcher and zl-ipc): one update's removal of the folders its deletions emptied would
// otherwise pull a folder from under the other's new file.

#include <chrono>
#include <memory>
#include <mutex>

#include "commands/commands.h"
#include "platform/console.h"
#include "platform/sync_root.h"
#include "records/manifest.h"
#include "records/update_plan.h"
#include "records/workshop.h"
#include "runtime/async_mutex.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "services/downloader/full_update.h"
#include "services/downloader/pipeline.h"
#include "services/downloader/sha256.h"
#include "services/downloader/update_check.h"
#include "services/downloader/update_run.h"
#include "services/steam/simulated_steam.h"

namespace zellwyn_launcher::commands {

namespace downloader = services::downloader;
namespace steam = services::steam;

namespace {

// The turn of one update on its sync root, whatever the folder's spelling. Never destroyed:
// a task still waiting when the process ends is dropped with the runtime, not with this.
runtime::AsyncMutex& update_turn(const std::string& sync_root) {
    static auto* turns = new runtime::KeyedAsyncMutexes;
    return turns->of(platform::folder_key(sync_root));
}

// How often an update waiting for another process's update of its folder tries again.
constexpr auto folder_lock_retry = std::chrono::milliseconds(100);

// The lock file of one sync root among processes: named after the digest of the folder's
// one key (platform::folder_key), so every spelling of the folder meets the same lock, and
// kept outside the mod folder, so taking the turn makes no folder before the update's own
// steps do (a missing folder still meets the check's own line that makes it).
std::string update_lock_name(const std::string& sync_root) {
    return "update-" + downloader::sha256_hex(platform::folder_key(sync_root)) + ".lock";
}

// The sync root's lock among processes. Tried without waiting and tried again after a sleep,
// so no runtime thread is held while another process updates the folder (a blocking flock
// would hold a pool thread that no shutdown could take back); a task dropped at exit just
// closes its descriptor. Where the lock cannot be opened or taken, the update goes on
// without it, as it would without another process.
runtime::Task<platform::UniqueFd> folder_turn(const std::string& sync_root) {
    auto open = [name = update_lock_name(sync_root)] {
        return platform::open_user_lock_file(name);
    };
    auto fd = co_await runtime::run_blocking(std::move(open));
    if (!fd) co_return platform::UniqueFd{};
    while (true) {
        switch (platform::try_lock_exclusive(fd->get())) {
            case platform::LockTry::Taken:
                co_return std::move(*fd);
            case platform::LockTry::Unsupported:
                co_return platform::UniqueFd{};
            case platform::LockTry::Busy:
                co_await runtime::sleep_for(folder_lock_retry);
        }
    }
}

// Held for a whole update: the turn among this process's tasks first, then the folder's
// lock among processes; given back the other way round (members end in reverse order).
struct UpdateTurn {
    runtime::AsyncMutex::Guard in_process;
    platform::UniqueFd across_processes;
};

runtime::Task<UpdateTurn> take_update_turn(const std::string& sync_root) {
    UpdateTurn turn;
    turn.in_process = co_await update_turn(sync_root).lock();
    turn.across_processes = co_await folder_turn(sync_root);
    co_return turn;
}

using Texts = json::List<json::String>;

downloader::CheckContext check_context(const App& app) {
    return {{app.services.dist_base_url, app.services.ca_file}, app.emit};
}

downloader::RunContext run_context(const App& app) {
    services::cdn::HttpClientOptions options;
    options.ca_file = app.services.ca_file;
    // Room for a larger piece of each body while the previous one unpacks: fewer, longer
    // steps through the decoder, at 1 MiB per transfer.
    options.max_buffered_bytes = downloader::body_buffer_bytes;
    options.receive_buffer_bytes = downloader::receive_buffer_bytes;
    return {options, app.emit};
}

Answer plan_answer(Result<records::UpdatePlan> plan) {
    if (!plan) return fail(std::move(plan).error());
    return records::update_plan_to_json_bytes(*plan);
}

}  // namespace

runtime::Task<Answer> check_for_updates(App& app, const CallArgs& args) {
    auto sync_root = platform::writable_mod_folder_of(args.get<json::String>("installPath"));
    if (!sync_root) co_return fail(std::move(sync_root).error());
    co_return plan_answer(co_await downloader::check_update_plan(check_context(app), *sync_root));
}

runtime::Task<Answer> verify_installed_files(App& app, const CallArgs& args) {
    auto sync_root = platform::writable_mod_folder_of(args.get<json::String>("installPath"));
    if (!sync_root) co_return fail(std::move(sync_root).error());
    co_return plan_answer(co_await downloader::verify_install_full(check_context(app), *sync_root));
}

runtime::Task<Answer> perform_update(App& app, const CallArgs& args) {
    auto sync_root = platform::writable_mod_folder_of(args.get<json::String>("installPath"));
    auto files = args.get<records::ManifestFileListKind>("files");
    auto to_delete = args.get<Texts>("filesToDelete");
    args.drop_payload();
    if (!sync_root) co_return fail(std::move(sync_root).error());
    auto turn = co_await take_update_turn(*sync_root);
    // A fixed limit of eight, whatever the settings say.
    auto done = co_await downloader::run_update(run_context(app), *sync_root, std::move(files),
                                                std::move(to_delete), 8, true);
    if (!done) co_return fail(std::move(done).error());
    co_return answer_null();
}

runtime::Task<Answer> perform_update_v2(App& app, const CallArgs&) {
    const records::Settings settings = app.state.settings_copy();
    auto root = platform::writable_mod_folder_of(settings.mod_install_path.value_or(""));
    if (!root) co_return fail(std::move(root).error());
    const std::string sync_root = std::move(*root);
    auto turn = co_await take_update_turn(sync_root);
    auto plan = co_await downloader::check_update_plan(check_context(app), sync_root);
    if (!plan) co_return fail(std::move(plan).error());
    auto done = co_await downloader::run_update(
        run_context(app), sync_root, std::move(plan->files_to_download),
        downloader::file_status_paths(plan->files_to_delete), settings.parallel_downloads,
        settings.multithreading_enabled);
    if (!done) co_return fail(std::move(done).error());
    co_return answer_null();
}

runtime::Task<Answer> perform_full_update(App& app, const CallArgs& args) {
    downloader::FullUpdateRequest request;
    auto sync_root = platform::writable_mod_folder_of(args.get<json::String>("installPath"));
    request.files = args.get<records::ManifestFileListKind>("files");
    request.files_to_delete = args.get<Texts>("filesToDelete");
    request.workshop_mods = args.get<records::WorkshopModInfoListKind>("workshopMods");
    request.all_workshop_mod_ids = args.get<Texts>("allWorkshopModIds");
    args.drop_payload();
    if (!sync_root) co_return fail(std::move(sync_root).error());
    request.mod_folder = std::move(*sync_root);

    platform::print_line(">>> [CMD perform_full_update] install_path=" + request.mod_folder +
                         ", files=" + std::to_string(request.files.size()) +
                         ", files_to_delete=" + std::to_string(request.files_to_delete.size()) +
                         ", workshop_mods=" + std::to_string(request.workshop_mods.size()) +
                         ", all_ws_ids=" + std::to_string(request.all_workshop_mod_ids.size()));
    for (std::size_t i = 0; i < request.files_to_delete.size(); ++i) {
        platform::print_line("   [CMD delete] [" + std::to_string(i) +
                             "] = " + request.files_to_delete[i]);
    }
    app.state.with_settings([&request](const records::Settings& s) {
        request.parallel_downloads = s.parallel_downloads;
        request.multithreading = s.multithreading_enabled;
    });

    downloader::FullUpdateContext context{run_context(app), steam_sessions(app),
                                          runtime::system_clock()};
    auto turn = co_await take_update_turn(request.mod_folder);
    auto done = co_await downloader::run_full_update(context, std::move(request));
    if (!done) co_return fail(std::move(done).error());
    co_return answer_null();
}

}  // namespace zellwyn_launcher::commands

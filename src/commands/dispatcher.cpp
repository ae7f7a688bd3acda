#include <array>
#include <memory>

#include "commands/commands.h"
#include "json/writer.h"
#include "launcher_version.h"
#include "platform/console.h"
#include "runtime/heap.h"
#include "runtime/ticket_line.h"

namespace zellwyn_launcher::commands {

namespace {

struct Entry {
    std::string_view name;
    CommandFn fn;  // nullptr: answered by the dispatcher itself
    // Takes the settings turn: the commands that write the settings in memory and on disk
    // run one at a time, in the order their calls came, each answered before the next
    // begins.
    bool settings_order = false;
};

constexpr std::string_view launcher_version = kLauncherVersion;

const std::array<Entry, 28> table = {{
    {"get_settings", get_settings, true},
    {"save_settings", save_settings, true},
    {"accept_tos", accept_tos, true},
    {"revoke_tos", revoke_tos, true},
    {"authenticate", authenticate},
    {"close_app", close_app},
    {"get_launcher_version", nullptr},
    {"read_text_file", read_text_file},
    {"open_file_dialog", open_file_dialog},
    {"open_folder_dialog", open_folder_dialog},
    {"check_workshop_installed", check_workshop_installed},
    {"download_workshop_mods", download_workshop_mods},
    {"open_workshop_mod_folder", open_workshop_mod_folder},
    {"query_workshop_mod", query_workshop_mod},
    {"check_for_updates", check_for_updates},
    {"verify_installed_files", verify_installed_files},
    {"perform_update", perform_update},
    {"perform_update_v2", perform_update_v2},
    {"perform_full_update", perform_full_update},
    {"get_live_manifest", get_live_manifest},
    {"get_manifest_for_version", get_manifest_for_version},
    {"get_version_history", get_version_history},
    {"start_sync", start_sync},
    {"pause_sync", pause_sync},
    {"resume_sync", resume_sync},
    {"verify_files", verify_files},
    {"launch_game", launch_game},
    {"scan_arma_profiles", scan_arma_profiles},
}};

// The settings commands' turns: never destroyed, since a task that holds a ticket may be
// dropped with the runtime after its App is gone.
runtime::TicketLine& settings_turns() {
    static auto* turns = new runtime::TicketLine;
    return *turns;
}

const std::array<std::string_view, 28> names = [] {
    std::array<std::string_view, 28> out{};
    for (std::size_t i = 0; i < table.size(); ++i)
        out[i] = table[i].name;
    return out;
}();

// A call whose arguments or answer reach this size has made and freed many blocks, many
// of them on worker threads' own heaps; their free pages go back to the system after it.
constexpr std::size_t large_call_bytes = 256 * 1024;

// One call's task: read the arguments, run the work, answer exactly once. An argument
// refusal answers the invalid-args text; an internal fault answers "Internal Error: ..."
// instead of leaving the page waiting.
// A settings call waits for its `turn` first and holds it until its answer is out, so the
// last settings call answered is the one whose record both the memory and the file hold.
runtime::Task<void> run_command(App& app, const Entry& entry, std::shared_ptr<CallArgs> args,
                                ipc::Responder respond, runtime::TicketLine::Ticket turn) {
    if (entry.settings_order) co_await turn.wait();
    bool answered = false;
    bool large = args->payload_size() >= large_call_bytes;
    std::string fault;
    try {
        Answer a = co_await entry.fn(app, *args);
        answered = true;
        if (a) {
            large = large || a.value().size() >= large_call_bytes;
            respond(true, std::move(a.value()));
        } else {
            respond(false, json::quote(a.error().text()));
        }
    } catch (const ArgRejection& r) {
        answered = true;
        respond(false, json::quote(r.text));
    } catch (...) {
        fault = runtime::describe_exception(std::current_exception());
    }
    if (!answered) {
        platform::print_error_line("command " + args->command() + " failed: " + fault);
        respond(false, json::quote(LauncherError::internal(fault).text()));
    }
    turn.release();
    const bool closing = args->command() == "close_app";
    args.reset();
    if (large) runtime::release_free_heap();
    if (closing && app.exit_app) app.exit_app(0);
}

}  // namespace

std::span<const std::string_view> command_names() {
    return names;
}

bool invoke_handler(App& app, ipc::IpcCall call) {
    const Entry* entry = nullptr;
    for (const auto& e : table) {
        if (e.name == call.name) {
            entry = &e;
            break;
        }
    }
    if (!entry) return false;
    if (!entry->fn) {
        call.respond(true, json::quote(launcher_version));
        return true;
    }
    // The payload was checked where the call came in; arguments are read from its text
    // when a command asks.
    auto args = std::make_shared<CallArgs>(std::move(call.name), std::move(call.payload));
    // The ticket is taken here, as the call comes: the tasks start on strands of their own
    // and may first run in any order.
    runtime::TicketLine::Ticket turn;
    if (entry->settings_order) turn = settings_turns().take();
    app.runtime.spawn(
        run_command(app, *entry, std::move(args), std::move(call.respond), std::move(turn)));
    return true;
}

}  // namespace zellwyn_launcher::commands

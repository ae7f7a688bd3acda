// zl-ipc: the launcher's back end without a window. One JSON request per line on standard
// input, {"id": any, "cmd": "<name>", "args": value}; one JSON line per answer and per
// event on standard output. See tools/README.md.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "json/json.h"
#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/user_dirs.h"
#include "runtime/heap.h"
#include "runtime/runtime.h"
#include "services/steam/simulated_steam.h"
#include "state/settings_file.h"

using namespace zellwyn_launcher;

namespace {

// An empty dialog_answers means that no answer file was given.
struct Options {
    commands::ServiceConfig services;
    std::string dialog_answers;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "zl-ipc: %s\nusage: zl-ipc [--dist-base URL] [--steam-web-api-base URL] "
                 "[--ca-file FILE] [--steam-sim DIR] [--dialog-answers FILE]\n",
                 why);
    std::exit(2);
}

// Starts from the built-in addresses and lets the options replace them; when an option is
// repeated, the last one wins. A bad option ends the process through usage() with status 2, so a
// returned value is complete.
Options parse_options(int argc, char** argv) {
    Options o;
    o.services.dist_base_url = ZELLWYN_DIST_BASE_URL;
    o.services.steam_web_api_base = ZELLWYN_STEAM_WEB_API_BASE;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Steps i forward through its reference capture, so the loop does not read the value again
        // as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "--dist-base") {
            o.services.dist_base_url = value();
        } else if (a == "--steam-web-api-base") {
            o.services.steam_web_api_base = value();
        } else if (a == "--ca-file") {
            o.services.ca_file = value();
        } else if (a == "--steam-sim") {
            o.services.steam_sim_dir = value();
        } else if (a == "--dialog-answers") {
            o.dialog_answers = value();
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    return o;
}

// Counts the calls still waiting for their answer.
class InFlight {
  public:
    void add() {
        std::lock_guard lock(m_);
        ++n_;
    }
    void done() {
        std::lock_guard lock(m_);
        // The count drops and is tested under one lock, so exactly one caller sees it reach zero
        // and wakes the waiter.
        if (--n_ == 0) cv_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return n_ == 0; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    long n_ = 0;
};

// Both id_json and json must already be JSON text, since they are inserted unchanged. With id 7
// and the value true the line is {"id":7,"ok":true,"value":true}; a failure carries "error" in
// place of "value".
void print_answer(const std::string& id_json, bool ok, std::string_view json) {
    platform::print_line_parts({"{\"id\":", id_json,
                                ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":", json,
                                "}"});
}

// Ends the process from whichever thread calls it, without waiting for requests still in flight.
[[noreturn]] void exit_now(int status) {
    // Not fflush(nullptr): it would wait for the lock of stdin, which the reading thread
    // holds while it waits for input. Our own lines are written unbuffered anyway.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no destructors and no atexit handlers, so nothing is torn down while other
    // threads may still be using it.
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    runtime::bound_heap_retention();
    Options options = parse_options(argc, argv);

    // The process's one Steam session, on the simulated Steam when a fixture folder is given.
    services::steam::SteamSessions steam_sessions(
        services::steam::steam_source_for(options.services.steam_sim_dir));

    runtime::Runtime rt;
    state::AppState app_state;
    platform::SystemConfigDir config_dirs;
    platform::SystemDocumentsDir documents_dirs;
    platform::XdgOpener opener(platform::system_process_starter());
    // Without an answer file the dialogs are still scripted, with an empty list of answers.
    auto dialogs =
        options.dialog_answers.empty()
            ? std::make_unique<platform::ScriptedDialogBackend>(std::vector<std::string>{})
            : platform::ScriptedDialogBackend::from_file(options.dialog_answers);

    // The event callback quotes the name but inserts the payload as it is, so a payload must be
    // JSON text already. The status callback leaves through exit_now, so calls still waiting at
    // that moment may get no answer.
    commands::App app{rt,
                      app_state,
                      config_dirs,
                      documents_dirs,
                      platform::system_process_starter(),
                      opener,
                      *dialogs,
                      [](std::string_view event, std::string payload) {
                          platform::print_line("{\"event\":" + json::quote(event) +
                                               ",\"payload\":" + payload + "}");
                      },
                      [](int status) { exit_now(status); },
                      options.services};
    // The app keeps only a pointer; steam_sessions is declared earlier in main and therefore
    // outlives it.
    app.steam = &steam_sessions;

    // Settings are loaded before the first request is read, so a failure here ends with status 101
    // and no answers.
    if (auto setup = state::setup_settings(config_dirs, app_state); !setup) {
        platform::print_error_line("Failed to setup app: error encountered during setup hook: " +
                                   setup.error());
        exit_now(101);
    }

    InFlight in_flight;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto request = ipc::read_request(std::move(line));
        // A request that cannot be used is answered with a null id and never counted as in flight,
        // and the loop goes on with the next line. The failed read has to be tested first, because
        // the later tests look inside the result.
        if (!request || !request->object || !request->name) {
            std::string why = !request ? request.error()
                                       : (!request->object ? "request is not a JSON object"
                                                           : "request has no string `cmd`");
            print_answer("null", false, json::quote(why));
            continue;
        }
        // Copied out because the answer may come long after this request object is gone.
        std::string id_json = request->id_json;

        ipc::IpcCall call{std::move(*request->name), std::move(request->payload), "main", {}};
        // Counted before the call is handed over: a handler may answer before invoke_handler
        // returns, and done() would then take the count from 0 to -1.
        in_flight.add();
        // Each call must be answered exactly once. A second answer would lower the count for
        // another call and let the final wait end early.
        call.respond = [id_json, &in_flight](bool ok, std::string json) {
            print_answer(id_json, ok, json);
            in_flight.done();
        };
        // The name and the responder are copied because the call is moved away below, and both are
        // needed if no handler takes it. Answering through the copy also lowers the in-flight
        // count.
        std::string name = call.name;
        auto respond = call.respond;
        if (!commands::invoke_handler(app, std::move(call))) {
            respond(false, json::quote("Command " + name + " not found"));
        }
    }
    // End of input stops the reading, not the work: answers still due are printed before the exit.
    // Only answers are counted, so work that a command continues after its answer is not waited
    // for.
    in_flight.wait_idle();
    exit_now(0);
}

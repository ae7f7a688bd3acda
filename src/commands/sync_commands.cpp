// The simulated sync and its stub commands: start_sync, pause_sync, resume_sync,
// verify_files.

#include "commands/commands.h"
#include "records/answers.h"

namespace zellwyn_launcher::commands {

namespace {

// Makes 100 steps of 100 ms each, so a run lasts about ten seconds. Each step adds 1,000,000
// bytes, which brings the last progress event to 100,000,000, equal to `total_bytes`; its step
// number is 99, since counting starts at zero. If either constant changes, the increment must
// follow or the totals no longer meet.
runtime::Task<void> simulated_sync_task(App& app) {
    constexpr std::uint64_t total_bytes = 100'000'000;
    constexpr std::uint64_t steps = 100;
    std::uint64_t bytes = 0;
    for (std::uint64_t step = 0; step < steps; ++step) {
        co_await runtime::sleep_for(std::chrono::milliseconds(100));
        bytes += 1'000'000;
        records::DownloadProgress p{"downloading", "mod_part_" + std::to_string(step) + ".pbo",
                                    step,          steps,
                                    bytes,         total_bytes,
                                    5'242'880};
        std::string payload;
        records::serialize_download_progress(p, payload);
        emit_event(app, "download-progress", std::move(payload));
    }
    // Sent after the loop, so listeners get it behind the last progress event.
    emit_event(app, "sync-complete", "null");
}

}  // namespace

runtime::Task<Answer> start_sync(App& app, const CallArgs&) {
    // The spawned task runs on after the answer and keeps a reference to `app`, which must outlive
    // it. A false result from begin_sync_once starts nothing, yet the page still gets null.
    if (app.state.begin_sync_once()) app.runtime.spawn(simulated_sync_task(app));
    co_return answer_null();
}

runtime::Task<Answer> pause_sync(App&, const CallArgs&) {
    co_return answer_null();
}

runtime::Task<Answer> resume_sync(App&, const CallArgs&) {
    co_return answer_null();
}

runtime::Task<Answer> verify_files(App&, const CallArgs&) {
    // The wait stands in for the work: no file is read, and the answer is the same fixed text
    // whatever the arguments.
    co_await runtime::sleep_for(std::chrono::seconds(2));
    co_return std::string(
        R"({"filesChecked":150,"filesCorrupted":[],"filesMissing":[],"filesOk":150,"verified":true})");
}

}  // namespace zellwyn_launcher::commands

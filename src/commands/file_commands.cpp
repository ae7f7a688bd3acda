// read_text_file, the two dialogs, close_app and the placeholder authenticate.

#include <asio.hpp>
#include <memory>
#include <mutex>

#include "commands/commands.h"
#include "json/writer.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "records/answers.h"
#include "runtime/blocking.h"
#include "text/quote.h"

namespace zellwyn_launcher::commands {

namespace {

// The one-shot channel between a dialog's callback (any thread) and the waiting command.
struct DialogWait : std::enable_shared_from_this<DialogWait> {
    // Pending changes once, to one of the other three, and always under the mutex.
    enum class State { Pending, Chosen, Closed, Abandoned };
    explicit DialogWait(runtime::Executor ex) : timer(ex) {}
    // Serves as both time limit and wake-up: it either expires or is cancelled by settle.
    asio::steady_timer timer;
    std::mutex mutex;
    State state = State::Pending;
    // Final once the state has left Pending, so the commands read it without the lock after
    // wait_for reports Chosen.
    std::optional<std::string> path;

    void settle(State s, std::optional<std::string> p) {
        {
            std::lock_guard lock(mutex);
            if (state != State::Pending) return;  // a late choice reaches nobody
            state = s;
            path = std::move(p);
        }
        // The callback may be on another thread, so the timer is cancelled on its own executor;
        // the captured shared pointer keeps this object alive until then.
        asio::post(timer.get_executor(), [self = shared_from_this()] { self->timer.cancel(); });
    }
};

// Closes the channel when the backend drops the callback without calling it.
struct DialogGuard {
    std::shared_ptr<DialogWait> wait;
    ~DialogGuard() {
        // After a choice this changes nothing, since settle acts only on Pending.
        if (wait) wait->settle(DialogWait::State::Closed, std::nullopt);
    }
};

// Copies of the callback share one guard, so Closed is reported only when the last copy goes; a
// guard held by value would close the channel with the first copy destroyed.
platform::DialogCallback make_callback(const std::shared_ptr<DialogWait>& wait) {
    auto guard = std::make_shared<DialogGuard>();
    guard->wait = wait;
    return [guard](std::optional<std::string> path) {
        guard->wait->settle(DialogWait::State::Chosen, std::move(path));
    };
}

enum class DialogOutcome { Chosen, Closed, TimedOut };

runtime::Task<DialogOutcome> wait_for(std::shared_ptr<DialogWait> wait,
                                      std::chrono::steady_clock::duration limit) {
    // A settle that comes after this check posts a cancel to this strand, which runs only
    // once the wait below has begun.
    wait->timer.expires_after(limit);
    // Receives the cancellation, which would otherwise be thrown; its value is not read because
    // the state decides the outcome.
    std::error_code ec;
    bool pending;
    {
        std::lock_guard lock(wait->mutex);
        pending = wait->state == DialogWait::State::Pending;
    }
    // A backend that has already answered leaves nothing to wait for.
    if (pending) co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(wait->mutex);
    switch (wait->state) {
        case DialogWait::State::Chosen:
            co_return DialogOutcome::Chosen;
        case DialogWait::State::Closed:
            co_return DialogOutcome::Closed;
        // Still Pending means the time ran out. Marking it Abandoned under the same lock lets only
        // one side win: with a limit of 120 seconds, a choice at 121 finds the state changed and
        // is dropped, while one that settles just before this lock still counts.
        default:
            wait->state = DialogWait::State::Abandoned;
            co_return DialogOutcome::TimedOut;
    }
}

// A choice without a path answers null, not an error.
Answer path_answer(const std::optional<std::string>& path) {
    return path ? json::quote(*path) : std::string("null");
}

}  // namespace

runtime::Task<Answer> read_text_file(App&, const CallArgs& args) {
    std::string path = args.get<json::String>("path");
    // Named first: g++ 12 mishandles capturing lambdas built inside co_await.
    auto job = [path] { return platform::read_file_to_string(path); };
    // The file is read through run_blocking, so a slow disk does not hold up this command's
    // strand.
    auto text = co_await runtime::run_blocking(std::move(job));
    if (!text) co_return fail(LauncherError::io(std::move(text).error()));
    co_return json::quote(*text);
}

runtime::Task<Answer> open_file_dialog(App& app, const CallArgs& args) {
    std::string title = args.get<json::String>("title");
    // Read before the dialog opens, so a malformed filter is refused without showing one.
    auto filters = args.get<json::List<FilterKind>>("filters");
    std::vector<platform::FileFilter> list;
    for (auto& [name, extensions] : filters)
        list.push_back({name, extensions});
    // The timer takes this command's own executor, which puts the posted cancel and the wait on
    // one strand.
    auto wait = std::make_shared<DialogWait>(co_await asio::this_coro::executor);
    app.dialogs.open_file(std::move(title), std::move(list), make_callback(wait));
    // A timeout answers null just as a choice without a path does; only a dropped callback is an
    // error.
    switch (co_await wait_for(wait, app.dialog_timeout)) {
        case DialogOutcome::Chosen:
            co_return path_answer(wait->path);
        case DialogOutcome::Closed:
            co_return fail(LauncherError::internal("Dialog communication failed"));
        case DialogOutcome::TimedOut:
            break;
    }
    co_return answer_null();
}

runtime::Task<Answer> open_folder_dialog(App& app, const CallArgs& args) {
    std::string title = args.get<json::String>("title");
    platform::print_error_line("Opening folder dialog...");
    auto wait = std::make_shared<DialogWait>(co_await asio::this_coro::executor);
    app.dialogs.open_folder(std::move(title), make_callback(wait));
    switch (co_await wait_for(wait, app.dialog_timeout)) {
        case DialogOutcome::Chosen:
            platform::print_error_line("Returning path to frontend: " +
                                       (wait->path ? "Some(" + text::debug_quote(*wait->path) + ")"
                                                   : std::string("None")));
            co_return path_answer(wait->path);
        case DialogOutcome::Closed:
            platform::print_error_line("Dialog channel closed unexpectedly");
            co_return fail(LauncherError::internal("Dialog communication failed"));
        case DialogOutcome::TimedOut:
            break;
    }
    platform::print_error_line("Dialog timed out");
    co_return answer_null();
}

runtime::Task<Answer> close_app(App&, const CallArgs&) {
    // The dispatcher ends the application once this answer is out.
    co_return answer_null();
}

// Reads no argument and gives the same successful answer to each call.
runtime::Task<Answer> authenticate(App&, const CallArgs&) {
    co_await runtime::sleep_for(std::chrono::milliseconds(500));
    const std::string steam_id = "76561190000000001";
    records::AuthResult result{
        true, steam_id,
        records::PlayerInfo{steam_id, "Survivor", "Recruit", {"user"}, "2024-01-01"}, true,
        std::nullopt};
    co_return records::auth_result_to_json_bytes(result);
}

}  // namespace zellwyn_launcher::commands

#pragma once
// Completing an asynchronous operation's handler exactly once, from whichever thread gets
// there first: the operation's own work (a job on the blocking pool, a transfer on the HTTP
// engine's thread) or a cancellation of the wait. run_blocking and the HTTP client's waits
// are built on these two.
//
// Thread rules: OnceHandler::take may be called from any thread, by several at once; the
// first caller gets the handler, every later one gets nothing. complete_on may be called
// from any thread; the handler runs on `executor`.
// Errors: none of their own.

#include <asio.hpp>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/runtime.h"

namespace zellwyn_launcher::runtime {

// The handler is completed once: by the job when it ends, or by a cancellation.
template <class Handler>
struct OnceHandler {
    std::mutex mutex;
    std::optional<Handler> handler;

    std::optional<Handler> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::optional<Handler> out;
        if (handler) {
            out.emplace(std::move(*handler));
            handler.reset();
        }
        return out;
    }
};

// Runs the handler on its executor, its cancellation slot cleared first: the operation has
// ended, so a later cancellation has nothing to cancel.
template <class Handler>
void complete_on(const Executor& executor, Handler handler) {
    asio::post(executor, [h = std::move(handler)]() mutable {
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)();
    });
}

}  // namespace zellwyn_launcher::runtime

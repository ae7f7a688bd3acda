#pragma once
// The async runtime: one io_context run by a few worker threads, a blocking pool for work
// that would stall a worker (unpacking, file copies), C++20 coroutines on strands.
// See also runtime/blocking.h (run_blocking), runtime/timeout.h (with_timeout) and
// runtime/unordered_tasks.h (a bounded set of running tasks).
//
// Thread rules
// - Every spawned task runs on a strand of its own: its steps never run at the same time,
//   but they may run on any worker thread, one after another.
// - A coroutine must not hold a lock across a co_await: the step after the co_await may run
//   on another thread, and a worker that blocks holds up every task behind it.
// - Blocking calls (file I/O of any length, hashing big files, sleeping the thread) belong
//   on the blocking pool through run_blocking().
// - Runtime's member functions may be called from any thread; shutdown() must not be called
//   from one of the runtime's own threads.

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zellwyn_launcher::runtime {

using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;

struct RuntimeOptions {
    // Worker threads running the io_context; 0 picks two (the tasks only wait, so a few
    // threads are plenty, and more only contend for the io_context).
    unsigned worker_threads = 0;
    // Threads of the blocking pool; an update may unpack up to 64 files at once.
    unsigned blocking_threads = 64;
};

// What a task's fault looks like in a printed line or an error text: the exception's
// what(), or "unknown exception" for a thrown value that is no std::exception.
std::string describe_exception(std::exception_ptr error);

class Runtime {
  public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();  // shutdown()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io_context() { return io_; }
    Executor executor() { return io_.get_executor(); }
    // A new strand on the io_context: the executor of one task.
    Executor make_strand() { return asio::make_strand(io_); }
    asio::thread_pool& blocking_pool() { return blocking_; }
    unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

    // Starts `task` on a new strand. When it ends, on_done(nullptr) or, when it threw,
    // on_done(the exception) runs on that strand; a throwing task also prints one line,
    // "task failed: <what>", on standard error. on_done must not throw.
    void spawn(Task<void> task, std::function<void(std::exception_ptr)> on_done = {});

    // Stops the io_context and joins the workers, then the blocking pool. Tasks still
    // waiting are never resumed; they are destroyed with the runtime. Safe to call twice.
    void shutdown();

    // The runtime whose worker thread runs the caller, or nullptr off the runtime.
    static Runtime* current();

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;
};

// Starts `task` on `executor` (a strand, normally) with the same end rules as
// Runtime::spawn. For tasks that start other tasks of their own.
void spawn_on(Executor executor, Task<void> task,
              std::function<void(std::exception_ptr)> on_done = {});

// Suspends the calling coroutine for `duration` without holding a thread. Cancellable:
// a cancelled sleep throws asio::system_error (operation_aborted).
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace zellwyn_launcher::runtime

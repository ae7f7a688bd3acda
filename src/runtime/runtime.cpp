/*
 * Runs the worker threads that drive the io_context and starts tasks on it. A spawned task gets a
 * strand, and its end passes through report_end, which prints a failure before telling on_done.
 * Shutdown stops the io_context first and then joins the workers and the blocking pool.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <cstdio>

namespace zellwyn_launcher::runtime {

namespace {

// Set only on worker threads, so Runtime::current() gives nullptr on a blocking pool thread, even
// inside a job that a task started.
thread_local Runtime* current_runtime = nullptr;

unsigned pick_worker_count(unsigned asked) {
    if (asked > 0) return asked;
    // The tasks mostly wait and hand work to the blocking pool: more threads on the
    // io_context only add wake-ups and contention for it (an update of 2,000 files and four
    // large ones took 7 % longer with four).
    return 2;
}

void report_end(std::exception_ptr error, const std::function<void(std::exception_ptr)>& on_done) {
    if (error) {
        std::fprintf(stderr, "task failed: %s\n", describe_exception(error).c_str());
        std::fflush(stderr);
    }
    if (on_done) on_done(error);
}

}  // namespace

std::string describe_exception(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

Runtime::Runtime(RuntimeOptions options)
    : work_(asio::make_work_guard(io_)), blocking_(std::max(1u, options.blocking_threads)) {
    unsigned n = pick_worker_count(options.worker_threads);
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        workers_.emplace_back([this] {
            current_runtime = this;
            io_.run();
            current_runtime = nullptr;
        });
    }
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    // Dropping the work guard alone would let run() go on until every waiting task had ended;
    // stop() makes it return after the handlers now running.
    io_.stop();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    // Joined after the workers, which may hand over jobs until they end. This waits for the pool's
    // jobs to finish, so a long one delays shutdown.
    blocking_.join();
}

Runtime* Runtime::current() {
    return current_runtime;
}

void Runtime::spawn(Task<void> task, std::function<void(std::exception_ptr)> on_done) {
    spawn_on(make_strand(), std::move(task), std::move(on_done));
}

void spawn_on(Executor executor, Task<void> task, std::function<void(std::exception_ptr)> on_done) {
    asio::co_spawn(
        std::move(executor), std::move(task),
        [on_done = std::move(on_done)](std::exception_ptr error) { report_end(error, on_done); });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    // Built on the caller's own executor, so the task resumes on its strand.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zellwyn_launcher::runtime

#pragma once
// A set of running tasks whose results come back in the order they finish, and
// run_unordered_tasks on top of it: at most `limit` tasks in flight, the next one in list
// order taking a place as soon as one frees up, every started task run to its end.
//
// Thread rules: the tasks run on the executor given to the set (normally the owner's own
// strand, so they interleave with the owner at their co_awaits and never run at the same
// time as it), or each on an executor of its own (add_on). One owner task calls add() and
// next(); the set is not for sharing.
// Errors: a task that throws does not disturb the others; its exception is handed back in
// its Finished record.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/runtime.h"

namespace zellwyn_launcher::runtime {

// The end of one task of a set: its index, and its value or its exception.
template <class T>
struct Finished {
    std::size_t index = 0;
    std::optional<T> value;
    std::exception_ptr error;

    // The value, or the task's exception rethrown.
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Finished<void> {
    std::size_t index = 0;
    std::exception_ptr error;

    void take() const {
        if (error) std::rethrow_exception(error);
    }
};

template <class T>
class UnorderedTasks {
  public:
    // `buffer`: results that may wait unread before a finishing task has to wait for the
    // owner to call next(); the in-flight limit is a good size.
    explicit UnorderedTasks(Executor executor, std::size_t buffer = 64)
        : executor_(std::move(executor)),
          channel_(std::make_shared<Channel>(executor_, buffer == 0 ? 1 : buffer)) {}
    // Tasks still running go on to their end; their results are dropped.
    ~UnorderedTasks() { channel_->close(); }
    UnorderedTasks(const UnorderedTasks&) = delete;
    UnorderedTasks& operator=(const UnorderedTasks&) = delete;

    // Starts `task` at once; `index` comes back in its Finished record.
    void add(std::size_t index, Task<T> task) { add_on(executor_, index, std::move(task)); }
    // The same on another executor (a strand of its own, say).
    void add_on(const Executor& on, std::size_t index, Task<T> task) {
        ++in_flight_;
        asio::co_spawn(on, run_one(channel_, index, std::move(task)), asio::detached);
    }

    // Tasks added whose result next() has not handed back yet.
    std::size_t in_flight() const { return in_flight_; }

    // Waits for the next task to finish. Call only while in_flight() > 0.
    Task<Finished<T>> next() {
        Finished<T> out = co_await channel_->async_receive(asio::use_awaitable);
        --in_flight_;
        co_return out;
    }

  private:
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Finished<T>)>;

    static Task<void> run_one(std::shared_ptr<Channel> channel, std::size_t index, Task<T> task) {
        Finished<T> out;
        out.index = index;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                out.value.emplace(co_await std::move(task));
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        // A closed channel (the owner is gone) is no error here.
        co_await channel->async_send(asio::error_code{}, std::move(out),
                                     asio::experimental::as_tuple(asio::use_awaitable));
    }

    Executor executor_;
    std::shared_ptr<Channel> channel_;
    std::size_t in_flight_ = 0;
};

namespace detail {

template <class T, class MakeTask>
Task<std::vector<Finished<T>>> run_unordered(std::size_t count, std::size_t limit,
                                             MakeTask make_task, bool own_strands) {
    if (limit == 0) limit = 1;
    UnorderedTasks<T> set(co_await asio::this_coro::executor, limit);
    Runtime* rt = own_strands ? Runtime::current() : nullptr;
    std::vector<Finished<T>> results;
    results.reserve(count);
    std::size_t next = 0;
    while (results.size() < count) {
        while (set.in_flight() < limit && next < count) {
            if (rt) {
                set.add_on(rt->make_strand(), next, make_task(next));
            } else {
                set.add(next, make_task(next));
            }
            ++next;
        }
        results.push_back(co_await set.next());
    }
    co_return results;
}

}  // namespace detail

// Runs make_task(0) .. make_task(count - 1) on the caller's executor with at most `limit`
// (at least 1) in flight. make_task(i) is called only when task i is started. Answers every
// task's end, in the order the tasks finished.
template <class T, class MakeTask>
Task<std::vector<Finished<T>>> run_unordered_tasks(std::size_t count, std::size_t limit,
                                                   MakeTask make_task) {
    return detail::run_unordered<T>(count, limit, std::move(make_task), false);
}

// The same with each task on a strand of its own, so the tasks' own work between their
// waits runs on several of the runtime's workers at once instead of taking turns on the
// caller's strand. Whatever the tasks share must be safe to use from several threads. Call
// it on the runtime.
template <class T, class MakeTask>
Task<std::vector<Finished<T>>> run_unordered_tasks_in_parallel(std::size_t count, std::size_t limit,
                                                               MakeTask make_task) {
    return detail::run_unordered<T>(count, limit, std::move(make_task), true);
}

}  // namespace zellwyn_launcher::runtime

#pragma once
// with_timeout: races an operation against a timer on the caller's executor.
//
// The loser is cancelled and awaited, so the operation must answer cancellation (timers,
// sleeps, run_blocking, the HTTP client's waits and asio's own I/O all do).
// Errors: an exception of the operation (when it finished first) is rethrown; a time-out is
// no exception but an empty answer.

#include <asio.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "runtime/runtime.h"

namespace zellwyn_launcher::runtime {

namespace detail {
template <class T>
Task<std::optional<T>> wrap_optional(Task<T> op) {
    co_return co_await std::move(op);
}
}  // namespace detail

// The operation's value, or std::nullopt when `limit` passed first.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> op, std::chrono::steady_clock::duration limit) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, limit);
    auto [order, error, value, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, detail::wrap_optional(std::move(op)), asio::experimental::deferred),
            timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    if (order[0] != 0) co_return std::nullopt;
    if (error) std::rethrow_exception(error);
    co_return std::move(value);
}

// true when the operation finished within `limit`, false on a time-out.
inline Task<bool> with_timeout(Task<void> op, std::chrono::steady_clock::duration limit) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, limit);
    auto [order, error, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, std::move(op), asio::experimental::deferred),
            timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    if (order[0] != 0) co_return false;
    if (error) std::rethrow_exception(error);
    co_return true;
}

}  // namespace zellwyn_launcher::runtime

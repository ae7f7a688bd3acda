#pragma once
// run_blocking: runs a blocking function on the blocking pool and resumes the calling
// coroutine on its own executor (its strand) with the function's result.
//
// Thread rules: fn runs on a pool thread and must own what it touches (capture by value
// or keep the data alive in shared ownership): a cancelled wait resumes the caller at once
// while fn keeps running to its end, and its result is then dropped.
// Errors: an exception thrown by fn is rethrown in the caller; a cancelled wait (for
// example a lost with_timeout race) throws asio::system_error(operation_aborted).

#include <asio.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/completion.h"
#include "runtime/runtime.h"

namespace zellwyn_launcher::runtime {

namespace detail {

template <class R>
struct BlockingOutcome {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool cancelled = false;
};

// Posts fn to the pool; the handler completes once, when fn has ended or on cancellation.
// A plain function, not a coroutine: g++ 12 mishandles capturing lambdas built inside a
// co_await expression.
template <class R, class F, class Token>
auto async_blocking(asio::thread_pool& pool, F fn, std::shared_ptr<BlockingOutcome<R>> outcome,
                    Token&& token) {
    auto initiation = [&pool, outcome, fn = std::move(fn)](auto handler) mutable {
        using H = decltype(handler);
        auto once = std::make_shared<OnceHandler<H>>();
        Executor executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        once->handler.emplace(std::move(handler));
        if (slot.is_connected()) {
            slot.assign([once, outcome, executor](asio::cancellation_type) {
                if (auto h = once->take()) {
                    outcome->cancelled = true;
                    complete_on(executor, std::move(*h));
                }
            });
        }
        asio::post(pool, [once, outcome, executor, fn = std::move(fn),
                          work = asio::make_work_guard(executor)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    outcome->value.emplace();
                } else {
                    outcome->value.emplace(fn());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            if (auto h = once->take()) complete_on(executor, std::move(*h));
            work.reset();
        });
    };
    return asio::async_initiate<Token, void()>(std::move(initiation), token);
}

}  // namespace detail

template <class F>
Task<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F fn) {
    using R = std::invoke_result_t<F&>;
    auto outcome = std::make_shared<detail::BlockingOutcome<R>>();
    co_await detail::async_blocking<R>(pool, std::move(fn), outcome, asio::use_awaitable);
    if (outcome->cancelled) throw asio::system_error(asio::error::operation_aborted);
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

// The same on the blocking pool of the runtime whose worker runs the caller; throws
// std::logic_error when called off the runtime.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F fn) {
    Runtime* rt = Runtime::current();
    if (!rt) throw std::logic_error("run_blocking called outside the runtime");
    co_return co_await run_blocking(rt->blocking_pool(), std::move(fn));
}

}  // namespace zellwyn_launcher::runtime

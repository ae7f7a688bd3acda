/*
 * Implements the real clock on steady_clock and the runtime's timers, and the manual clock's
 * sleep.
 */
#include "runtime/clock.h"

namespace zellwyn_launcher::runtime {

namespace {

class SystemClock final : public Clock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    // The qualifier matters: a bare sleep_for would name this member and recurse.
    Task<void> sleep_for(duration d) override { co_await runtime::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

Task<void> ManualClock::sleep_for(duration d) {
    advance(d);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace zellwyn_launcher::runtime

#include "services/workshop/clock.h"

namespace zellwyn_launcher::services::workshop {

namespace {

class SystemClock final : public Clock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    runtime::Task<void> sleep_for(duration d) override { co_await runtime::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

runtime::Task<void> ManualClock::sleep_for(duration d) {
    advance(d);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace zellwyn_launcher::services::workshop

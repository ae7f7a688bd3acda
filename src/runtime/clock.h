#pragma once
// The clock of waits with a time-out (the Workshop downloads, also as part of an update
// run): the time the time-outs are measured on and the sleep between polls. Injected, so a
// test of a 600-second time-out takes milliseconds.
//
// Thread rules: both clocks may be used from any thread and by several tasks at once.

#include <atomic>
#include <chrono>

#include "runtime/runtime.h"

namespace zellwyn_launcher::runtime {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() = 0;
    // Suspends the calling task for `d` of this clock's time without holding a thread.
    virtual Task<void> sleep_for(duration d) = 0;
};

// The monotonic clock and the runtime's timers.
Clock& system_clock();

// A clock that only moves when a task sleeps on it: sleep_for advances it by the duration
// and resumes at once (after yielding to the task's executor).
class ManualClock final : public Clock {
  public:
    time_point now() override { return time_point(duration(ticks_.load())); }
    Task<void> sleep_for(duration d) override;
    void advance(duration d) { ticks_ += d.count(); }

  private:
    std::atomic<duration::rep> ticks_{0};
};

}  // namespace zellwyn_launcher::runtime

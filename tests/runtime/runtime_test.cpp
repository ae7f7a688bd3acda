/*
 * Runs coroutines on real worker threads to check spawning, strands, blocking jobs, time-outs and
 * task groups with a limit. The test thread stays outside the runtime: it starts work with spawn,
 * spawn_on or block_on and then waits on a promise or on block_on's answer. Where tasks have to
 * run together, or must not, the tests prove it by counters or by tasks that can go on only once
 * others have arrived. A promise set by the last task to finish stands in for joining spawned
 * tasks.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures/block_on.h"
#include "runtime/blocking.h"
#include "runtime/timeout.h"
#include "runtime/unordered_tasks.h"

namespace zellwyn_launcher::runtime {
namespace {

using namespace std::chrono_literals;
using test_fixtures::block_on;

// Counts arrivals; wait() tells whether `expected` arrived within the limit.
class Gathering {
  public:
    explicit Gathering(int expected) : expected_(expected) {}
    // Counts the caller in, then blocks its thread until enough callers have come or the limit
    // passes. Waiting gives the mutex up, which lets later callers in to be counted. The condition
    // is tested before the first sleep, so the last arrival returns true at once; false means the
    // limit passed with too few.
    bool arrive_and_wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        return cv_.wait_for(lock, limit, [&] { return arrived_ >= expected_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Guarded by mutex_. It only grows, so once the expected number is reached no later caller
    // waits.
    int arrived_ = 0;
    int expected_;
};

TEST(Runtime, WorkerCountDefaultsToTwoAndHonoursAGivenCount) {
    Runtime fallback;
    EXPECT_EQ(fallback.worker_count(), 2u);
    // The two options differ, so reading the wrong one as the number of workers would give 4 here
    // and fail.
    Runtime three(RuntimeOptions{3, 4});
    EXPECT_EQ(three.worker_count(), 3u);
}

// The callback given to spawn gets a null pointer when the task ends normally and the thrown
// exception when it fails. A failing task is also reported on stderr, whether or not a callback is
// given here.
TEST(Runtime, SpawnedTaskReportsItsEndAndAThrowIsPrinted) {
    Runtime rt;
    std::promise<std::exception_ptr> ok_end;
    std::promise<std::exception_ptr> fault_end;
    auto ok = []() -> Task<void> { co_await sleep_for(1ms); };
    auto fault = []() -> Task<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("settings lock poisoned");
    };
    // Capture has to start before the tasks do and ends once both callbacks have run, so the
    // failure line must already be printed when the callback is called.
    testing::internal::CaptureStderr();
    rt.spawn(ok(), [&](std::exception_ptr e) { ok_end.set_value(e); });
    rt.spawn(fault(), [&](std::exception_ptr e) { fault_end.set_value(e); });
    auto ok_error = ok_end.get_future().get();
    auto fault_error = fault_end.get_future().get();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok_error, nullptr);
    ASSERT_NE(fault_error, nullptr);
    EXPECT_EQ(describe_exception(fault_error), "settings lock poisoned");
    EXPECT_NE(err.find("task failed: settings lock poisoned\n"), std::string::npos) << err;
}

TEST(Runtime, DescribeExceptionNamesNonStandardThrows) {
    // An int has no what() to ask for a text, so a fixed one is used; a null pointer, meaning no
    // error, gives an empty text.
    EXPECT_EQ(describe_exception(std::make_exception_ptr(42)), "unknown exception");
    EXPECT_EQ(describe_exception(nullptr), "");
}

// Fifty tasks take twenty steps each on one strand while four workers are free to run them, so
// only the strand can keep two steps apart.
TEST(Runtime, StepsOfOneStrandNeverOverlap) {
    Runtime rt(RuntimeOptions{4, 2});
    auto strand = rt.make_strand();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    std::promise<void> all;
    constexpr int kTasks = 50;
    // A coroutine lambda must outlive its coroutines: it is named, never a temporary.
    auto body = [&]() -> Task<void> {
        for (int step = 0; step < 20; ++step) {
            // fetch_add answers the value before the addition: anything but 0 means another step
            // is between this line and the fetch_sub. The yield between them widens that window,
            // and the counters are atomic so that an overlap can be counted without a data race.
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            std::this_thread::yield();
            inside.fetch_sub(1);
            // The strand is given up only at a co_await, so this is where steps of other tasks can
            // come in between.
            co_await sleep_for(0ms);
        }
        // Exactly one task sees the full count: the fiftieth gets 49 back and adds 1. That matters
        // because a second set_value on the same promise would throw.
        if (done.fetch_add(1) + 1 == kTasks) all.set_value();
    };
    for (int i = 0; i < kTasks; ++i)
        spawn_on(strand, body());
    ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(overlaps.load(), 0);
}

// Two threads, many sleepers: every sleeper only ends once all have started, which can
// only happen when a sleeping task holds no thread.
TEST(Runtime, SleepingTasksHoldNoThread) {
    Runtime rt(RuntimeOptions{2, 1});
    constexpr int kTasks = 300;
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    std::promise<void> all;
    auto sleeper = [&]() -> Task<void> {
        started.fetch_add(1);
        // If a sleep kept its thread, two workers would stop at started == 2 of 300, no task would
        // leave this loop, and the wait at the end of the test would run out.
        while (started.load() < kTasks)
            co_await sleep_for(2ms);
        if (done.fetch_add(1) + 1 == kTasks) all.set_value();
    };
    for (int i = 0; i < kTasks; ++i)
        rt.spawn(sleeper());
    ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
}

// A blocking job must leave the worker threads, yet the code after the co_await must be back on
// the strand the task was spawned on, with the job's return value in hand.
TEST(RunBlocking, ResumesOnTheCallersStrandWithTheValue) {
    Runtime rt(RuntimeOptions{2, 4});
    auto strand = asio::make_strand(rt.io_context());
    std::promise<void> finished;
    bool on_strand_after = false;
    bool ran_off_runtime = false;
    int value = 0;
    auto task = [&]() -> Task<void> {
        value = co_await run_blocking([&] {
            // No runtime is current on the thread that runs the job, which tells it apart from a
            // worker.
            ran_off_runtime = Runtime::current() == nullptr;
            return 41 + 1;
        });
        on_strand_after = strand.running_in_this_thread();
        // Set after the plain variables are written. Waiting on the future synchronises with this
        // call, so the test thread can read them without atomics.
        finished.set_value();
    };
    spawn_on(strand, task());
    ASSERT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(ran_off_runtime);
    EXPECT_TRUE(on_strand_after);
}

TEST(RunBlocking, CarriesTheExceptionAcross) {
    Runtime rt(RuntimeOptions{2, 2});
    auto task = []() -> Task<std::string> {
        // The job throws on a pool thread, but the exception comes out of the co_await, so an
        // ordinary try block around it in the coroutine catches it with its type and text kept.
        try {
            co_await run_blocking(
                []() -> int { throw std::runtime_error("corrupt deflate stream"); });
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "no exception";
    };
    EXPECT_EQ(block_on(rt, task()), "corrupt deflate stream");
}

// An io_context without a Runtime has no blocking pool to offer, so run_blocking throws
// std::logic_error there.
TEST(RunBlocking, RefusesToRunOffTheRuntime) {
    asio::io_context other;
    bool refused = false;
    auto task = [&]() -> Task<void> {
        try {
            co_await run_blocking([] {});
        } catch (const std::logic_error&) {
            refused = true;
        }
    };
    asio::co_spawn(other, task(), asio::detached);
    // Runs the coroutine on the test thread and returns when no work is left, so a plain bool is
    // enough and no promise is needed.
    other.run();
    EXPECT_TRUE(refused);
}

// Each job holds its pool thread until all 64 have arrived. With 63 threads the last job could not
// start, and the first waiter would give up after 30 s and answer false.
TEST(RunBlocking, DefaultPoolRunsSixtyFourJobsAtOnce) {
    Runtime rt;
    constexpr int kJobs = 64;
    Gathering gathering(kJobs);
    std::atomic<int> all_met{0};
    auto one = [&]() -> Task<void> {
        bool met = co_await run_blocking([&] { return gathering.arrive_and_wait(30s); });
        if (met) all_met.fetch_add(1);
    };
    auto all = [&]() -> Task<void> {
        // The limit equals the number of jobs, so the group holds none back and the pool's size
        // alone decides how many run.
        co_await run_unordered_tasks<void>(kJobs, kJobs, [&](std::size_t) { return one(); });
    };
    block_on(rt, all());
    EXPECT_EQ(all_met.load(), kJobs);
}

// An operation with a value answers an optional, empty on time-out; one without a value answers a
// bool, false on time-out. The 60 s sleeps are given up after 20 ms.
TEST(WithTimeout, AnswersTheValueOrNothing) {
    Runtime rt(RuntimeOptions{2, 2});
    auto quick = []() -> Task<int> {
        co_await sleep_for(1ms);
        co_return 7;
    };
    auto slow = []() -> Task<int> {
        co_await sleep_for(60s);
        co_return 8;
    };
    EXPECT_EQ(block_on(rt, with_timeout(quick(), 30s)), std::optional<int>(7));
    EXPECT_EQ(block_on(rt, with_timeout(slow(), 20ms)), std::nullopt);
    EXPECT_TRUE(block_on(rt, with_timeout(sleep_for(1ms), 30s)));
    EXPECT_FALSE(block_on(rt, with_timeout(sleep_for(60s), 20ms)));
}

TEST(WithTimeout, RethrowsTheOperationsException) {
    Runtime rt(RuntimeOptions{2, 2});
    auto fault = []() -> Task<int> {
        co_await sleep_for(1ms);
        throw std::runtime_error("no data");
    };
    // A failure within the limit is thrown to the caller and not turned into an empty answer, so
    // nullopt keeps the single meaning of a time-out.
    EXPECT_THROW(block_on(rt, with_timeout(fault(), 30s)), std::runtime_error);
}

// The time-out must not wait for a blocking job that keeps running.
TEST(WithTimeout, AbandonsABlockingJobThatRunsOn) {
    Runtime rt(RuntimeOptions{2, 2});
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    auto job = [&]() -> Task<int> {
        co_return co_await run_blocking([&] {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
            return 1;
        });
    };
    // release is still false here, so the job cannot end by itself. This call returns only because
    // the time-out stops waiting for it.
    EXPECT_EQ(block_on(rt, with_timeout(job(), 20ms)), std::nullopt);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
}

TEST(UnorderedTasks, KeepsTheLimitStartsInListOrderAndRunsAllToTheEnd) {
    Runtime rt(RuntimeOptions{4, 2});
    constexpr std::size_t kTasks = 20;
    constexpr std::size_t kLimit = 3;
    // All tasks share the caller's strand, so plain counters are safe.
    int running = 0;
    int most = 0;
    std::vector<std::size_t> start_order;
    auto work = [&](std::size_t i) -> Task<std::size_t> {
        start_order.push_back(i);
        // Counted before the first co_await and taken back after it, so most ends as the highest
        // number of tasks in progress together.
        most = std::max(most, ++running);
        // Uneven sleeps mix up the finish order: tasks 0 to 4 sleep 0, 2, 4, 1 and 3 ms.
        co_await sleep_for(std::chrono::milliseconds((i * 7) % 5));
        --running;
        // Thrown after the count is taken back. One failing task must not stop the rest: its
        // exception is kept in its own result and comes out at take().
        if (i == 4) throw std::runtime_error("file 4 failed");
        co_return i * 10;
    };
    auto results = block_on(rt, run_unordered_tasks<std::size_t>(
                                    kTasks, kLimit, [&](std::size_t i) { return work(i); }));
    EXPECT_EQ(most, static_cast<int>(kLimit));
    ASSERT_EQ(results.size(), kTasks);
    std::vector<std::size_t> expected_start(kTasks);
    for (std::size_t i = 0; i < kTasks; ++i)
        expected_start[i] = i;
    EXPECT_EQ(start_order, expected_start);
    // Results are not in list order, so each is matched by its index; a count of one everywhere
    // shows that none is lost or doubled.
    std::vector<int> seen(kTasks, 0);
    for (auto& r : results) {
        ++seen[r.index];
        if (r.index == 4) {
            EXPECT_THROW(r.take(), std::runtime_error);
        } else {
            EXPECT_EQ(r.take(), r.index * 10);
        }
    }
    EXPECT_EQ(seen, std::vector<int>(kTasks, 1));
}

// Finish order is the order the driver releases the tasks in, and each release lets the
// next task of the list take the freed place.
TEST(UnorderedTasks, ResultsComeInFinishOrder) {
    Runtime rt(RuntimeOptions{2, 2});
    constexpr std::size_t kTasks = 6;
    std::vector<std::unique_ptr<asio::steady_timer>> gates;
    std::vector<std::size_t> started;
    std::atomic<std::size_t> finished{0};
    auto scenario = [&]() -> Task<std::vector<std::size_t>> {
        auto ex = co_await asio::this_coro::executor;
        for (std::size_t i = 0; i < kTasks; ++i) {
            // An hour-long timer serves as a gate: it will not expire during the test, and
            // cancel() opens it.
            gates.push_back(std::make_unique<asio::steady_timer>(ex, std::chrono::hours(1)));
        }
        auto wait_started = [&](std::size_t n) -> Task<void> {
            while (started.size() < n)
                co_await sleep_for(1ms);
        };
        // With two places, 0 and 1 start. Opening 1 starts 2, opening 2 starts 3, opening 0 starts
        // 4, opening 4 starts 5, and then 5 and 3 end: the order is 1, 2, 0, 4, 5, 3. Each
        // cancel() comes after a wait for the task to start, as it wakes only a wait already begun
        // and a later one would last the full hour.
        auto driver = [&]() -> Task<void> {
            co_await wait_started(2);
            EXPECT_EQ(started, (std::vector<std::size_t>{0, 1}));
            gates[1]->cancel();
            co_await wait_started(3);
            gates[2]->cancel();
            co_await wait_started(4);
            gates[0]->cancel();
            co_await wait_started(5);
            gates[4]->cancel();
            co_await wait_started(6);
            gates[5]->cancel();
            // Both run now: 3 is released only once 5 is done, or the two may finish in
            // either order on the two worker threads.
            while (finished < 5)
                co_await sleep_for(1ms);
            gates[3]->cancel();
        };
        // Nobody joins the driver, but its last step frees task 3, without which the group below
        // cannot finish.
        asio::co_spawn(ex, driver(), asio::detached);
        auto work = [&](std::size_t i) -> Task<std::size_t> {
            started.push_back(i);
            // A cancelled wait reports an error; as_tuple hands it back as a value, where
            // use_awaitable alone would throw and fail the task.
            co_await gates[i]->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            ++finished;
            co_return i;
        };
        auto results = co_await run_unordered_tasks<std::size_t>(
            kTasks, 2, [&](std::size_t i) { return work(i); });
        std::vector<std::size_t> order;
        for (auto& r : results)
            order.push_back(r.take());
        co_return order;
    };
    EXPECT_EQ(block_on(rt, scenario()), (std::vector<std::size_t>{1, 2, 0, 4, 5, 3}));
}

// Taken literally, a limit of 0 would let no task start and the group would never end; it acts as
// 1.
TEST(UnorderedTasks, ZeroLimitRunsOneAtATime) {
    Runtime rt(RuntimeOptions{2, 2});
    int running = 0;
    int most = 0;
    auto work = [&](std::size_t) -> Task<void> {
        most = std::max(most, ++running);
        co_await sleep_for(1ms);
        --running;
    };
    auto results =
        block_on(rt, run_unordered_tasks<void>(5, 0, [&](std::size_t i) { return work(i); }));
    EXPECT_EQ(results.size(), 5u);
    EXPECT_EQ(most, 1);
}

// In the parallel form the tasks' own work runs on several workers at once: each of two
// tasks blocks its thread until the other has arrived, which taking turns on one strand
// could never satisfy. Results and the limit are as in the plain form.
TEST(UnorderedTasks, ParallelFormRunsTasksOnSeveralWorkersAtOnce) {
    Runtime rt(RuntimeOptions{2, 2});
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    auto meet = [&]() -> bool {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        // The limit turns a missing partner into false instead of a hang; the task then throws,
        // and take() brings that out in the test.
        return cv.wait_for(lock, 10s, [&] { return arrived >= 2; });
    };
    auto work = [&](std::size_t i) -> Task<std::size_t> {
        co_await sleep_for(1ms);
        if (!meet()) throw std::runtime_error("ran alone");
        co_return i;
    };
    auto results = block_on(rt, run_unordered_tasks_in_parallel<std::size_t>(
                                    2, 2, [&](std::size_t i) { return work(i); }));
    ASSERT_EQ(results.size(), 2u);
    std::set<std::size_t> seen;
    for (auto& r : results)
        seen.insert(r.take());
    EXPECT_EQ(seen, (std::set<std::size_t>{0, 1}));
}

// Shutdown drops waiting tasks instead of finishing them, or it would last the full hour. A second
// call must do no harm.
TEST(Runtime, ShutdownStopsAndJoinsWithTasksStillWaiting) {
    Runtime rt(RuntimeOptions{2, 2});
    std::atomic<bool> resumed{false};
    auto sleeper = [&]() -> Task<void> {
        co_await sleep_for(1h);
        resumed = true;
    };
    for (int i = 0; i < 10; ++i)
        rt.spawn(sleeper());
    rt.shutdown();
    rt.shutdown();
    EXPECT_FALSE(resumed.load());
}

}  // namespace
}  // namespace zellwyn_launcher::runtime

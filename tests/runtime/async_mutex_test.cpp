#include "runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "runtime/timeout.h"
#include "runtime/turn_log.h"

namespace zellwyn_launcher::runtime {
namespace {

using namespace std::chrono_literals;

// Tasks that ask for one mutex hold it one at a time, in the order they asked, each across
// many co_awaits, and a waiting task holds no thread: two workers serve twenty tasks.
TEST(AsyncMutex, HoldersTakeTurnsInOrderAndWaitersHoldNoThread) {
    Runtime rt(RuntimeOptions{2, 1});
    AsyncMutex mutex;
    constexpr int kTasks = 20;
    TurnLog log;
    std::promise<void> all;
    std::atomic<int> done{0};

    auto holder = [&](int i) -> Task<void> {
        // Each asks once the one before it waits, so the order of asking is known.
        while (i > 0 && !(mutex.held() && mutex.waiting() == static_cast<std::size_t>(i - 1)))
            co_await sleep_for(1ms);
        auto turn = co_await mutex.lock();
        // The first holds on until every other one waits.
        while (i == 0 && mutex.waiting() < kTasks - 1)
            co_await sleep_for(1ms);
        co_await log.hold(i);
        turn.release();
        if (done.fetch_add(1) + 1 == kTasks) all.set_value();
    };
    for (int i = 0; i < kTasks; ++i)
        rt.spawn(holder(i));
    ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(log.most_inside, 1);
    std::vector<int> expected(kTasks);
    for (int i = 0; i < kTasks; ++i)
        expected[i] = i;
    EXPECT_EQ(log.order, expected);
    EXPECT_FALSE(mutex.held());
}

// One mutex per key: another key never waits, the same key always does.
TEST(KeyedAsyncMutexes, OneMutexPerKey) {
    KeyedAsyncMutexes mutexes;
    EXPECT_EQ(&mutexes.of("/a"), &mutexes.of("/a"));
    EXPECT_NE(&mutexes.of("/a"), &mutexes.of("/b"));

    Runtime rt(RuntimeOptions{2, 1});
    std::promise<bool> other_key;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> a_done;
    auto hold_a = [&]() -> Task<void> {
        auto turn = co_await mutexes.of("/a").lock();
        while (released.wait_for(0s) != std::future_status::ready)
            co_await sleep_for(1ms);
        turn.release();
        a_done.set_value();
    };
    auto take_b = [&]() -> Task<void> {
        while (!mutexes.of("/a").held())
            co_await sleep_for(1ms);
        auto turn = co_await mutexes.of("/b").lock();
        other_key.set_value(mutexes.of("/a").held());
    };
    rt.spawn(hold_a());
    rt.spawn(take_b());
    auto b = other_key.get_future();
    ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(b.get());  // "/b" was taken while "/a" was still held
    release.set_value();
    // The holder still polls the locals above: they must outlive it.
    ASSERT_EQ(a_done.get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace zellwyn_launcher::runtime

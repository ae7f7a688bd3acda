#include "runtime/ticket_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fixtures/deadline.h"
#include "runtime/turn_log.h"

namespace zellwyn_launcher::runtime {
namespace {

using namespace std::chrono_literals;

// Turns follow the tickets, not the order the tasks come to wait: tasks started last ticket
// first hold their turns one at a time in ticket order, each across co_awaits; a ticket
// dropped before its turn is skipped, and one released without waiting passes its turn on.
TEST(TicketLine, TurnsFollowTheTicketsNotTheWaits) {
    Runtime rt(RuntimeOptions{2, 1});
    TicketLine line;
    constexpr int kTasks = 20, kDropped = 7;
    TicketLine::Ticket first = line.take();
    std::vector<TicketLine::Ticket> tickets;
    for (int i = 1; i <= kTasks; ++i)
        tickets.push_back(line.take());
    TurnLog log;
    std::atomic<int> waiting{0}, done{0};
    std::promise<void> all;

    auto holder = [&](int i, TicketLine::Ticket turn) -> Task<void> {
        ++waiting;
        co_await turn.wait();
        co_await log.hold(i);
        turn.release();
        if (done.fetch_add(1) + 1 == kTasks - 1) all.set_value();
    };
    tickets[kDropped - 1] = TicketLine::Ticket();
    for (int i = kTasks; i >= 1; --i) {
        if (i != kDropped) rt.spawn(holder(i, std::move(tickets[i - 1])));
    }
    test_fixtures::Deadline deadline(10s);
    while (waiting < kTasks - 1 && !deadline.passed())
        std::this_thread::sleep_for(1ms);
    {
        std::lock_guard lock(log.mutex);
        EXPECT_TRUE(log.order.empty());
    }
    first.release();
    ASSERT_EQ(all.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(log.most_inside, 1);
    std::vector<int> expected;
    for (int i = 1; i <= kTasks; ++i) {
        if (i != kDropped) expected.push_back(i);
    }
    EXPECT_EQ(log.order, expected);
    rt.shutdown();  // the last holder may still be ending; it uses the locals above
}

}  // namespace
}  // namespace zellwyn_launcher::runtime

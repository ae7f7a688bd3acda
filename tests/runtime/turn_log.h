#pragma once
// What the tests of coroutine turns record: the order the turns were taken in, and the most
// tasks inside a turn at once (one, where turns hold).

#include <algorithm>
#include <mutex>
#include <vector>

#include "runtime/runtime.h"

namespace zellwyn_launcher::runtime {

struct TurnLog {
    std::mutex mutex;
    std::vector<int> order;
    int inside = 0, most_inside = 0;

    // Task `i`'s turn: logged, and held across three co_awaits.
    Task<void> hold(int i) {
        using namespace std::chrono_literals;
        {
            std::lock_guard lock(mutex);
            order.push_back(i);
            most_inside = std::max(most_inside, ++inside);
        }
        for (int k = 0; k < 3; ++k)
            co_await sleep_for(1ms);
        std::lock_guard lock(mutex);
        --inside;
    }
};

}  // namespace zellwyn_launcher::runtime

/*
 * Checks the event queue without a window, by reading the batch scripts a page would run. Each
 * test registers listeners or sends channel messages, takes batches from the hub and parses the
 * JSON array out of the script. One test emits from several threads and checks order, batch limits
 * and wake-ups; the others check that an event needs a listener to be queued and that channel
 * messages keep their order. Tests listen before they emit, since an event without a listener is
 * dropped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "json/json.h"
#include "shell/core/event_delivery.h"

namespace zellwyn_launcher::shell {
namespace {

// Reads the page-side array out of a batch script.
json::Value::Array items_of(const std::string& script) {
    EXPECT_EQ(script.rfind(kBatchPrologue, 0), 0u);
    // A script shorter than the prologue makes substr throw, so tests that expect no batch check
    // script.empty() instead of calling this.
    std::string body = script.substr(kBatchPrologue.size(),
                                     script.size() - kBatchPrologue.size() - kBatchEpilogue.size());
    auto v = json::parse_value(body);
    EXPECT_TRUE(v) << body;
    return v ? v->as_array() : json::Value::Array{};
}

TEST(EventHub, EventsFromManyThreadsArriveCompleteInOrderAndCapped) {
    EventHub hub(500, 64 * 1024);
    std::atomic<int> wakeups{0};
    hub.set_wakeup([&] { ++wakeups; });
    hub.listen("tick", 1);

    constexpr int kThreads = 4, kPerThread = 2500;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&hub, t] {
            for (int i = 0; i < kPerThread; ++i) {
                hub.emit("tick",
                         "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}");
            }
        });
    }
    for (auto& p : producers)
        p.join();
    EXPECT_EQ(wakeups.load(), 1) << "one wake-up until the queue is drained";

    // next[t] is the index expected from producer t. The threads interleave freely, so order is
    // checked per producer and not across them.
    std::vector<int> next(kThreads, 0);
    int total = 0, batches = 0;
    for (bool more = true; more;) {
        auto batch = hub.take_batch();
        more = batch.more;
        ++batches;
        EXPECT_LE(batch.items, 500u);
        // The bound leaves 64 bytes for each of 500 items above the 64 KiB limit: 65536 + 32000 =
        // 97536.
        EXPECT_LE(batch.script.size(), 64u * 1024 + 500 * 64);
        for (const auto& item : items_of(batch.script)) {
            const auto& p = *item.find("payload");
            auto t = p.find("t")->as_number().u;
            auto i = p.find("i")->as_number().u;
            ASSERT_EQ(i, static_cast<std::uint64_t>(next[t])) << "producer " << t;
            ++next[t];
            ++total;
        }
    }
    EXPECT_EQ(total, kThreads * kPerThread);
    // 10000 events at 500 a batch need at least 20 batches; the byte limit may make it more.
    EXPECT_GE(batches, kThreads * kPerThread / 500);

    hub.emit("tick", "0");
    EXPECT_EQ(wakeups.load(), 2) << "a drained queue wakes the host again";
}

TEST(EventHub, AnEventGoesOnceWhileAnyListenerIsLeft) {
    EventHub hub;
    auto a = hub.listen("e", 10);
    auto b = hub.listen("e", 11);
    hub.emit("e", "1");
    // Nothing listens to "other", so this must not add a second item.
    hub.emit("other", "2");
    EXPECT_EQ(items_of(hub.take_batch().script).size(), 1u) << "the page fans out to its listeners";
    hub.unlisten("e", a);
    hub.emit("e", "2");
    EXPECT_EQ(items_of(hub.take_batch().script).size(), 1u);
    hub.unlisten("e", b);
    hub.emit("e", "3");
    EXPECT_TRUE(hub.take_batch().script.empty());
    hub.listen("e", 12);
    hub.clear_listeners();
    hub.emit("e", "4");
    EXPECT_TRUE(hub.take_batch().script.empty()) << "a new document starts without listeners";
}

TEST(EventHub, ChannelMessagesKeepTheirOrder) {
    EventHub hub;
    hub.send_channel(5, R"({"event":"Started","data":{"contentLength":10}})");
    hub.send_channel(6, "1");
    hub.send_channel(5, R"({"event":"Finished"})");
    auto items = items_of(hub.take_batch().script);
    ASSERT_EQ(items.size(), 3u);
    // Keys come out sorted, so "data" stands before "event" although it was sent after it.
    EXPECT_EQ(json::to_compact(items[0]),
              R"({"channel":5,"message":{"data":{"contentLength":10},"event":"Started"}})");
    EXPECT_EQ(json::to_compact(items[1]), R"({"channel":6,"message":1})");
    EXPECT_EQ(json::to_compact(items[2]), R"({"channel":5,"message":{"event":"Finished"}})");
}

}  // namespace
}  // namespace zellwyn_launcher::shell

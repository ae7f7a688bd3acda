/*
 * Checks the event queue against a wire format with short keys, in which an item is addressed to
 * one listener or one channel. Each test fills a hub, takes its batches and parses the argument of
 * the deliver call back into JSON. Two listeners therefore give two items for one event, told
 * apart by "h", and channel messages carry a running number "i". The threaded test drains the hub
 * until a batch reports nothing more, because a second wake-up is due only after that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "json/json.h"
#include "shell/core/events.h"

namespace zellwyn_launcher::shell {
namespace {

// Reads the page-side array out of a batch script.
json::Value::Array items_of(const std::string& script) {
    std::string prefix = std::string(kDeliverFunction) + "(";
    EXPECT_EQ(script.rfind(prefix, 0), 0u);
    // Cuts the call's opening and the two characters that close it, so that what is left must
    // parse as one JSON array.
    std::string body = script.substr(prefix.size(), script.size() - prefix.size() - 2);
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

    // Holds the next index due from each producer; a lost, doubled or swapped event breaks the
    // match at once.
    std::vector<int> next(kThreads, 0);
    int total = 0, batches = 0;
    for (bool more = true; more;) {
        auto batch = hub.take_batch();
        more = batch.more;
        ++batches;
        EXPECT_LE(batch.items, 500u);
        EXPECT_LE(batch.script.size(), 64u * 1024 + 500 * 64);
        for (const auto& item : items_of(batch.script)) {
            const auto& p = *item.find("p");
            auto t = p.find("t")->as_number().u;
            auto i = p.find("i")->as_number().u;
            ASSERT_EQ(i, static_cast<std::uint64_t>(next[t])) << "producer " << t;
            ++next[t];
            ++total;
        }
    }
    EXPECT_EQ(total, kThreads * kPerThread);
    // 10000 / 500 = 20 is the least number of batches the item limit allows.
    EXPECT_GE(batches, kThreads * kPerThread / 500);

    hub.emit("tick", "0");
    EXPECT_EQ(wakeups.load(), 2) << "a drained queue wakes the host again";
}

TEST(EventHub, EveryListenerGetsEachEventAndUnlistenStops) {
    EventHub hub;
    auto a = hub.listen("e", 10);
    hub.listen("e", 11);
    hub.emit("e", "1");
    auto items = items_of(hub.take_batch().script);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].find("h")->as_number().u, 10u);
    EXPECT_EQ(items[1].find("h")->as_number().u, 11u);
    // unlisten takes the id that listen returned, not the handler number 10 that the page sees as
    // "h".
    hub.unlisten("e", a);
    EXPECT_EQ(hub.listener_count("e"), 1u);
    hub.emit("e", "2");
    EXPECT_EQ(items_of(hub.take_batch().script).size(), 1u);
}

TEST(EventHub, ChannelMessagesAreNumberedPerChannel) {
    EventHub hub;
    hub.send_channel(5, R"({"event":"Started","data":{"contentLength":10}})");
    hub.send_channel(6, "1");
    hub.send_channel(5, R"({"event":"Finished"})");
    auto items = items_of(hub.take_batch().script);
    ASSERT_EQ(items.size(), 3u);
    // Numbers count per channel: channel 5 gets 0 and then 1, while channel 6 in between starts at
    // its own 0.
    EXPECT_EQ(json::to_compact(items[0]),
              R"({"c":5,"i":0,"m":{"data":{"contentLength":10},"event":"Started"}})");
    EXPECT_EQ(json::to_compact(items[1]), R"({"c":6,"i":0,"m":1})");
    EXPECT_EQ(json::to_compact(items[2]), R"({"c":5,"i":1,"m":{"event":"Finished"}})");
}

}  // namespace
}  // namespace zellwyn_launcher::shell

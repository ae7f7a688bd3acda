/*
 * Queues items under a mutex and turns them, on the main loop, into one script call for the page.
 * emit and send_channel append an item and, when no drain is pending, set scheduled_ and call the
 * wake-up; take_batch clears the flag only when it has emptied the queue, so a burst causes one
 * wake-up. Listeners, held messages and the id counters are used without the mutex and so must
 * stay on the main thread.
 */
#include "shell/core/event_delivery.h"

#include <algorithm>

#include "json/writer.h"

namespace zellwyn_launcher::shell {

// At least one item: with a cap of zero take_batch would take nothing and answer more = true for
// ever.
EventHub::EventHub(std::size_t max_batch_items, std::size_t max_batch_bytes)
    : max_items_(std::max<std::size_t>(1, max_batch_items)),
      max_bytes_(std::max<std::size_t>(1, max_batch_bytes)) {}

void EventHub::set_wakeup(Wakeup wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
}

void EventHub::emit(std::string event, std::string payload_json) {
    Wakeup wake;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Item{false, std::move(event), 0, std::move(payload_json)});
        // Items queued before a wake-up is set leave the flag false, so the first item after
        // set_wakeup schedules the drain for all of them.
        if (!scheduled_ && wakeup_) {
            scheduled_ = true;
            wake = wakeup_;
        }
    }
    // Called on a copy after the lock is released, so the wake-up may use the hub without a
    // deadlock.
    if (wake) wake();
}

void EventHub::send_channel(std::uint64_t channel_id, std::string message_json) {
    Wakeup wake;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Item{true, {}, channel_id, std::move(message_json)});
        if (!scheduled_ && wakeup_) {
            scheduled_ = true;
            wake = wakeup_;
        }
    }
    if (wake) wake();
}

std::uint64_t EventHub::listen(std::string event, std::uint64_t handler_id) {
    std::uint64_t id = next_event_id_++;
    listeners_[std::move(event)].push_back(Listener{id, handler_id});
    return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t event_id) {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Listener& l) { return l.event_id == event_id; }),
               list.end());
    if (list.empty()) listeners_.erase(it);
}

std::size_t EventHub::listener_count(std::string_view event) const {
    auto it = listeners_.find(event);
    return it == listeners_.end() ? 0 : it->second.size();
}

void EventHub::clear_listeners() {
    listeners_.clear();
}

EventHub::Batch EventHub::take_batch() {
    std::vector<Item> items;
    bool more;
    {
        std::lock_guard lock(mutex_);
        std::size_t bytes = 0;
        // The first item goes whatever its size, or one above the byte cap would block the queue.
        // With the default cap of 524,288 bytes, two items of 300,000 leave in two batches.
        while (!queue_.empty() && items.size() < max_items_ &&
               (items.empty() || bytes + queue_.front().json.size() <= max_bytes_)) {
            bytes += queue_.front().json.size();
            items.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        more = !queue_.empty();
        // Cleared under the same lock as the emptiness test: an item queued later sees false and
        // wakes the host again.
        if (!more) scheduled_ = false;
    }

    Batch batch;
    batch.more = more;
    std::string list;
    for (auto& item : items) {
        if (item.channel) {
            list += list.empty() ? "[" : ",";
            list += "{\"channel\":" + std::to_string(item.channel_id);
            if (item.json.size() > kInlineChannelLimit) {
                std::uint64_t fetch_id = next_fetch_id_++;
                held_.emplace(fetch_id, std::move(item.json));
                list += ",\"fetch\":" + std::to_string(fetch_id) + "}";
            } else {
                list += ",\"message\":" + item.json + "}";
            }
            ++batch.items;
            continue;
        }
        // Listeners are checked now, not at emit, so an event without one is dropped here and a
        // batch may have an empty script while more is true.
        if (listener_count(item.name) == 0) continue;
        list += list.empty() ? "[{\"event\":" : ",{\"event\":";
        json::write_string(list, item.name);
        list += ",\"payload\":" + item.json + "}";
        ++batch.items;
    }
    if (!list.empty()) {
        batch.script = std::string(kBatchPrologue) + list + "]" + std::string(kBatchEpilogue);
    }
    return batch;
}

std::optional<std::string> EventHub::fetch_channel_data(std::uint64_t fetch_id) {
    auto it = held_.find(fetch_id);
    if (it == held_.end()) return std::nullopt;
    std::string data = std::move(it->second);
    held_.erase(it);
    return data;
}

}  // namespace zellwyn_launcher::shell

#pragma once
// Events and progress-channel messages from the back end to the page. Producers on any
// thread queue them; the window's main loop takes them in batches (capped in count and
// size; the host paces them: one in the page at a time, at most one a frame) and runs each
// batch as one script in the page. Order is kept: items leave in the order they were queued.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zellwyn_launcher::shell {

class EventHub {
  public:
    // Called on the producing thread when work appears and no drain is scheduled yet; the
    // host answers by scheduling take_batch() on its main loop. Must not block.
    using Wakeup = std::function<void()>;

    // Channel messages larger than this are kept back and fetched by the page through
    // the channel-data command instead of riding in a batch.
    static constexpr std::size_t kInlineChannelLimit = 1024 * 1024;

    explicit EventHub(std::size_t max_batch_items = 1000, std::size_t max_batch_bytes = 512 * 1024);

    void set_wakeup(Wakeup wakeup);

    // Any thread. `payload_json` must be valid JSON text (the writers of the back end make it).
    void emit(std::string event, std::string payload_json);
    // Any thread: the next message of the page's channel `channel_id`, valid JSON text.
    void send_channel(std::uint64_t channel_id, std::string message_json);

    // Main thread: the page listens to `event` (its callback `handler_id`); answers the
    // listener's id for unlisten. An event goes to the page while it has a listener.
    std::uint64_t listen(std::string event, std::uint64_t handler_id);
    void unlisten(std::string_view event, std::uint64_t event_id);
    std::size_t listener_count(std::string_view event) const;
    // Main thread: a new document was loaded; the old page's listeners are gone with it.
    void clear_listeners();

    struct Batch {
        std::string script;  // empty when nothing is to run in the page
        std::size_t items = 0;
        bool more = false;  // items are left: take another batch on the next tick
    };
    // Main thread: takes up to one capped batch of queued items. When it answers
    // more = false the next emit calls the wake-up again.
    Batch take_batch();

    // Main thread: the held-back message `fetch_id` (once), or nullopt.
    std::optional<std::string> fetch_channel_data(std::uint64_t fetch_id);

  private:
    struct Item {
        bool channel = false;
        std::string name;  // event name
        std::uint64_t channel_id = 0;
        std::string json;
    };
    struct Listener {
        std::uint64_t event_id;
        std::uint64_t handler_id;
    };

    const std::size_t max_items_;
    const std::size_t max_bytes_;

    mutable std::mutex mutex_;
    std::deque<Item> queue_;
    bool scheduled_ = false;
    Wakeup wakeup_;

    // Main thread only.
    std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
    std::uint64_t next_event_id_ = 1;
    std::map<std::uint64_t, std::string> held_;
    std::uint64_t next_fetch_id_ = 1;
};

// The page receives a batch as an array of {"event":name,"payload":p} and
// {"channel":id,"message":m} (or {"channel":id,"fetch":fetchId} for a held-back message),
// handed to the bridge's deliver and to the interface's own window.__zellwyn_deliver.
inline constexpr std::string_view kBatchPrologue = "__zellwyn_batch(";
inline constexpr std::string_view kBatchEpilogue = ");";

}  // namespace zellwyn_launcher::shell

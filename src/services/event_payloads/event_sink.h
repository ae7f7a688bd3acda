#pragma once
// Where progress events go: the event's name and its payload as compact JSON text. The
// window delivers them to the page; the zl-ipc harness writes them as lines. Callable from
// any thread; a failed delivery is dropped, never reported to the sender.

#include <functional>
#include <string>
#include <string_view>

namespace zellwyn_launcher::services {

using EventSink = std::function<void(std::string_view event, std::string payload_json)>;

inline void emit_event(const EventSink& sink, std::string_view event, std::string payload_json) {
    if (sink) sink(event, std::move(payload_json));
}

}  // namespace zellwyn_launcher::services

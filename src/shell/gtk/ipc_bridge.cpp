#include "shell/gtk/ipc_bridge.h"

#include <atomic>
#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "ipc/ipc.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/scheme.h"

namespace zellwyn_launcher::shell::gtk {

namespace {

// One pending answer of the page's postMessage. Released on the main thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::atomic<bool> answered{false};

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
};

std::shared_ptr<PendingReply> make_pending(WebKitScriptMessageReply* r, JSCContext* c) {
    return std::shared_ptr<PendingReply>(new PendingReply(r, c),
                                         [](PendingReply* p) { on_main([p] { delete p; }); });
}

void answer_now(PendingReply& p, const std::string& envelope) {
    // From bytes, not a C string: that road reads an all-ASCII answer straight into a
    // one-byte string, where the other first widens all of it to two bytes a character.
    GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
    JSCValue* v = jsc_value_new_string_from_bytes(p.js, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(p.reply, v);
    g_object_unref(v);
}

ipc::Responder make_responder(std::shared_ptr<PendingReply> pending) {
    return [pending](bool ok, std::string json) {
        if (pending->answered.exchange(true)) return;
        std::string envelope = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
        envelope += json.empty() ? "null" : json;
        envelope += '}';
        on_main([pending, envelope = std::move(envelope)] { answer_now(*pending, envelope); });
    };
}

// A request this long is checked on a worker thread: checking the 25 MB of an update of
// 100,000 files held the main loop, and with it the page's frames, for a fifth of a second.
constexpr std::size_t kReadAside = 256 * 1024;

// The request's UTF-8 text as the engine hands it over (g_free), or null for a message that
// is not a text.
gchar* request_text(JSCValue* value) {
    return jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
}

void route(IpcBridge& bridge, BasicResult<ipc::Request, std::string> request,
           const ipc::Responder& respond, const Origin& origin) {
    if (!request || !request->name) {
        reject(respond, request ? std::string("IPC message without a command") : request.error());
        return;
    }
    ipc::IpcCall call{std::move(*request->name), std::move(request->payload),
                      std::string(kMainWindow), respond};
    if (bridge.on_call) bridge.on_call(call.name);
    bridge.router->handle(std::move(call), origin);
}

}  // namespace

// Calls in the order they came, each routed once it has been read: a short call that comes
// after a long one being read waits for it. Main thread only.
struct IpcBridge::Arrivals {
    struct Arrival {
        ipc::Responder respond;
        Origin origin;
        std::optional<BasicResult<ipc::Request, std::string>> request;  // once read
    };
    // A long request that comes in pieces (the page's "~id/index/count" and a line break
    // before each): the text so far and the index of the piece it waits for.
    struct Assembly {
        std::string text;
        std::size_t next = 0;
        std::size_t count = 0;
        Origin origin;
    };
    IpcBridge* bridge;
    std::deque<std::shared_ptr<Arrival>> waiting;
    std::map<std::string, Assembly, std::less<>> assemblies;

    void route_ready() {
        while (!waiting.empty() && waiting.front()->request) {
            auto next = std::move(waiting.front());
            waiting.pop_front();
            route(*bridge, std::move(*next->request), next->respond, next->origin);
        }
    }
};

namespace {

std::optional<std::size_t> whole_number(std::string_view text) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
    return value;
}

// One piece of a long request: the whole text once its last piece is in, nothing before
// that; an error for a piece out of turn, which drops what came of its request.
BasicResult<std::optional<std::string>, std::string> take_piece(IpcBridge::Arrivals& arrivals,
                                                                std::string_view message,
                                                                const Origin& origin) {
    const auto line = message.find('\n');
    const auto head = message.substr(1, line == std::string_view::npos ? 0 : line - 1);
    const auto first = head.find('/');
    const auto second = head.find('/', first == std::string_view::npos ? 0 : first + 1);
    if (line == std::string_view::npos || first == std::string_view::npos ||
        second == std::string_view::npos) {
        return make_err(std::string("IPC message without a command"));
    }
    const std::string_view id = head.substr(0, first);
    const auto index = whole_number(head.substr(first + 1, second - first - 1));
    const auto count = whole_number(head.substr(second + 1));
    const std::string_view data = message.substr(line + 1);
    auto it = arrivals.assemblies.find(id);
    const bool in_turn =
        index && count && *index < *count &&
        (it == arrivals.assemblies.end()
             ? *index == 0
             : it->second.next == *index && it->second.count == *count &&
                   it->second.origin.local == origin.local && it->second.origin.url == origin.url);
    if (!in_turn) {
        if (it != arrivals.assemblies.end()) arrivals.assemblies.erase(it);
        return make_err(std::string("A piece of a long IPC message came out of turn"));
    }
    if (it == arrivals.assemblies.end()) {
        it = arrivals.assemblies.emplace(std::string(id), IpcBridge::Arrivals::Assembly{}).first;
        it->second.count = *count;
        it->second.origin = origin;
    }
    it->second.text.append(data);
    it->second.next += 1;
    if (it->second.next < it->second.count) return std::optional<std::string>();
    std::string whole = std::move(it->second.text);
    arrivals.assemblies.erase(it);
    return std::optional<std::string>(std::move(whole));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& bridge = *static_cast<IpcBridge*>(data);
    auto pending = make_pending(reply, jsc_value_get_context(value));
    ipc::Responder respond = make_responder(pending);

    const char* page = bridge.view ? webkit_web_view_get_uri(bridge.view) : nullptr;
    Origin origin =
        page && is_local_address(page) ? Origin::local_origin() : Origin::remote(page ? page : "");

    gchar* raw = request_text(value);
    std::string_view text = raw ? std::string_view(raw) : std::string_view();
    auto& arrivals = *bridge.arrivals;
    std::string whole;
    if (text.starts_with('~')) {
        auto done = take_piece(arrivals, text, origin);
        g_free(raw);
        if (!done) {
            reject(respond, done.error());
            return TRUE;
        }
        if (!*done) {
            resolve_null(respond);
            return TRUE;
        }
        whole = std::move(**done);
        raw = nullptr;
        text = whole;
    }
    if (text.size() < kReadAside) {
        auto request = ipc::read_request(std::string(text));
        g_free(raw);
        if (arrivals.waiting.empty()) {
            route(bridge, std::move(request), respond, origin);
        } else {
            arrivals.waiting.push_back(std::make_shared<IpcBridge::Arrivals::Arrival>(
                IpcBridge::Arrivals::Arrival{respond, origin, std::move(request)}));
        }
        return TRUE;
    }
    auto arrival = std::make_shared<IpcBridge::Arrivals::Arrival>(
        IpcBridge::Arrivals::Arrival{respond, origin, std::nullopt});
    arrivals.waiting.push_back(arrival);
    std::weak_ptr<IpcBridge::Arrivals> weak = bridge.arrivals;
    // A text not yet our own is copied there too: 25 MB of fresh pages.
    std::thread([arrival, weak, raw, whole = std::move(whole)]() mutable {
        std::string own = raw ? std::string(raw) : std::move(whole);
        g_free(raw);
        auto read = std::make_shared<BasicResult<ipc::Request, std::string>>(
            ipc::read_request(std::move(own)));
        on_main([arrival, weak, read] {
            arrival->request = std::move(*read);
            if (auto arrivals = weak.lock()) arrivals->route_ready();
        });
    }).detach();
    return TRUE;
}

}  // namespace

void connect_ipc_bridge(WebKitUserContentManager* content, IpcBridge& bridge) {
    bridge.arrivals = std::make_shared<IpcBridge::Arrivals>();
    bridge.arrivals->bridge = &bridge;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(&on_message),
                     &bridge);
}

}  // namespace zellwyn_launcher::shell::gtk

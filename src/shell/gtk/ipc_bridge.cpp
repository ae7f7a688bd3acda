#include "shell/gtk/ipc_bridge.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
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

// A request this long is read on a worker thread: turning the 25 MB of an update of 100,000
// files into UTF-8 and checking it held the main loop, and with it the page's frames, for
// half a second.
constexpr std::size_t kReadAside = 256 * 1024;

// The length in characters of a text message (asking costs nothing, unlike the text), or 0.
std::size_t text_length(JSCValue* value) {
    if (!jsc_value_is_string(value)) return 0;
    JSCValue* length = jsc_value_object_get_property(value, "length");
    const std::int32_t n = jsc_value_to_int32(length);
    g_object_unref(length);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The request's UTF-8 text as the engine hands it over (g_free), or null for a message that
// is not a text.
gchar* request_text(JSCValue* value) {
    return jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
}

// The same, off the main thread: the engine's calls lock its own state, and the value is let
// go on the main thread, where its context keeps its books.
std::string request_text_aside(JSCValue* value) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    on_main([value] { g_object_unref(value); });
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return text;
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
    IpcBridge* bridge;
    std::deque<std::shared_ptr<Arrival>> waiting;

    void route_ready() {
        while (!waiting.empty() && waiting.front()->request) {
            auto next = std::move(waiting.front());
            waiting.pop_front();
            route(*bridge, std::move(*next->request), next->respond, next->origin);
        }
    }
};

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& bridge = *static_cast<IpcBridge*>(data);
    auto pending = make_pending(reply, jsc_value_get_context(value));
    ipc::Responder respond = make_responder(pending);

    const char* page = bridge.view ? webkit_web_view_get_uri(bridge.view) : nullptr;
    Origin origin =
        page && is_local_address(page) ? Origin::local_origin() : Origin::remote(page ? page : "");

    auto& arrivals = *bridge.arrivals;
    if (text_length(value) < kReadAside) {
        gchar* text = request_text(value);
        const std::size_t size = text ? std::strlen(text) : 0;
        auto request = ipc::read_request(text ? std::string(text, size) : std::string());
        g_free(text);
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
    g_object_ref(value);
    std::thread([arrival, weak, value] {
        auto read = std::make_shared<BasicResult<ipc::Request, std::string>>(
            ipc::read_request(request_text_aside(value)));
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

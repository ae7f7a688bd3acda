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

// One pending answer of the page's postMessage: the reply alone, which is no script
// object. Released on the main thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    std::atomic<bool> answered{false};

    explicit PendingReply(WebKitScriptMessageReply* r)
        : reply(webkit_script_message_reply_ref(r)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

std::shared_ptr<PendingReply> make_pending(WebKitScriptMessageReply* r) {
    return std::shared_ptr<PendingReply>(new PendingReply(r),
                                         [](PendingReply* p) { on_main([p] { delete p; }); });
}

void answer_in(JSCContext* js, PendingReply& p, const std::string& envelope) {
    // From bytes, not a C string: that road reads an all-ASCII answer straight into a
    // one-byte string, where the other first widens all of it to two bytes a character.
    GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
    JSCValue* v = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(p.reply, v);
    g_object_unref(v);
}

}  // namespace

// Answers in the order they were given, each built in the engine's own script context while
// a callback of the engine's that handed over one of its values is running: a message
// arriving, or the result of a script of nothing, asked for when answers wait and no message
// comes. The engine makes that context when it needs one and drops it some seconds after its
// last use, and it turns an answer's text into its own strings in the context it uses then:
// a text made in a context it had dropped, or in one of ours, became part of the engine's
// string table and was freed with its maker, and the next teardown or lookup of that table
// took the process down. So no context is kept past the callback that handed it over.
// Main thread only.
struct IpcBridge::Answers {
    struct Waiting {
        std::shared_ptr<PendingReply> pending;
        std::string envelope;
    };
    IpcBridge* bridge = nullptr;
    std::deque<Waiting> waiting;
    JSCContext* in_hand = nullptr;  // the engine's context, while its callback runs
    bool asking = false;            // a script of nothing is on its way for a context

    void give(Waiting answer) {
        waiting.push_back(std::move(answer));
        flush();
    }

    // Runs `during` with the context of a callback of the engine's that is running, then
    // answers what waits with it; answers given meanwhile go with it at once.
    template <class F>
    void with_context(JSCContext* js, F&& during) {
        in_hand = js;
        during();
        flush();
        in_hand = nullptr;
    }

    void flush() {
        if (in_hand) {
            while (!waiting.empty()) {
                auto next = std::move(waiting.front());
                waiting.pop_front();
                answer_in(in_hand, *next.pending, next.envelope);
            }
            return;
        }
        if (waiting.empty() || asking) return;
        if (!bridge->view) {
            // No page is left to take them: each reply, let go, is answered by the engine.
            waiting.clear();
            return;
        }
        asking = true;
        auto* weak = new std::weak_ptr<Answers>(bridge->answers);
        webkit_web_view_evaluate_javascript(bridge->view, "undefined", -1, nullptr, nullptr,
                                            nullptr, &on_asked, weak);
    }

    static void on_asked(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Answers>> weak(static_cast<std::weak_ptr<Answers>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) g_error_free(error);
        if (auto answers = weak->lock()) {
            answers->asking = false;
            if (value) {
                answers->with_context(jsc_value_get_context(value), [] {});
            } else {
                // The page went while asked; its replies, let go, are answered by the engine.
                answers->waiting.clear();
            }
        }
        if (value) g_object_unref(value);
    }
};

namespace {

ipc::Responder make_responder(std::shared_ptr<PendingReply> pending,
                              std::weak_ptr<IpcBridge::Answers> answers) {
    return [pending, answers](bool ok, std::string json) {
        if (pending->answered.exchange(true)) return;
        std::string envelope = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
        envelope += json.empty() ? "null" : json;
        envelope += '}';
        on_main([pending, answers, envelope = std::move(envelope)]() mutable {
            if (auto a = answers.lock()) a->give({std::move(pending), std::move(envelope)});
        });
    };
}

// A request this long is checked and read on a worker thread: checking the 25 MB of an
// update of 100,000 files held the main loop, and with it the page's frames, for half a
// second. Only the copy of its text out of the engine's value is made here, since the value
// is the engine's and lives no longer than the handler.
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

// The text of a request copied out of the engine's bytes; empty without them.
std::string text_of(GBytes* bytes) {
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

void receive(IpcBridge& bridge, JSCValue* value, WebKitScriptMessageReply* reply) {
    ipc::Responder respond = make_responder(make_pending(reply), bridge.answers);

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
        return;
    }
    auto arrival = std::make_shared<IpcBridge::Arrivals::Arrival>(
        IpcBridge::Arrivals::Arrival{respond, origin, std::nullopt});
    arrivals.waiting.push_back(arrival);
    std::weak_ptr<IpcBridge::Arrivals> weak = bridge.arrivals;
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    std::thread([arrival, weak, bytes] {
        auto read = std::make_shared<BasicResult<ipc::Request, std::string>>(
            ipc::read_request(text_of(bytes)));
        on_main([arrival, weak, read] {
            arrival->request = std::move(*read);
            if (auto arrivals = weak.lock()) arrivals->route_ready();
        });
    }).detach();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& bridge = *static_cast<IpcBridge*>(data);
    // Answers given while the call is routed, and those that waited, go with the message's
    // context, which is the engine's own at this moment.
    bridge.answers->with_context(jsc_value_get_context(value),
                                 [&] { receive(bridge, value, reply); });
    return TRUE;
}

}  // namespace

void connect_ipc_bridge(WebKitUserContentManager* content, IpcBridge& bridge) {
    bridge.answers = std::make_shared<IpcBridge::Answers>();
    bridge.answers->bridge = &bridge;
    bridge.arrivals = std::make_shared<IpcBridge::Arrivals>();
    bridge.arrivals->bridge = &bridge;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(&on_message),
                     &bridge);
}

}  // namespace zellwyn_launcher::shell::gtk

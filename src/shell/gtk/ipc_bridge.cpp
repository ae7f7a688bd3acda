#include "shell/gtk/ipc_bridge.h"

#include <atomic>
#include <memory>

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

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& bridge = *static_cast<IpcBridge*>(data);
    auto pending = make_pending(reply, jsc_value_get_context(value));
    ipc::Responder respond = make_responder(pending);

    const char* page = bridge.view ? webkit_web_view_get_uri(bridge.view) : nullptr;
    Origin origin =
        page && is_local_address(page) ? Origin::local_origin() : Origin::remote(page ? page : "");

    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* s = jsc_value_to_string(value);
        text = s;
        g_free(s);
    }
    auto request = ipc::read_request(std::move(text));
    if (!request || !request->name) {
        reject(respond, request ? std::string("IPC message without a command") : request.error());
        return TRUE;
    }
    ipc::IpcCall call{std::move(*request->name), std::move(request->payload),
                      std::string(kMainWindow), respond};
    if (bridge.on_call) bridge.on_call(call.name);
    bridge.router->handle(std::move(call), origin);
    return TRUE;
}

}  // namespace

void connect_ipc_bridge(WebKitUserContentManager* content, IpcBridge& bridge) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(&on_message),
                     &bridge);
}

}  // namespace zellwyn_launcher::shell::gtk

/*
 * Decides for the web view where an address may go. Both signal handlers test it with
 * is_local_address and hand foreign ones to open_external, which drops what the system may not
 * open. The policy handler settles navigations and new-window requests; the create handler answers
 * WebKit's request for another view and never supplies one. Each connection owns a reference to
 * the opener, so the opener lives at least as long as either handler stays connected.
 */
#include "shell/gtk/navigation.h"

#include <string>
#include <string_view>

#include "shell/gtk/scheme.h"

namespace zellwyn_launcher::shell::gtk {

namespace {

using OpenerPtr = std::shared_ptr<platform::Opener>;

void open_external(platform::Opener& opener, const std::string& uri) {
    if (!platform::is_openable_address(uri)) return;
    (void)opener.open(uri);  // nothing is shown for a failed open
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    // FALSE leaves a decision to WebKit's default handling, as for response policies, which carry
    // no navigation action to read.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_local_address(u) || u == "about:blank")) {
        return FALSE;
    }
    // Other pages never open inside the window: the system's handler gets them.
    webkit_policy_decision_ignore(decision);
    // A new-window request for a local address comes this far too: it is cancelled and opened
    // nowhere.
    if (!is_local_address(u)) open_external(**static_cast<OpenerPtr*>(data), std::string(u));
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && !is_local_address(uri)) open_external(**static_cast<OpenerPtr*>(data), uri);
    return nullptr;
}

void connect_with_opener(WebKitWebView* view, const char* signal, GCallback callback,
                         const OpenerPtr& opener) {
    // The closure's destroy notify frees this copy on disconnect or when the view goes.
    g_signal_connect_data(
        view, signal, callback, new OpenerPtr(opener),
        [](gpointer p, GClosure*) { delete static_cast<OpenerPtr*>(p); }, GConnectFlags{});
}

}  // namespace

void connect_navigation_policy(WebKitWebView* view, std::shared_ptr<platform::Opener> opener) {
    connect_with_opener(view, "decide-policy", G_CALLBACK(&on_decide_policy), opener);
    connect_with_opener(view, "create", G_CALLBACK(&on_create), opener);
}

}  // namespace zellwyn_launcher::shell::gtk

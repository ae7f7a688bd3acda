/*
 * Lets WebDriver sessions drive the view that already exists instead of a new one. Each session
 * that starts is given the package's name and version, then a handler that returns that view. One
 * heap-allocated Target serves both signals.
 */
#include "shell/gtk/automation.h"

namespace zellwyn_launcher::shell::gtk {

namespace {

struct Target {
    const PackageInfo* package;
    // Points at the caller's variable, not at the view, so automation can be allowed before the
    // view exists; the variable is read only when a session asks for a view.
    WebKitWebView* const* view;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* target = static_cast<Target*>(data);
    const PackageInfo& package = *target->package;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, package.package_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(package.major),
                                        static_cast<guint64>(package.minor),
                                        static_cast<guint64>(package.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                         return *static_cast<Target*>(d)->view;
                     }),
                     target);
}

}  // namespace

void allow_automation(WebKitWebContext* web_context, const PackageInfo& package,
                      WebKitWebView* const* view) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    // The handler owns the Target: the destroy notify deletes it when the connection goes away,
    // while session handlers merely borrow it.
    g_signal_connect_data(
        web_context, "automation-started", G_CALLBACK(&on_automation_started),
        new Target{&package, view}, [](gpointer p, GClosure*) { delete static_cast<Target*>(p); },
        GConnectFlags{});
}

}  // namespace zellwyn_launcher::shell::gtk

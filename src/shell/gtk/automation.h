#pragma once
// WebDriver's road into the window (test build, --automation): sessions of the web context
// are told the launcher's package name and version and drive the window's one view.
// Main thread.

#include <webkit2/webkit2.h>

#include "shell/core/app_config.h"

namespace zellwyn_launcher::shell::gtk {

// Allows automation on `web_context`. `package` and `*view` (the view, set once it exists)
// outlive the web context.
void allow_automation(WebKitWebContext* web_context, const PackageInfo& package,
                      WebKitWebView* const* view);

}  // namespace zellwyn_launcher::shell::gtk

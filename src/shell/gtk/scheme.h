#pragma once
// The page's own origin: the scheme zellwyn:// serves the embedded interface from host
// "localhost", each page with the content security policy as a response header. Main thread.
// Errors: an unknown host or asset finishes the request with G_IO_ERROR_NOT_FOUND.

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/core/app_context.h"

namespace zellwyn_launcher::shell::gtk {

inline constexpr const char* kScheme = "zellwyn";

// A page address of our own origin: "zellwyn://localhost" followed by nothing, a path,
// a query or a fragment (never "zellwyn://localhost.evil").
bool is_local_address(std::string_view uri);

// Registers the scheme on `web_context`, secure and CORS-enabled, serving the assets of
// `context`, which outlives the web context.
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace zellwyn_launcher::shell::gtk

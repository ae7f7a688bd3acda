/*
 * Answers the page's requests for its own scheme from the embedded assets. An address is checked
 * by is_local_address, cut down to a path and looked up with serve_asset. What is found leaves as
 * a 200 response with its type and, where given, its policy header; either failure ends in
 * finish_not_found. The context is registered as a bare pointer and read again on each request.
 */
#include "shell/gtk/scheme.h"

#include "shell/core/assets.h"
#include "shell/core/router.h"

namespace zellwyn_launcher::shell::gtk {

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const char* text) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& ctx = *static_cast<const AppContext*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_local_address(uri)) return finish_not_found(request, "unknown host");
    std::string_view path = uri.substr(kLocalOrigin.size());
    // After the origin, "/a.js?v=1#x" becomes "/a.js"; "?v=1" leaves an empty path, which is asked
    // for as "/".
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
        path = path.substr(0, cut);
    auto served = serve_asset(*ctx.assets, ctx.config.csp, path.empty() ? "/" : path);
    if (!served) return finish_not_found(request, served.error().c_str());
    // The stream may be read after this function returns, so the bytes move to a heap string that
    // the GBytes deletes with its last reference.
    auto* bytes_owner = new std::string(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        bytes_owner->data(), bytes_owner->size(),
        [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
    gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->csp) {
        soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    }
    // The response takes over the headers, so they are not released with the other objects below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

// The host must end where the origin does: a rest of ":80" is refused at its colon. The comparison
// is case-sensitive.
bool is_local_address(std::string_view uri) {
    if (uri.substr(0, kLocalOrigin.size()) != kLocalOrigin) return false;
    std::string_view rest = uri.substr(kLocalOrigin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context) {
    webkit_web_context_register_uri_scheme(web_context, kScheme, &on_scheme_request,
                                           const_cast<AppContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace zellwyn_launcher::shell::gtk

/*
 * Assembles the application's configuration: the content security policy, the icon list and the
 * updater settings, of which only the last depend on the build. The build's values enter through
 * two macros, pass through build_app_config, and the updater part can then be written as JSON.
 */
#include "shell/core/app_config.h"

#include "json/writer.h"
#include "text/url.h"

#ifndef ZELLWYN_DIST_BASE_URL
// Applies only when the build does not define the macro; a value given there must be a quoted
// string literal.
#define ZELLWYN_DIST_BASE_URL "https://dist.zellwyn.example"
#endif
#ifndef ZELLWYN_UPDATER_PUBKEY
#define ZELLWYN_UPDATER_PUBKEY ""
#endif

namespace zellwyn_launcher::shell {

BuildSettings default_build_settings() {
    return BuildSettings{ZELLWYN_DIST_BASE_URL, ZELLWYN_UPDATER_PUBKEY};
}

std::string csp_to_string(const std::vector<CspDirective>& csp) {
    std::string out;
    for (const auto& [name, sources] : csp) {
        // Separates only between directives, so none trails: two of them give "default-src 'self';
        // img-src 'self' https:".
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

std::string updater_endpoint_for(const std::string& dist_base_url) {
    // The host and port only: credentials never belong in a published endpoint.
    return "https://" + std::string(text::split_url(dist_base_url).authority) + kUpdaterNoticePath;
}

std::string AppConfig::plugin_config_json() const {
    json::Writer w;
    w.begin_object();
    w.key("endpoints");
    w.begin_array();
    for (const auto& e : updater.endpoints)
        w.string(e);
    w.end_array();
    w.key("pubkey");
    w.string(updater.pubkey);
    w.end_object();
    return w.take();
}

AppConfig build_app_config(const BuildSettings& settings) {
    AppConfig c;
    // The single quotes are part of the policy syntax: a bare self would be read as a host name.
    // Inline code is allowed for styles only.
    c.csp = {
        {"default-src", {"'self'"}},
        {"img-src", {"'self'", "https:", "data:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'"}},
        {"connect-src", {"'self'", "https:", "ipc:", "http://ipc.localhost"}},
    };
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
    c.updater.endpoints = {updater_endpoint_for(settings.dist_base_url)};
    c.updater.pubkey = settings.updater_pubkey;
    return c;
}

}  // namespace zellwyn_launcher::shell

#pragma once
// The fixed description of the launcher that the window host needs: product, version,
// identifier, the window "main", the page's content security policy and the updater's
// settings. Built once at start and read-only afterwards, so it may be shared between
// threads without locking.

#include <string>
#include <utility>
#include <vector>

#include "launcher_version.h"

namespace zellwyn_launcher::shell {

// Values that come with the build (CMake cache settings), handed in rather than read
// from globals so tests can pass their own.
struct BuildSettings {
    std::string dist_base_url;   // scheme and host of the distribution server
    std::string updater_pubkey;  // Base64 minisign public key file, may be empty in dev builds
};

// The settings of this build (ZELLWYN_DIST_BASE_URL, ZELLWYN_UPDATER_PUBKEY).
BuildSettings default_build_settings();

// The window "main" as the host builds it.
struct WindowConfig {
    bool center = true;
    int width = 1200;
    int height = 800;
    int min_width = 900;
    int min_height = 600;
    bool resizable = true;
    std::string title = "Zellwyn Launcher";
    bool decorations = true;
    bool javascript_disabled = false;
};

// One directive of the policy: its name and its sources, in order.
using CspDirective = std::pair<std::string, std::vector<std::string>>;

struct PackageInfo {
    std::string name = "Zellwyn Launcher";
    int major = kLauncherVersionMajor, minor = kLauncherVersionMinor, patch = kLauncherVersionPatch;
    std::string authors = "Zellwyn Team";
    std::string description = "Lightweight Arma 3 mod launcher";
    std::string package_name = "zellwyn-launcher";
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

struct AppConfig {
    std::string product_name = "Zellwyn Launcher";
    std::string version = kLauncherVersion;
    std::string identifier = "com.zellwyn.launcher";
    WindowConfig window;
    std::vector<CspDirective> csp;
    bool with_global_api = true;
    std::string dev_url = "http://localhost:1420/";
    std::string frontend_dist = "../dist";
    std::vector<std::string> bundle_icons;
    UpdaterConfig updater;
    PackageInfo package;

    // The "updater" entry of the plugin configuration as compact JSON:
    // {"endpoints":[...],"pubkey":"..."}.
    std::string plugin_config_json() const;
};

// Joins directives as "name src src; name src" in their order.
std::string csp_to_string(const std::vector<CspDirective>& csp);

// The fixed path of the update notice on the distribution server.
inline constexpr const char* kUpdaterNoticePath = "/zellwyn/zellwyn/launcher/latest.json";

// Builds the configuration. The updater endpoint is the distribution server's host over
// https, whatever scheme the setting names, joined with kUpdaterNoticePath.
AppConfig build_app_config(const BuildSettings& settings);

// "https://<host>/zellwyn/zellwyn/launcher/latest.json" from a base address such as
// "https://dist.example" or "http://dist.example:8443/".
std::string updater_endpoint_for(const std::string& dist_base_url);

}  // namespace zellwyn_launcher::shell

#pragma once
// Everything the window host is handed at start: the configuration, the permission
// table, the embedded assets, the page scripts and the window's default icon. Built once
// before the main loop starts and read-only afterwards.

#include <span>
#include <string_view>
#include <vector>

#include "shell/core/app_config.h"
#include "shell/core/assets.h"
#include "shell/core/permissions.h"

namespace zellwyn_launcher::shell {

struct AppContext {
    AppConfig config;
    PermissionTable permissions;
    const AssetTable* assets = nullptr;
    std::vector<std::string_view> init_scripts;        // run before the page's own
    std::span<const unsigned char> default_icon_rgba;  // 32 by 32, four bytes a pixel
};

// Builds the context of this program. The data is fixed, so a failure means a broken
// build: it throws std::runtime_error, which start-up turns into exit status 101.
AppContext build_app_context(const BuildSettings& settings = default_build_settings());

}  // namespace zellwyn_launcher::shell

/*
 * Fills one AppContext from the build settings; the configuration is made first because
 * init_scripts reads its with_global_api flag to choose the scripts.
 */
#include "shell/core/app_context.h"

#include "shell/core/page_scripts.h"

namespace zellwyn_launcher::shell {

AppContext build_app_context(const BuildSettings& settings) {
    AppContext ctx;
    ctx.config = build_app_config(settings);
    ctx.permissions = build_permission_table();
    ctx.assets = &embedded_assets();
    ctx.init_scripts = init_scripts(ctx.config);
    ctx.default_icon_rgba = default_window_icon_rgba();
    return ctx;
}

}  // namespace zellwyn_launcher::shell

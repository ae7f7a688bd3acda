/*
 * Checks the configuration built from a distribution address and a public key, and the scripts a
 * page gets from it. Policy and updater settings are compared as whole texts, so a change in
 * order, spacing or punctuation fails as surely as a change in content.
 */
#include <gtest/gtest.h>

#include "shell/core/app_config.h"
#include "shell/core/page_scripts.h"

namespace zellwyn_launcher::shell {
namespace {

TEST(AppConfig, FixedValuesOfTheLauncher) {
    AppConfig c = build_app_config({"https://dist.test", "PUBKEY"});
    EXPECT_EQ(c.product_name, "Zellwyn Launcher");
    EXPECT_EQ(c.version, kLauncherVersion);
    EXPECT_EQ(c.identifier, "com.zellwyn.launcher");
    EXPECT_EQ(c.window.title, "Zellwyn Launcher");
    EXPECT_EQ(c.window.width, 1200);
    EXPECT_EQ(c.window.height, 800);
    EXPECT_EQ(c.window.min_width, 900);
    EXPECT_EQ(c.window.min_height, 600);
    EXPECT_TRUE(c.window.center && c.window.resizable && c.window.decorations);
    // The version exists twice, as a text and as three numbers; joined with dots, the numbers must
    // give the text.
    EXPECT_EQ(std::to_string(c.package.major) + "." + std::to_string(c.package.minor) + "." +
                  std::to_string(c.package.patch),
              c.version);
}

TEST(AppConfig, PolicyIsTheConfiguredText) {
    std::string csp = csp_to_string(build_app_config({}).csp);
    EXPECT_EQ(csp,
              "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self'; connect-src 'self' https: ipc: http://ipc.localhost");
    EXPECT_EQ(csp.size(), 153u);
}

TEST(AppConfig, UpdaterEndpointIsHttpsOnTheDistributionHost) {
    struct Case {
        const char* base;
        const char* endpoint;
    };
    for (const Case& c : {
             Case{"https://dist.zellwyn.example",
                  "https://dist.zellwyn.example/zellwyn/zellwyn/launcher/latest.json"},
             Case{"https://dist.example/",
                  "https://dist.example/zellwyn/zellwyn/launcher/latest.json"},
             Case{"http://dist.example:8443/base",
                  "https://dist.example:8443/zellwyn/zellwyn/launcher/latest.json"},
             Case{"https://user:pw@dist.example",
                  "https://dist.example/zellwyn/zellwyn/launcher/latest.json"},
         }) {
        EXPECT_EQ(updater_endpoint_for(c.base), c.endpoint) << c.base;
    }
    AppConfig cfg = build_app_config({"https://dist.test", "KEY"});
    EXPECT_EQ(
        cfg.plugin_config_json(),
        R"({"endpoints":["https://dist.test/zellwyn/zellwyn/launcher/latest.json"],"pubkey":"KEY"})");
}

// Three scripts are there in any case. The global API adds five: scripts[3] defines
// window.__ZELLWYN__, and 4 to 7 refer to it, so they must come later.
TEST(PageScripts, BridgeFirstThenGlobalApiWithCoreFirst) {
    AppConfig c = build_app_config({});
    auto scripts = init_scripts(c);
    ASSERT_EQ(scripts.size(), 8u);
    EXPECT_NE(scripts[0].find("__ZELLWYN_INTERNALS__'"), std::string_view::npos);
    EXPECT_NE(scripts[3].find("Object.defineProperty(window, '__ZELLWYN__'"),
              std::string_view::npos);
    for (std::size_t i = 4; i < scripts.size(); ++i) {
        EXPECT_NE(scripts[i].find("window.__ZELLWYN__;"), std::string_view::npos) << i;
    }
    c.with_global_api = false;
    EXPECT_EQ(init_scripts(c).size(), 3u);
    EXPECT_NE(drag_region_script().find(kDragRegionAttribute), std::string_view::npos);
}

}  // namespace
}  // namespace zellwyn_launcher::shell

/*
 * Checks the permission table that decides which plugin commands a page may call. The first tests
 * read the built-in table, both as a whole and through lookups by command, window and origin.
 * Later ones parse a small capability text of their own to reach remote origins and denials, and
 * try the two helpers that split command names and match patterns. The built-in table is shared
 * between tests and is only read.
 */
#include <gtest/gtest.h>

#include <map>

#include "shell/core/permissions.h"

namespace zellwyn_launcher::shell {
namespace {

// Built on first use and kept for the whole run. The const reference keeps one test from changing
// what the next one sees.
const PermissionTable& table() {
    static const PermissionTable t = build_permission_table();
    return t;
}

TEST(PermissionTable, GrantsPerPluginAsComposed) {
    std::map<std::string, int> per_plugin;
    // Every key must split into plugin and command. The first half is counted, so a command added
    // to or lost from a plugin shows up under that plugin's name.
    for (const auto& [key, grants] : table().allowed) {
        auto split = split_plugin_command(key);
        ASSERT_TRUE(split) << key;
        ++per_plugin[std::string(split->first)];
        // The open dialog is the one command that carries two grants; a key with any other number
        // is an error.
        ASSERT_EQ(grants.size(), key == "plugin:dialog|open" ? 2u : 1u) << key;
        for (const auto& g : grants) {
            EXPECT_TRUE(g.local);
            EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope);
        }
    }
    // These counts add up to the 107 keys checked below, so a deliberate change to the table has
    // to update both.
    std::map<std::string, int> expected{
        {"app", 7},     {"dialog", 5},  {"event", 4},     {"fs", 9},    {"image", 5},
        {"menu", 22},   {"path", 8},    {"resources", 1}, {"shell", 1}, {"tray", 11},
        {"updater", 4}, {"webview", 4}, {"window", 26}};
    EXPECT_EQ(per_plugin, expected);
    EXPECT_EQ(table().allowed.size(), 107u);
    EXPECT_TRUE(table().denied.empty());
    EXPECT_TRUE(table().command_scopes.empty());
    // The file plugin has a scope entry, but with nothing in it: its commands are granted while no
    // path is listed.
    ASSERT_EQ(table().global_scopes.size(), 1u);
    EXPECT_TRUE(table().global_scopes.at("fs").allow.empty());
    EXPECT_TRUE(table().global_scopes.at("fs").deny.empty());
    EXPECT_FALSE(table().own_commands_checked);
}

TEST(PermissionTable, DialogOpenPassesWithBothGrants) {
    // The lookup returns all grants that fit, not just the first, and the two found here are
    // equal.
    auto grants = table().find_grants("plugin:dialog|open", "main", "main", Origin::local_origin());
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), 2u);
    EXPECT_EQ((*grants)[0], (*grants)[1]);
}

TEST(PermissionTable, FindGrantsRefusals) {
    const Origin local = Origin::local_origin();
    struct Case {
        const char* key;
        const char* window;
        Origin origin;
        bool granted;
    };
    for (const Case& c : {
             Case{"plugin:shell|open", "main", local, true},
             Case{"plugin:window|internal_toggle_maximize", "main", local, true},
             Case{"plugin:fs|read_text_file", "main", local, true},
             Case{"plugin:window|start_dragging", "main", local, false},
             Case{"plugin:window|close", "main", local, false},
             Case{"plugin:fs|remove", "main", local, false},
             Case{"plugin:fs|write_text_file", "main", local, false},
             Case{"plugin:shell|execute", "main", local, false},
             Case{"plugin:nosuch|thing", "main", local, false},
             Case{"plugin:Shell|open", "main", local, false},
             Case{"plugin:shell|open", "other", local, false},
             Case{"plugin:shell|open", "main", Origin::remote("https://evil.example/"), false},
             Case{"plugin:event|listen", "main", Origin::remote("https://evil.example/"), false},
         }) {
        EXPECT_EQ(table().find_grants(c.key, c.window, "", c.origin).has_value(), c.granted)
            << c.key << " from " << c.window;
    }
}

TEST(PermissionTable, DeniedAndRemoteGrants) {
    auto t = parse_capability(R"({"local": false, "remote": "https://*.example/*",
        "windows": ["ma*"], "allow": {"event": ["listen"]}, "deny": {"event": ["emit"]}})");
    ASSERT_TRUE(t) << t.error();
    auto remote = Origin::remote("https://a.example/page");
    EXPECT_TRUE(t->find_grants("plugin:event|listen", "main", "", remote));
    // The host "a.other" does not fit the pattern, and with "local" set to false the launcher's
    // own origin gets nothing either.
    EXPECT_FALSE(
        t->find_grants("plugin:event|listen", "main", "", Origin::remote("https://a.other/")));
    EXPECT_FALSE(t->find_grants("plugin:event|listen", "main", "", Origin::local_origin()));
    EXPECT_FALSE(t->find_grants("plugin:event|emit", "main", "", remote));
    // Commands must come as a list. A bare string is a parse failure, as is JSON that breaks off.
    EXPECT_FALSE(parse_capability(R"({"allow": {"event": "listen"}})"));
    EXPECT_FALSE(parse_capability("[1"));
}

TEST(PermissionTable, SplitAndGlob) {
    auto s = split_plugin_command("plugin:shell|open");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->first, "shell");
    EXPECT_EQ(s->second, "open");
    // Both the lower-case "plugin:" prefix and the bar are needed; without either, the name is not
    // a plugin command.
    EXPECT_FALSE(split_plugin_command("plugin:foo"));
    EXPECT_FALSE(split_plugin_command("get_settings"));
    EXPECT_FALSE(split_plugin_command("Plugin:shell|open"));
    EXPECT_TRUE(glob_match("main", "main"));
    // A pattern has to cover the whole text, not just its beginning.
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("m*n", "main"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("ma?n", "main"));
    // A question mark stands for exactly one character, so "man" is one short, while a star may
    // stand for none.
    EXPECT_FALSE(glob_match("ma?n", "man"));
}

}  // namespace
}  // namespace zellwyn_launcher::shell

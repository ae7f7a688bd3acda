#pragma once
// The window's permission table: which plugin commands ("plugin:<plugin>|<command>")
// pages may call. Built once at start from the capability data in config/ and only read
// afterwards, so lookups need no lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/result.h"
#include "json/value.h"

namespace zellwyn_launcher::shell {

// Where the calling page came from: our own assets (local) or any other address.
struct Origin {
    bool local = true;
    std::string url;  // the page's address for a remote origin

    static Origin local_origin() { return {true, {}}; }
    static Origin remote(std::string address) { return {false, std::move(address)}; }
};

struct CommandGrant {
    bool local = true;                  // context: local pages, or remote ones below
    std::string remote_pattern;         // glob over the page address when !local
    std::vector<std::string> windows;   // window label globs
    std::vector<std::string> webviews;  // web-view label globs
    std::optional<std::uint64_t> scope;

    bool operator==(const CommandGrant&) const = default;
};

struct ScopeLists {
    std::vector<json::Value> allow;
    std::vector<json::Value> deny;
};

struct PermissionTable {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists> global_scopes;
    bool own_commands_checked = false;

    // The grants that admit a call of `key` from this window/web view and origin, or
    // nullopt when none does (a denied key never has grants).
    std::optional<std::vector<CommandGrant>> find_grants(std::string_view key,
                                                         std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const Origin& origin) const;
};

// Splits "plugin:<plugin>|<command>" into its two names; nullopt for any other name,
// "plugin:foo" without a bar included.
std::optional<std::pair<std::string_view, std::string_view>> split_plugin_command(
    std::string_view name);

// Glob match with '*' (any run, also empty) and '?' (one byte); everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// Reads capability data (see config/capabilities/main.json). Errors: a text naming
// what is malformed.
BasicResult<PermissionTable, std::string> parse_capability(std::string_view json_text);

// The capability compiled into this program.
std::string_view embedded_capability_json();

// The table of this program, from embedded_capability_json(). The data is fixed, so a
// failure is a broken build: it throws std::runtime_error with the reason.
PermissionTable build_permission_table();

}  // namespace zellwyn_launcher::shell

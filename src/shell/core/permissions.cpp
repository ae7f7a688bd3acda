/*
 * Turns capability JSON into a PermissionTable and answers from it whether a page may call a
 * plugin command. parse_capability builds one CommandGrant from the context fields and copies it
 * under each listed command, keyed by the full "plugin:<plugin>|<command>" name that find_grants
 * later looks up. A deny entry is tested before the grants are, and labels and remote addresses
 * are compared through glob_match. Malformed data travels back as text and turns into an exception
 * only in build_permission_table.
 */
#include "shell/core/permissions.h"

#include <stdexcept>

#include "json/json.h"

namespace zellwyn_launcher::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// An empty list matches no label, so a grant without window and web-view patterns admits nobody.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& p : patterns) {
        if (glob_match(p, label)) return true;
    }
    return false;
}

Err<std::string> bad(std::string what) {
    return make_err("capability: " + std::move(what));
}

// A missing key gives an empty list, while a value of the wrong type is an error; `what` names the
// field in that text.
BasicResult<std::vector<std::string>, std::string> string_list(const json::Value* v,
                                                               std::string_view what) {
    std::vector<std::string> out;
    if (v == nullptr) return out;
    if (!v->is_array()) return bad(std::string(what) + " must be an array");
    for (const auto& e : v->as_array()) {
        if (!e.is_string()) return bad(std::string(what) + " must hold strings");
        out.push_back(e.as_string());
    }
    return out;
}

BasicResult<ScopeLists, std::string> scope_lists(const json::Value& v) {
    if (!v.is_object()) return bad("a scope must be an object");
    ScopeLists s;
    for (auto [key, list] : {std::pair{"allow", &s.allow}, std::pair{"deny", &s.deny}}) {
        const json::Value* entries = v.find(key);
        if (entries == nullptr) continue;
        if (!entries->is_array()) return bad("scope lists must be arrays");
        *list = entries->as_array();
    }
    return s;
}

}  // namespace

// Splits at the first bar, so "plugin:a|b|c" gives "a" and "b|c". Both views point into name and
// are valid only as long as its text.
std::optional<std::pair<std::string_view, std::string_view>> split_plugin_command(
    std::string_view name) {
    if (name.substr(0, kPluginPrefix.size()) != kPluginPrefix) return std::nullopt;
    std::string_view rest = name.substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return std::pair{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one back-track point per '*'.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest '*' takes one more byte and matching resumes after it. With
            // "a*bc" on "abbc", the 'c' fails at index 2, so mark moves from 1 to 2 and the last
            // "bc" then fits.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up; what is left of the pattern may only be stars, which match an empty
    // run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::optional<std::vector<CommandGrant>> PermissionTable::find_grants(
    std::string_view key, std::string_view window_label, std::string_view webview_label,
    const Origin& origin) const {
    // Only the key is compared here, so a deny entry holds for every window, web view and origin,
    // whatever its own grant says.
    if (denied.find(std::string(key)) != denied.end()) return std::nullopt;
    auto it = allowed.find(std::string(key));
    if (it == allowed.end()) return std::nullopt;
    std::vector<CommandGrant> out;
    for (const auto& g : it->second) {
        // A local grant ignores remote_pattern, and a remote grant never admits a local page.
        bool context_ok =
            g.local ? origin.local : (!origin.local && glob_match(g.remote_pattern, origin.url));
        if (!context_ok) continue;
        if (any_matches(g.windows, window_label) || any_matches(g.webviews, webview_label)) {
            out.push_back(g);
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

BasicResult<PermissionTable, std::string> parse_capability(std::string_view json_text) {
    auto parsed = json::parse_value(json_text);
    if (!parsed) return bad(parsed.error().message);
    const json::Value& root = *parsed;
    if (!root.is_object()) return bad("the top level must be an object");

    // Filled before the sections are read, since each command gets a copy of it. Without a "local"
    // key it stays a local grant, even when "remote" is given.
    CommandGrant grant;
    if (const json::Value* local = root.find("local")) {
        if (!local->is_bool()) return bad("\"local\" must be a boolean");
        grant.local = local->as_bool();
    }
    if (const json::Value* remote = root.find("remote")) {
        if (!remote->is_string()) return bad("\"remote\" must be a string");
        grant.remote_pattern = remote->as_string();
    }
    auto windows = string_list(root.find("windows"), "\"windows\"");
    if (!windows) return make_err(windows.error());
    auto webviews = string_list(root.find("webviews"), "\"webviews\"");
    if (!webviews) return make_err(webviews.error());
    grant.windows = std::move(*windows);
    grant.webviews = std::move(*webviews);

    PermissionTable table;
    // For example, "allow": {"shell": ["open"]} adds a grant to allowed under "plugin:shell|open".
    for (auto [section, map] :
         {std::pair{"allow", &table.allowed}, std::pair{"deny", &table.denied}}) {
        const json::Value* plugins = root.find(section);
        if (plugins == nullptr) continue;
        if (!plugins->is_object()) return bad(std::string(section) + " must be an object");
        for (const auto& [plugin, commands] : plugins->as_object()) {
            auto names = string_list(&commands, std::string(section) + "." + plugin);
            if (!names) return make_err(names.error());
            // A command listed twice gets two grants, as composing sets would give it.
            for (const auto& command : *names) {
                (*map)["plugin:" + plugin + "|" + command].push_back(grant);
            }
        }
    }
    if (const json::Value* scopes = root.find("global_scopes")) {
        if (!scopes->is_object()) return bad("\"global_scopes\" must be an object");
        for (const auto& [plugin, lists] : scopes->as_object()) {
            auto s = scope_lists(lists);
            if (!s) return make_err(s.error());
            table.global_scopes[plugin] = std::move(*s);
        }
    }
    return table;
}

PermissionTable build_permission_table() {
    auto table = parse_capability(embedded_capability_json());
    if (!table) throw std::runtime_error(table.error());
    return std::move(table).value();
}

}  // namespace zellwyn_launcher::shell

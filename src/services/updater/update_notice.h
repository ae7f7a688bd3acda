#pragma once
// The launcher's update notice: the JSON object the distribution server publishes at the
// updater endpoint, and the decision whether it offers this program an update.
//
// Keys: `version` (required, a semantic version), `notes` and `pub_date` (optional texts),
// and the package's `url` and `signature` (Base64 of a minisign signature file), either in
// `platforms[<platform>]` or at the top level.
//
// Thread rules: pure functions, any thread. Errors: the texts the updater rejects with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "json/value.h"

namespace zellwyn_launcher::services::updater {

// The platform entry this launcher reads: operating system and architecture.
inline constexpr std::string_view kUpdaterPlatform = "linux-x86_64";

// The most bytes of a notice the updater reads: far above any real one (a few hundred
// bytes), so a huge or endless body at the endpoint cannot fill the launcher's memory.
inline constexpr std::uint64_t max_notice_bytes = std::uint64_t{1} << 20;

struct OfferedUpdate {
    std::string version;
    std::optional<std::string> date;  // `pub_date`
    std::optional<std::string> body;  // `notes`
    json::Value raw;                  // the notice as received
    std::string url;
    std::string signature;
};

// Reads the notice `body` and answers the update it offers over `current_version`, or
// nullopt when its version is not strictly greater. An entry for `platform` in `platforms`
// wins over a top-level `url` and `signature`.
// Errors: "The update notice is not valid: <reason>" for a body that is no JSON object or
// a key of the wrong form; "The update notice has no entry for the platform <platform>"
// when a newer version names no package for it.
BasicResult<std::optional<OfferedUpdate>, std::string> read_update_notice(
    std::string_view body, std::string_view current_version,
    std::string_view platform = kUpdaterPlatform);

}  // namespace zellwyn_launcher::services::updater

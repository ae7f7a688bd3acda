#pragma once
// The Workshop item preview: one form POST to the Steam Web API's published-file details
// method, turned into a WorkshopItemPreview. Nothing is cached; each call makes its own
// client.
//
// Thread rules: fetch_workshop_preview is a coroutine for the runtime; calls may overlap
// freely. The other functions are pure.
// Errors: LauncherError::Api with the detail "Net error: <client error>" (no response, also
// when the connect or stall limit passes before the headers), "Steam Status <status>", the
// client's error text alone (the body broke off or stalled), "Parse error: <reader
// message>", "No data" or "Invalid ID".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/launcher_error.h"
#include "json/value.h"
#include "records/manifest.h"
#include "runtime/runtime.h"

namespace zellwyn_launcher::services::cdn {

struct SteamWebApi {
    std::string base_url;  // scheme and host, e.g. "https://api.steampowered.com"
    std::string ca_file;   // extra trust for tests; empty: the system's
    // The request is bounded in time: a connection that takes longer than connect_timeout,
    // headers that have not come within connect_timeout + stall_timeout, or a body that
    // stops arriving for longer than stall_timeout end the call.
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::seconds stall_timeout{30};
};

inline constexpr std::string_view published_file_details_path =
    "/ISteamRemoteStorage/GetPublishedFileDetails/v1/";

// Prints ">>> Querying Steam Workshop for ID: <id>", and ">>> Steam API Error: <status>" for
// a refused status.
runtime::Task<Result<records::WorkshopItemPreview>> fetch_workshop_preview(SteamWebApi api,
                                                                           std::string id);

// "<n> KB" (no decimals) below 2^20 bytes, "<n.n> MB" below 2^30, else "<n.nn> GB"; the
// quotient of the binary unit rounded to nearest, ties to even; a point as decimal mark
// whatever the process locale.
std::string format_size_text(std::uint64_t bytes);

// A non-negative JSON integer, or a text of an optional '+' and digits within range; else 0.
std::uint64_t json_value_to_u64(const std::optional<json::Value>& value);
// A JSON integer within the signed range, or a text of an optional sign and digits within
// range; else 0.
std::int64_t json_value_to_i64(const std::optional<json::Value>& value);

// "%Y-%m-%d" of the UTC day of `seconds` since 1970, or none when the year is beyond
// 262143 (a year after 9999 is written with all its digits).
std::optional<std::string> format_workshop_date(std::int64_t seconds);

}  // namespace zellwyn_launcher::services::cdn

#pragma once
// The Steam Web API's published-file details reply, as far as the launcher reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.h"

namespace zellwyn_launcher::records {

struct SteamFileDetails {
    std::optional<std::string> publishedfileid;
    std::int32_t result = 0;
    std::optional<std::string> title;
    std::optional<json::Value> file_size;  // a number or a text of digits, held whole
    std::optional<std::string> preview_url;
    std::optional<json::Value> time_updated;  // likewise

    static const json::RecordDef<SteamFileDetails>& json_def();
    bool operator==(const SteamFileDetails&) const = default;
};

struct SteamResponseBody {
    std::vector<SteamFileDetails> publishedfiledetails;

    static const json::RecordDef<SteamResponseBody>& json_def();
    bool operator==(const SteamResponseBody&) const = default;
};

struct SteamResponse {
    SteamResponseBody response;

    static const json::RecordDef<SteamResponse>& json_def();
    bool operator==(const SteamResponse&) const = default;
};

json::ReadResult<SteamResponse> deserialize_steam_response(std::string_view text);

}  // namespace zellwyn_launcher::records

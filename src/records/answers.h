/*
 * Plain value structs, each carrying a static json_def that describes its JSON form, plus free
 * functions that turn them into text. Members have defaults, so a fresh value can be filled step
 * by step before it is written.
 */
#pragma once
// Records that only leave the back end: the simulated sync's progress payload and the
// answer of authenticate. Written compact, never read back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.h"

namespace zellwyn_launcher::records {

struct DownloadProgress {
    std::string status;
    std::optional<std::string> current_file;  // key currentFile
    std::uint64_t files_completed = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t speed_bytes_per_sec = 0;

    static const json::RecordDef<DownloadProgress>& json_def();
    bool operator==(const DownloadProgress&) const = default;
};

struct PlayerInfo {
    std::string steam_id;
    std::string name;
    std::string rank;
    std::vector<std::string> permissions;
    std::string last_seen;

    static const json::RecordDef<PlayerInfo>& json_def();
    bool operator==(const PlayerInfo&) const = default;
};

// A default-constructed value means failure without a reason: success and dev_access are false and
// the three optionals are empty. Nothing in the type ties success to player or error, so whoever
// fills it must keep them consistent.
struct AuthResult {
    bool success = false;
    std::optional<std::string> steam_id;
    std::optional<PlayerInfo> player;
    bool dev_access = false;
    std::optional<std::string> error;

    static const json::RecordDef<AuthResult>& json_def();
    bool operator==(const AuthResult&) const = default;
};

void serialize_download_progress(const DownloadProgress& p, std::string& out);
std::string auth_result_to_json_bytes(const AuthResult& a);
void serialize_player_info(const PlayerInfo& p, std::string& out);

}  // namespace zellwyn_launcher::records

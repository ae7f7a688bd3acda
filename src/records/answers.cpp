/*
 * Defines the JSON form of the progress payload and the authentication answer, and writes them as
 * text. Each json_def ties a key to a struct member, and the writers at the end hand that
 * definition to to_json through the Record kind. Two writers append to a caller's string, the
 * third returns a new one.
 */
#include "records/answers.h"

#include <array>

namespace zellwyn_launcher::records {

using namespace json;

const RecordDef<DownloadProgress>& DownloadProgress::json_def() {
    using R = DownloadProgress;
    // The keys are spelled out apart from the member names, so renaming a member leaves the JSON
    // unchanged. The array's count has to follow the entries.
    static const std::array<FieldDef<R>, 7> fields = {
        field<String, &R::status>("status"),
        field<Optional<String>, &R::current_file>("currentFile"),
        field<U64, &R::files_completed>("filesCompleted"),
        field<U64, &R::files_total>("filesTotal"),
        field<U64, &R::bytes_downloaded>("bytesDownloaded"),
        field<U64, &R::bytes_total>("bytesTotal"),
        field<U64, &R::speed_bytes_per_sec>("speedBytesPerSec"),
    };
    static const RecordDef<R> def{"DownloadProgress", fields};
    return def;
}

const RecordDef<PlayerInfo>& PlayerInfo::json_def() {
    using R = PlayerInfo;
    static const std::array<FieldDef<R>, 5> fields = {
        field<String, &R::steam_id>("steam_id"),
        field<String, &R::name>("name"),
        field<String, &R::rank>("rank"),
        field<List<String>, &R::permissions>("permissions"),
        field<String, &R::last_seen>("last_seen"),
    };
    static const RecordDef<R> def{"PlayerInfo", fields};
    return def;
}

const RecordDef<AuthResult>& AuthResult::json_def() {
    using R = AuthResult;
    // The player entry nests PlayerInfo through its own json_def, so a change to that table also
    // changes this answer.
    static const std::array<FieldDef<R>, 5> fields = {
        field<Bool, &R::success>("success"),
        field<Optional<String>, &R::steam_id>("steam_id"),
        field<Optional<Record<PlayerInfo>>, &R::player>("player"),
        field<Bool, &R::dev_access>("dev_access"),
        field<Optional<String>, &R::error>("error"),
    };
    static const RecordDef<R> def{"AuthResult", fields};
    return def;
}

// Appends, so whatever the caller already put into `out` stays in front of the object.
void serialize_download_progress(const DownloadProgress& p, std::string& out) {
    out += to_json<Record<DownloadProgress>>(p);
}

std::string auth_result_to_json_bytes(const AuthResult& a) {
    return to_json<Record<AuthResult>>(a);
}

void serialize_player_info(const PlayerInfo& p, std::string& out) {
    out += to_json<Record<PlayerInfo>>(p);
}

}  // namespace zellwyn_launcher::records

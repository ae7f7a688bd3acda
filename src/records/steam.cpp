/*
 * Describes the nested records of a Steam file-details reply to the json layer and parses reply
 * text through them. Each json_def() ties JSON member names to struct members in a static table.
 * The outer tables name the inner record types, so one parse_text call on the outermost record
 * covers the whole tree.
 */
#include "records/steam.h"

#include <array>

namespace zellwyn_launcher::records {

using namespace json;

const RecordDef<SteamFileDetails>& SteamFileDetails::json_def() {
    using R = SteamFileDetails;
    // The array size must keep pace with the entries: a seventh entry without raising the 6 does
    // not compile.
    static const std::array<FieldDef<R>, 6> fields = {
        optional_field<Optional<String>, &R::publishedfileid>("publishedfileid"),
        field<I32, &R::result>("result"),
        optional_field<Optional<String>, &R::title>("title"),
        optional_field<Optional<Any>, &R::file_size>("file_size"),
        optional_field<Optional<String>, &R::preview_url>("preview_url"),
        optional_field<Optional<Any>, &R::time_updated>("time_updated"),
    };
    // Static because callers get a reference; it is built once, on the first call.
    static const RecordDef<R> def{"SteamFileDetails", fields};
    return def;
}

const RecordDef<SteamResponseBody>& SteamResponseBody::json_def() {
    using R = SteamResponseBody;
    static const std::array<FieldDef<R>, 1> fields = {
        field<List<Record<SteamFileDetails>>, &R::publishedfiledetails>("publishedfiledetails"),
    };
    static const RecordDef<R> def{"SteamResponseBody", fields};
    return def;
}

const RecordDef<SteamResponse>& SteamResponse::json_def() {
    using R = SteamResponse;
    static const std::array<FieldDef<R>, 1> fields = {
        field<Record<SteamResponseBody>, &R::response>("response"),
    };
    static const RecordDef<R> def{"SteamResponse", fields};
    return def;
}

ReadResult<SteamResponse> deserialize_steam_response(std::string_view text) {
    return parse_text<Record<SteamResponse>>(text);
}

}  // namespace zellwyn_launcher::records

/*
 * Holds the JSON tables of the Workshop records and the calls that convert them. Mod infos are
 * read from an already parsed Value, while the tracking record is read from text and written back
 * through the same table, so both directions agree on the member names. Install statuses are only
 * written here, as one list.
 */
#include "records/workshop.h"

#include <array>

namespace zellwyn_launcher::records {

using namespace json;

const RecordDef<WorkshopModInfo>& WorkshopModInfo::json_def() {
    using R = WorkshopModInfo;
    static const std::array<FieldDef<R>, 4> fields = {
        field<String, &R::id>("id"),
        field<String, &R::name>("name"),
        field<U64, &R::size>("size"),
        field<Bool, &R::subscribed>("subscribed"),
    };
    static const RecordDef<R> def{"WorkshopModInfo", fields};
    return def;
}

const RecordDef<WorkshopInstallStatus>& WorkshopInstallStatus::json_def() {
    using R = WorkshopInstallStatus;
    static const std::array<FieldDef<R>, 4> fields = {
        field<String, &R::id>("id"),
        field<String, &R::name>("name"),
        field<Bool, &R::installed>("installed"),
        field<Optional<String>, &R::path>("path"),
    };
    static const RecordDef<R> def{"WorkshopInstallStatus", fields};
    return def;
}

const RecordDef<WorkshopTrackingEntry>& WorkshopTrackingEntry::json_def() {
    using R = WorkshopTrackingEntry;
    // These names are part of the tracking file's format: after renaming one, files written
    // earlier no longer match the table.
    static const std::array<FieldDef<R>, 2> fields = {
        field<String, &R::name>("name"),
        field<List<String>, &R::files>("files"),
    };
    static const RecordDef<R> def{"WorkshopTrackingEntry", fields};
    return def;
}

const RecordDef<WorkshopTracking>& WorkshopTracking::json_def() {
    using R = WorkshopTracking;
    // The map's keys become JSON member names, so one tracked item looks like {"mods": {"123":
    // {"name": "A", "files": ["addons/a.vpk"]}}}.
    static const std::array<FieldDef<R>, 1> fields = {
        field<StringMap<Record<WorkshopTrackingEntry>>, &R::mods>("mods"),
    };
    static const RecordDef<R> def{"WorkshopTracking", fields};
    return def;
}

ReadResult<std::vector<WorkshopModInfo>> workshop_mod_infos_from_value(const Value& v) {
    return from_value<WorkshopModInfoListKind>(v);
}

ReadResult<WorkshopTracking> deserialize_workshop_tracking(std::string_view text) {
    return parse_text<Record<WorkshopTracking>>(text);
}

std::string serialize_workshop_tracking(const WorkshopTracking& t) {
    // The true asks for the indented form; the other writers here leave it out.
    return to_json<Record<WorkshopTracking>>(t, true);
}

void serialize_workshop_mod_info(const WorkshopModInfo& m, std::string& out) {
    out += to_json<WorkshopModInfoKind>(m);
}

std::string workshop_install_statuses_to_json_bytes(
    const std::vector<WorkshopInstallStatus>& list) {
    return to_json<List<Record<WorkshopInstallStatus>>>(list);
}

}  // namespace zellwyn_launcher::records

/*
 * Maps FileStatus and UpdatePlan to their JSON members and writes them as text. A whole plan goes
 * through a Writer whose buffer is reserved from an estimate of the final size, while a single
 * FileStatus is converted by to_json and appended to the caller's string.
 */
#include "records/update_plan.h"

#include <array>

namespace zellwyn_launcher::records {

using namespace json;

const RecordDef<FileStatus>& FileStatus::json_def() {
    using R = FileStatus;
    static const std::array<FieldDef<R>, 3> fields = {
        field<String, &R::path>("path"),
        field<U64, &R::size>("size"),
        field<String, &R::status>("status"),
    };
    static const RecordDef<R> def{"FileStatus", fields};
    return def;
}

const RecordDef<UpdatePlan>& UpdatePlan::json_def() {
    using R = UpdatePlan;
    using Statuses = List<Record<FileStatus>>;
    static const std::array<FieldDef<R>, 8> fields = {
        field<String, &R::version>("version"),
        field<String, &R::description>("description"),
        field<U64, &R::total_size>("total_size"),
        field<Statuses, &R::files>("files"),
        field<ManifestFileListKind, &R::files_to_download>("files_to_download"),
        field<Statuses, &R::files_to_delete>("files_to_delete"),
        field<Statuses, &R::files_up_to_date>("files_up_to_date"),
        field<WorkshopModInfoListKind, &R::workshop_mods>("workshop_mods"),
    };
    static const RecordDef<R> def{"UpdatePlan", fields};
    return def;
}

std::string update_plan_to_json_bytes(const UpdatePlan& plan) {
    // A plan of a large pack runs to megabytes: sized up front from its paths, with room for
    // the members around each one.
    std::size_t bytes = 512 + plan.version.size() + plan.description.size();
    // The list holds pointers because a braced list of the vectors themselves would copy all
    // three. A 20-byte path adds 68 bytes, once for each list it appears in.
    for (const auto* list : {&plan.files, &plan.files_to_delete, &plan.files_up_to_date}) {
        for (const auto& s : *list)
            bytes += s.path.size() + 48;
    }
    // Download entries also carry a hash and a URL: a 30-byte path, a 64-byte hash and a 90-byte
    // URL add 312 bytes.
    for (const auto& f : plan.files_to_download)
        bytes += f.path.size() + f.hash.size() + f.url.size() + 128;
    Writer w;
    w.reserve(bytes);
    Record<UpdatePlan>::write(w, plan);
    return w.take();
}

void serialize_file_status(const FileStatus& s, std::string& out) {
    // Appends, so text already in out stays in front.
    out += to_json<Record<FileStatus>>(s);
}

}  // namespace zellwyn_launcher::records

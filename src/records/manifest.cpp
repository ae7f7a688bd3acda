/*
 * Defines the JSON form of the manifest, its file entries and the Workshop previews, and converts
 * between that form and the structs. Reading and writing go through the same json_def tables, so a
 * key changed there changes both directions at once. Manifest nests the other two through their
 * list kinds.
 */
#include "records/manifest.h"

#include <array>

namespace zellwyn_launcher::records {

using namespace json;

const RecordDef<WorkshopItemPreview>& WorkshopItemPreview::json_def() {
    using R = WorkshopItemPreview;
    // This record uses camelCase keys, unlike the snake_case ones of ManifestFile and Manifest;
    // the spelling here is what counts, not the member name.
    static const std::array<FieldDef<R>, 6> fields = {
        field<String, &R::id>("id"),
        field<String, &R::title>("title"),
        field<String, &R::preview_url>("previewUrl"),
        field<String, &R::file_size>("fileSize"),
        field<U64, &R::size_bytes>("sizeBytes"),
        field<String, &R::updated>("updated"),
    };
    static const RecordDef<R> def{"WorkshopItemPreview", fields};
    return def;
}

const RecordDef<ManifestFile>& ManifestFile::json_def() {
    using R = ManifestFile;
    static const std::array<FieldDef<R>, 6> fields = {
        field<String, &R::path>("path"),
        field<U64, &R::size>("size"),
        field<U64, &R::compressed_size>("compressed_size"),
        field<String, &R::hash>("hash"),
        field<String, &R::url>("url"),
        optional_field<Optional<I64>, &R::modified_at>("modified_at", true),
    };
    static const RecordDef<R> def{"ManifestFile", fields};
    return def;
}

const RecordDef<Manifest>& Manifest::json_def() {
    using R = Manifest;
    // description is declared with optional_field, whereas files and workshop_mods are plain
    // fields and hold lists of the nested records.
    static const std::array<FieldDef<R>, 5> fields = {
        field<String, &R::version>("version"),
        field<String, &R::timestamp>("timestamp"),
        optional_field<Optional<String>, &R::description>("description"),
        field<List<ManifestFileKind>, &R::files>("files"),
        field<List<WorkshopItemPreviewKind>, &R::workshop_mods>("workshop_mods"),
    };
    static const RecordDef<R> def{"Manifest", fields};
    return def;
}

// Starts from raw JSON text; a refusal comes back in the ReadResult, so the caller has to check it
// before using the manifest.
ReadResult<Manifest> deserialize_manifest(std::string_view body) {
    return parse_text<ManifestKind>(body);
}

// Takes an already parsed value that is the file list itself, not a whole manifest around it.
ReadResult<std::vector<ManifestFile>> manifest_files_from_value(const Value& v) {
    return from_value<ManifestFileListKind>(v);
}

std::string manifest_to_json_bytes(const Manifest& m) {
    return to_json<ManifestKind>(m);
}

// Appends one file object to `out` without any separator; a caller building a list adds its own
// commas.
void serialize_manifest_file(const ManifestFile& f, std::string& out) {
    out += to_json<ManifestFileKind>(f);
}

void serialize_workshop_item_preview(const WorkshopItemPreview& p, std::string& out) {
    out += to_json<WorkshopItemPreviewKind>(p);
}

}  // namespace zellwyn_launcher::records

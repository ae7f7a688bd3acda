#pragma once
// The distribution server's manifest: Manifest, ManifestFile and the Workshop item
// preview (also the answer of query_workshop_mod). Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.h"

namespace zellwyn_launcher::records {

struct WorkshopItemPreview {
    std::string id;
    std::string title;
    std::string preview_url;       // key previewUrl
    std::string file_size;         // key fileSize
    std::uint64_t size_bytes = 0;  // key sizeBytes
    std::string updated;

    static const json::RecordDef<WorkshopItemPreview>& json_def();
    bool operator==(const WorkshopItemPreview&) const = default;
};

struct ManifestFile {
    std::string path;  // relative to the sync root, '/' or '\' separated
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::string hash;  // SHA-256 of the unpacked file, lower-case hex
    std::string url;
    std::optional<std::int64_t> modified_at;  // Unix seconds

    static const json::RecordDef<ManifestFile>& json_def();
    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    std::string version;
    std::string timestamp;
    std::optional<std::string> description;
    std::vector<ManifestFile> files;
    std::vector<WorkshopItemPreview> workshop_mods;

    static const json::RecordDef<Manifest>& json_def();
    bool operator==(const Manifest&) const = default;
};

using ManifestKind = json::Record<Manifest>;
using ManifestFileKind = json::Record<ManifestFile>;
using ManifestFileListKind = json::List<ManifestFileKind>;
using WorkshopItemPreviewKind = json::Record<WorkshopItemPreview>;

json::ReadResult<Manifest> deserialize_manifest(std::string_view body);
json::ReadResult<std::vector<ManifestFile>> manifest_files_from_value(const json::Value& v);
std::string manifest_to_json_bytes(const Manifest& m);
void serialize_manifest_file(const ManifestFile& f, std::string& out);
void serialize_workshop_item_preview(const WorkshopItemPreview& p, std::string& out);

}  // namespace zellwyn_launcher::records

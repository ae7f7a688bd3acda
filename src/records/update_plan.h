#pragma once
// The update plan: the answer of an update check and what an update run works from, the
// central record of the launcher. Written compact, never read back.

#include <cstdint>
#include <string>
#include <vector>

#include "json/read.h"
#include "records/manifest.h"
#include "records/workshop.h"

namespace zellwyn_launcher::records {

struct FileStatus {
    std::string path;
    std::uint64_t size = 0;
    std::string status;  // "download", "delete" or "ok"

    static const json::RecordDef<FileStatus>& json_def();
    bool operator==(const FileStatus&) const = default;
};

struct UpdatePlan {
    std::string version;
    std::string description;
    std::uint64_t total_size = 0;
    std::vector<FileStatus> files;
    std::vector<ManifestFile> files_to_download;
    std::vector<FileStatus> files_to_delete;
    std::vector<FileStatus> files_up_to_date;
    std::vector<WorkshopModInfo> workshop_mods;

    static const json::RecordDef<UpdatePlan>& json_def();
    bool operator==(const UpdatePlan&) const = default;
};

std::string update_plan_to_json_bytes(const UpdatePlan& plan);
void serialize_file_status(const FileStatus& s, std::string& out);

}  // namespace zellwyn_launcher::records

#pragma once
// Workshop records: the item as the update plan and the Workshop commands carry it, the
// answer of check_workshop_installed, and the tracking file .workshop_tracking.json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/read.h"

namespace zellwyn_launcher::records {

struct WorkshopModInfo {
    std::string id;
    std::string name;
    std::uint64_t size = 0;
    bool subscribed = false;

    static const json::RecordDef<WorkshopModInfo>& json_def();
    bool operator==(const WorkshopModInfo&) const = default;
};

struct WorkshopInstallStatus {
    std::string id;
    std::string name;
    bool installed = false;
    std::optional<std::string> path;

    static const json::RecordDef<WorkshopInstallStatus>& json_def();
    bool operator==(const WorkshopInstallStatus&) const = default;
};

struct WorkshopTrackingEntry {
    std::string name;
    std::vector<std::string> files;  // "addons/<file name>", relative to the mod folder

    static const json::RecordDef<WorkshopTrackingEntry>& json_def();
    bool operator==(const WorkshopTrackingEntry&) const = default;
};

struct WorkshopTracking {
    // Keyed by the item id text exactly as the installing caller gave it. Visiting order
    // carries no meaning.
    std::map<std::string, WorkshopTrackingEntry> mods;

    static const json::RecordDef<WorkshopTracking>& json_def();
    bool operator==(const WorkshopTracking&) const = default;
};

using WorkshopModInfoKind = json::Record<WorkshopModInfo>;
using WorkshopModInfoListKind = json::List<WorkshopModInfoKind>;

json::ReadResult<std::vector<WorkshopModInfo>> workshop_mod_infos_from_value(const json::Value& v);
json::ReadResult<WorkshopTracking> deserialize_workshop_tracking(std::string_view text);
// The indented file form, no final line feed.
std::string serialize_workshop_tracking(const WorkshopTracking& t);
void serialize_workshop_mod_info(const WorkshopModInfo& m, std::string& out);
std::string workshop_install_statuses_to_json_bytes(const std::vector<WorkshopInstallStatus>& list);

}  // namespace zellwyn_launcher::records

#include "launch/profile_scan.h"

#include <dirent.h>

#include <algorithm>

#include "launch/command_line.h"
#include "platform/file_io.h"
#include "text/percent.h"
#include "text/utf8.h"

namespace zellwyn_launcher::launch {

namespace {

// Entry names of one folder level, in the file system's order; empty when it cannot be
// listed.
std::vector<std::string> list_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

std::vector<std::string> scan_arma_profiles_in(const std::optional<std::string>& documents_dir) {
    std::vector<std::string> profiles;
    // "Could not determine Documents directory" is only a log record; no sink is installed.
    if (!documents_dir) return profiles;

    for (const std::string_view root_name : {"Arma 3", "Arma 3 - Other Profiles"}) {
        const std::string root = path_join(*documents_dir, root_name);
        if (!platform::is_directory(root)) continue;
        for (const auto& name : list_names(root)) {
            const std::string folder = path_join(root, name);
            if (!platform::is_directory(folder)) continue;
            if (!text::is_valid_utf8(name)) continue;
            if (!platform::path_exists(path_join(folder, name + std::string(kProfileSuffix)))) {
                continue;
            }
            std::string decoded = text::percent_decode(name);
            profiles.push_back(text::is_valid_utf8(decoded) ? std::move(decoded) : name);
        }
    }
    // std::string compares as unsigned bytes, which is the order of the UTF-8 form.
    std::sort(profiles.begin(), profiles.end());
    profiles.erase(std::unique(profiles.begin(), profiles.end()), profiles.end());
    return profiles;
}

std::vector<std::string> scan_arma_profiles(const platform::DocumentsDirResolver& documents) {
    return scan_arma_profiles_in(documents.resolve_documents_dir());
}

}  // namespace zellwyn_launcher::launch

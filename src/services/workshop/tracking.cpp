#include "services/workshop/tracking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::services::workshop {

namespace {

std::string tracking_path(const std::string& mod_folder) {
    return join_relative(mod_folder, tracking_file_name);
}

using Fd = platform::UniqueFd;

// One lock per mod folder, by its absolute path with links resolved where it exists, so
// two spellings of one folder share a lock. Kept for the life of the process (a launcher
// knows a handful of mod folders).
std::mutex& folder_lock(const std::string& mod_folder) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    std::filesystem::path key = std::filesystem::absolute(mod_folder, ec);
    if (!ec) key = std::filesystem::weakly_canonical(key, ec);
    if (ec) key = std::filesystem::path(mod_folder).lexically_normal();
    std::lock_guard lock(registry_mutex);
    auto& m = registry[key.string()];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

}  // namespace

std::string join_relative(std::string_view root, std::string_view relative) {
    std::string out(root);
    if (!out.empty() && out.back() != '/') out += '/';
    for (char c : relative)
        out += c == '\\' ? '/' : c;
    return out;
}

std::string mod_folder_of(std::string_view install_path) {
    return (std::filesystem::path(install_path) / "@Zellwyn").string();
}

std::string addons_folder_of(std::string_view mod_folder) {
    return join_relative(mod_folder, "addons");
}

records::WorkshopTracking load_workshop_tracking(const std::string& mod_folder) {
    const std::string path = tracking_path(mod_folder);
    if (!platform::path_exists(path)) return {};
    auto text = platform::read_file_to_string(path);
    if (!text) return {};
    auto tracking = records::deserialize_workshop_tracking(*text);
    if (!tracking) return {};
    return std::move(*tracking);
}

Result<void> save_workshop_tracking(const std::string& mod_folder,
                                    const records::WorkshopTracking& tracking) {
    auto written = platform::write_file_atomic(tracking_path(mod_folder),
                                               records::serialize_workshop_tracking(tracking));
    if (!written) return fail(LauncherError::io(std::move(written).error()));
    return {};
}

Result<void> update_workshop_tracking(
    const std::string& mod_folder, const std::function<void(records::WorkshopTracking&)>& change) {
    std::lock_guard lock(folder_lock(mod_folder));
    records::WorkshopTracking tracking = load_workshop_tracking(mod_folder);
    change(tracking);
    return save_workshop_tracking(mod_folder, tracking);
}

bool is_workshop_mod_present(const records::WorkshopTracking& tracking, std::string_view id,
                             const std::string& mod_folder) {
    auto it = tracking.mods.find(std::string(id));
    if (it == tracking.mods.end() || it->second.files.empty()) return false;
    for (const auto& file : it->second.files) {
        if (!platform::is_safe_relative_path(file)) return false;
        if (!platform::path_exists(join_relative(mod_folder, file))) return false;
    }
    return true;
}

std::vector<records::WorkshopInstallStatus> collect_workshop_install_status(
    const std::vector<records::WorkshopModInfo>& mods, const std::string& mod_folder) {
    const records::WorkshopTracking tracking = load_workshop_tracking(mod_folder);
    const std::string addons = addons_folder_of(mod_folder);
    std::vector<records::WorkshopInstallStatus> out;
    out.reserve(mods.size());
    for (const auto& mod : mods) {
        const bool installed = is_workshop_mod_present(tracking, mod.id, mod_folder);
        out.push_back({mod.id, mod.name, installed,
                       installed ? std::optional<std::string>(addons) : std::nullopt});
    }
    return out;
}

BasicResult<void, IoError> remove_file_below(const std::string& root, std::string_view relative) {
    const auto parts = platform::relative_components(relative);
    if (parts.empty()) return make_err(IoError::from_errno(EISDIR));
    if (root.find('\0') != std::string::npos)
        return make_err(IoError::custom("file name contained an unexpected NUL byte"));
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return make_err(IoError::from_errno(errno));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        Fd next(
            ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return make_err(IoError::from_errno(errno));
        dir = std::move(next);
    }
    const char* name = parts.back().c_str();
    struct stat st;
    if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return make_err(IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return make_err(IoError::from_errno(EISDIR));
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
        // Read-only: add the owner's write bit, through a descriptor that is not a link.
        Fd file(::openat(dir.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() >= 0) (void)::fchmod(file.get(), (st.st_mode & 07777) | S_IWUSR);
    }
    // Removes a link itself, never what it points to.
    if (::unlinkat(dir.get(), name, 0) != 0) return make_err(IoError::from_errno(errno));
    return {};
}

Result<void> cleanup_workshop_mods(const std::string& mod_folder,
                                   const std::vector<std::string>& keep_ids) {
    // Held through the deletions too: an install that finishes meanwhile is saved after
    // this run's save, on top of it, not under it.
    std::lock_guard lock(folder_lock(mod_folder));
    records::WorkshopTracking tracking = load_workshop_tracking(mod_folder);
    const std::set<std::string, std::less<>> keep(keep_ids.begin(), keep_ids.end());
    std::vector<std::string> removed;
    for (const auto& [id, entry] : tracking.mods) {
        if (!keep.count(id)) removed.push_back(id);
    }
    for (const auto& id : removed) {
        auto node = tracking.mods.extract(id);
        const records::WorkshopTrackingEntry& entry = node.mapped();
        platform::print_line("   [Workshop Cleanup] Removing mod: " + entry.name + " (ID: " + id +
                             "), " + std::to_string(entry.files.size()) + " tracked files");
        for (const auto& file : entry.files) {
            if (!platform::is_safe_relative_path(file) ||
                !platform::path_exists(join_relative(mod_folder, file))) {
                platform::print_line("      [Skip] Not found: " + file);
                continue;
            }
            auto gone = remove_file_below(mod_folder, file);
            if (gone) {
                platform::print_line("      [OK] Deleted: " + file);
            } else {
                platform::print_line("      [ERR] Failed to delete " + file + ": " +
                                     gone.error().text());
            }
        }
    }
    if (removed.empty()) return {};
    return save_workshop_tracking(mod_folder, tracking);
}

}  // namespace zellwyn_launcher::services::workshop

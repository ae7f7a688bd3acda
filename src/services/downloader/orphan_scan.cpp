#include "services/downloader/orphan_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::services::downloader {

namespace {

constexpr std::string_view tracking_file = ".workshop_tracking.json";

std::string slashes(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// Invalid UTF-8 bytes become U+FFFD, one each.
std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        std::size_t n = platform::decode_utf8(text, pos, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(text.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Walk {
    const std::unordered_set<std::string>& valid;
    bool print;
    std::vector<records::FileStatus> orphans;

    void file(const std::string& relative_raw, std::uint64_t size) {
        const std::string relative = slashes(lossy_utf8(relative_raw));
        if (relative == "launcher_settings.json" || ends_with(relative, ".log")) return;
        if (valid.count(relative)) return;
        if (print) platform::print_line("   [Orphan Detected] Marking for deletion: " + relative);
        orphans.push_back({relative, size, "delete"});
    }

    // `fd` is an open folder; `prefix` its path relative to the sync root ("" or "a/b/").
    // Holds one descriptor per level: a tree too deep for the descriptor limit loses its
    // deepest folders, as an unreadable folder would.
    void folder(int fd, const std::string& prefix) {
        std::vector<std::string> names;
        int listing_fd = ::dup(fd);
        if (listing_fd < 0) return;
        DIR* dir = ::fdopendir(listing_fd);
        if (!dir) {
            ::close(listing_fd);
            return;
        }
        while (dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
        }
        ::closedir(dir);

        for (const auto& name : names) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                file(prefix + name, static_cast<std::uint64_t>(st.st_size));
            } else if (S_ISDIR(st.st_mode)) {
                int child =
                    ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) continue;
                folder(child, prefix + name + "/");
                ::close(child);
            }
            // Links, sockets, devices: never listed, never followed.
        }
    }
};

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The names in the open folder `fd` that are not UTF-8 and read as `shown`, of the given
// kind (a regular file, or a folder), never through a link.
std::vector<std::string> names_shown_as(int fd, const std::string& shown, bool folder) {
    std::vector<std::string> out;
    int listing_fd = ::dup(fd);
    if (listing_fd < 0) return out;
    DIR* dir = ::fdopendir(listing_fd);
    if (!dir) {
        ::close(listing_fd);
        return out;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (platform::is_valid_utf8(name) || lossy_utf8(name) != shown) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) out.emplace_back(name);
    }
    ::closedir(dir);
    return out;
}

void collect_raw(int fd, const std::vector<std::string>& parts, std::size_t i,
                 const std::string& prefix, std::vector<std::string>& out) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    std::vector<std::string> names = part.find(replacement) == std::string::npos
                                         ? std::vector<std::string>{}
                                         : names_shown_as(fd, part, !last);
    if (last) {
        for (auto& n : names)
            out.push_back(prefix + n);
        return;
    }
    for (const auto& n : names) {
        platform::UniqueFd child(
            ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() >= 0) collect_raw(child.get(), parts, i + 1, prefix + n + "/", out);
    }
    // A folder whose own name is UTF-8 may still hold the raw name further down.
    platform::UniqueFd child(
        ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.get() >= 0) collect_raw(child.get(), parts, i + 1, prefix + part + "/", out);
}

}  // namespace

std::vector<std::string> raw_paths_shown_as(const std::string& sync_root, std::string_view shown) {
    std::vector<std::string> out;
    if (shown.find(replacement) == std::string_view::npos) return out;
    if (sync_root.find('\0') != std::string::npos) return out;
    const std::vector<std::string> parts = platform::relative_components(shown);
    if (parts.empty()) return out;
    platform::UniqueFd root(::open(sync_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return out;
    collect_raw(root.get(), parts, 0, "", out);
    return out;
}

void normalized_manifest_paths(const std::vector<records::ManifestFile>& files,
                               std::unordered_set<std::string>& out) {
    for (const auto& f : files)
        out.insert(platform::normal_relative_path(f.path));
}

std::vector<records::FileStatus> scan_orphan_files(const std::string& sync_root,
                                                   const records::Manifest& manifest,
                                                   const records::WorkshopTracking& tracking,
                                                   bool print) {
    std::set<std::string> workshop_ids;
    for (const auto& item : manifest.workshop_mods)
        workshop_ids.insert(item.id);

    std::unordered_set<std::string> valid;
    normalized_manifest_paths(manifest.files, valid);
    for (const auto& [id, entry] : tracking.mods) {
        if (!workshop_ids.count(id)) continue;
        for (const auto& file : entry.files)
            valid.insert(platform::normal_relative_path(file));
    }
    valid.insert(std::string(tracking_file));

    if (print) {
        platform::print_line(">>> [Update Check] Scanning for orphan files (protecting " +
                             std::to_string(valid.size()) + " valid paths, " +
                             std::to_string(workshop_ids.size()) + " manifest workshop mods)...");
    }

    Walk walk{valid, print, {}};
    if (sync_root.find('\0') != std::string::npos) return {};
    int root = ::open(sync_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return {};
    walk.folder(root, "");
    ::close(root);
    return std::move(walk.orphans);
}

}  // namespace zellwyn_launcher::services::downloader

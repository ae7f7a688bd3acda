#include "services/downloader/orphan_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <set>
#include <unordered_map>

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

// The spared paths in normal form, each with the manifest entry it belongs to (or none).
// Keys point into the manifest's own paths where those are already in normal form.
struct SparedPaths {
    static constexpr std::int32_t no_entry = -1;
    std::unordered_map<std::string_view, std::int32_t> index;
    std::deque<std::string> own_keys;  // normal forms that differ from the text they came from

    std::string_view key_of(std::string_view path) {
        std::string normal = platform::normal_relative_path(path);
        if (normal == path) return path;
        own_keys.push_back(std::move(normal));
        return own_keys.back();
    }
};

struct Walk {
    const SparedPaths& spared;
    bool print;
    std::vector<records::FileStatus> orphans;
    std::vector<SeenEntry>& entries;
    std::unordered_set<std::string> listed;  // folders read to the end ("" the sync root)
    std::string path;                        // the current path relative to the sync root

    void file(const struct stat& st) {
        // A path that is UTF-8 and has no '\' in a name is its own normal form; only such a
        // path can be a manifest entry's.
        const bool plain = platform::is_valid_utf8(path) && path.find('\\') == std::string::npos;
        const std::string shown = plain ? std::string() : slashes(lossy_utf8(path));
        const std::string_view relative = plain ? std::string_view(path) : shown;
        auto found = spared.index.find(relative);
        if (plain && found != spared.index.end() && found->second != SparedPaths::no_entry) {
            SeenEntry& e = entries[static_cast<std::size_t>(found->second)];
            if (e.kind == SeenEntry::Kind::Absent) {
                e = {SeenEntry::Kind::Regular, static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec)};
            }
        }
        if (relative == "launcher_settings.json" || ends_with(relative, ".log")) return;
        if (found != spared.index.end()) return;
        if (print) {
            platform::print_line("   [Orphan Detected] Marking for deletion: " +
                                 std::string(relative));
        }
        orphans.push_back(
            {std::string(relative), static_cast<std::uint64_t>(st.st_size), "delete"});
    }

    // `fd` is an open folder at `path` ("" or "a/b/"). Holds one descriptor per level: a
    // tree too deep for the descriptor limit loses its deepest folders, as an unreadable
    // folder would.
    void folder(int fd) {
        std::vector<std::string> names;
        int listing_fd = ::dup(fd);
        if (listing_fd < 0) return;
        DIR* dir = ::fdopendir(listing_fd);
        if (!dir) {
            ::close(listing_fd);
            return;
        }
        errno = 0;
        while (dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
        }
        if (errno == 0) listed.insert(path.empty() ? path : path.substr(0, path.size() - 1));
        ::closedir(dir);

        const std::size_t base = path.size();
        for (const auto& name : names) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            path.append(name);
            if (S_ISREG(st.st_mode)) {
                file(st);
            } else if (S_ISDIR(st.st_mode)) {
                int child =
                    ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) {
                    path += '/';
                    folder(child);
                    ::close(child);
                }
            }
            // Links, sockets, devices: never listed, never followed.
            path.resize(base);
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
    return scan_orphans_and_entries(sync_root, manifest, tracking, print).orphans;
}

OrphanScan scan_orphans_and_entries(const std::string& sync_root, const records::Manifest& manifest,
                                    const records::WorkshopTracking& tracking, bool print) {
    std::set<std::string> workshop_ids;
    for (const auto& item : manifest.workshop_mods)
        workshop_ids.insert(item.id);

    OrphanScan out;
    out.entries.resize(manifest.files.size());
    SparedPaths spared;
    spared.index.reserve(manifest.files.size() + 16);
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const std::string& p = manifest.files[i].path;
        SeenEntry& e = out.entries[i];
        const bool safe = platform::is_safe_relative_path(p);
        e.kind = safe ? SeenEntry::Kind::Absent : SeenEntry::Kind::Unsafe;
        const auto entry = safe ? static_cast<std::int32_t>(i) : SparedPaths::no_entry;
        auto [at, added] = spared.index.emplace(spared.key_of(p), entry);
        if (added || !safe) continue;
        // Two entries of one path: each is looked up on its own.
        e.kind = SeenEntry::Kind::Unknown;
        if (at->second != SparedPaths::no_entry) {
            out.entries[static_cast<std::size_t>(at->second)].kind = SeenEntry::Kind::Unknown;
        }
    }
    for (const auto& [id, entry] : tracking.mods) {
        if (!workshop_ids.count(id)) continue;
        for (const auto& file : entry.files)
            spared.index.emplace(spared.key_of(file), SparedPaths::no_entry);
    }
    spared.index.emplace(tracking_file, SparedPaths::no_entry);

    if (print) {
        platform::print_line(">>> [Update Check] Scanning for orphan files (protecting " +
                             std::to_string(spared.index.size()) + " valid paths, " +
                             std::to_string(workshop_ids.size()) + " manifest workshop mods)...");
    }

    Walk walk{spared, print, {}, out.entries, {}, {}};
    platform::UniqueFd root;
    if (sync_root.find('\0') == std::string::npos) {
        root = platform::UniqueFd(::open(sync_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (root.get() >= 0) walk.folder(root.get());
    out.orphans = std::move(walk.orphans);

    // An entry the walk did not meet is absent only where it listed the entry's folder.
    for (std::size_t i = 0; i < out.entries.size(); ++i) {
        SeenEntry& e = out.entries[i];
        if (e.kind != SeenEntry::Kind::Absent) continue;
        const std::string normal = platform::normal_relative_path(manifest.files[i].path);
        const auto slash = normal.rfind('/');
        if (!walk.listed.count(slash == std::string::npos ? std::string()
                                                          : normal.substr(0, slash)))
            e.kind = SeenEntry::Kind::Unknown;
    }
    return out;
}

}  // namespace zellwyn_launcher::services::downloader

#include "services/downloader/orphan_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>

#include <tbb/task_group.h>

#include "platform/console.h"
#include "platform/folder_walk.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "text/utf8.h"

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

// Folders deeper than this below the sync root are not listed; their files count as
// unknown to the walk, as those of an unreadable folder do.
constexpr std::size_t max_walk_depth = 512;

// One folder of the walk, filled by a task of its own; the folders below it get nodes and
// tasks of their own, so folders are listed and their files read at the same time while
// the result keeps the order of a depth-first walk.
struct FolderNode {
    std::vector<std::string> components;  // the raw names from the sync root down
    std::string prefix;                   // the same joined with '/', ending in '/' ("" the root)
    bool plain_prefix = true;             // prefix is UTF-8 and has no '\\' in a name
    bool listed = false;                  // read to its end
    struct Item {
        std::unique_ptr<FolderNode> folder;  // a folder below, or else
        records::FileStatus orphan;          // an orphan, in listing order
    };
    std::vector<Item> items;
};

struct Walk {
    const SparedPaths& spared;
    std::vector<SeenEntry>& entries;  // each entry is written by the one task that meets it
    int root = -1;
    tbb::task_group tasks;

    void file(FolderNode& node, const std::string& name, const struct stat& st) {
        std::string path = node.prefix + name;
        // A path that is UTF-8 and has no '\\' in a name is its own normal form; only such a
        // path can be a manifest entry's.
        const bool plain =
            node.plain_prefix && text::is_valid_utf8(name) && name.find('\\') == std::string::npos;
        if (!plain) path = shown_path_text(path);
        auto found = spared.index.find(path);
        if (plain && found != spared.index.end() && found->second != SparedPaths::no_entry) {
            SeenEntry& e = entries[static_cast<std::size_t>(found->second)];
            if (e.kind == SeenEntry::Kind::Absent) {
                e = {SeenEntry::Kind::Regular, static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec)};
            }
        }
        if (path == "launcher_settings.json" || ends_with(path, ".log")) return;
        if (found != spared.index.end()) return;
        node.items.push_back(
            {nullptr, {std::move(path), static_cast<std::uint64_t>(st.st_size), "delete"}});
    }

    void below(FolderNode& node, const std::string& name) {
        if (node.components.size() >= max_walk_depth) return;
        auto child = std::make_unique<FolderNode>();
        child->components = node.components;
        child->components.push_back(name);
        child->prefix = node.prefix + name + "/";
        child->plain_prefix =
            node.plain_prefix && text::is_valid_utf8(name) && name.find('\\') == std::string::npos;
        FolderNode* at = child.get();
        node.items.push_back({std::move(child), {}});
        tasks.run([this, at] { folder(*at); });
    }

    // Lists one folder, reached from the sync root without passing a link.
    void folder(FolderNode& node) {
        auto fd = platform::open_folder_below(root, node.components, node.components.size(), false);
        if (!fd) return;
        const platform::FolderListing listing = platform::list_folder(fd->get());
        node.listed = listing.complete;

        for (const auto& [name, type] : listing.entries) {
            // A folder is opened without following a link, which tells what it is; links,
            // sockets and devices are never listed, never followed.
            if (type == DT_DIR) {
                below(node, name);
                continue;
            }
            if (type != DT_REG && type != DT_UNKNOWN) continue;
            struct stat st {};
            if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                file(node, name, st);
            } else if (S_ISDIR(st.st_mode)) {
                below(node, name);
            }
        }
    }
};

// The orphans in depth-first order, and the folders listed to their end.
void collect(FolderNode& top, bool print, std::vector<records::FileStatus>& orphans,
             std::unordered_set<std::string>& listed) {
    std::vector<std::pair<FolderNode*, std::size_t>> stack{{&top, 0}};
    if (top.listed) listed.insert("");
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->items.size()) {
            stack.pop_back();
            continue;
        }
        FolderNode::Item& item = node->items[next++];
        if (item.folder) {
            FolderNode* child = item.folder.get();
            if (child->listed) listed.insert(child->prefix.substr(0, child->prefix.size() - 1));
            stack.emplace_back(child, 0);
            continue;
        }
        if (print) {
            platform::print_line("   [Orphan Detected] Marking for deletion: " + item.orphan.path);
        }
        orphans.push_back(std::move(item.orphan));
    }
}

}  // namespace

std::string shown_path_text(std::string_view raw) {
    return slashes(text::utf8_lossy(raw));
}

ShownPathFinder::ShownPathFinder(std::string sync_root) : root_(std::move(sync_root)) {}

const std::vector<ShownPathFinder::Named>* ShownPathFinder::listing(
    const std::vector<std::string>& folder) {
    std::string key;
    for (const auto& name : folder)
        key += name + '/';
    auto [at, added] = listings_.try_emplace(key);
    if (!added) return at->second ? &*at->second : nullptr;
    if (root_.find('\0') != std::string::npos) return nullptr;
    auto root = platform::open_folder(root_);
    if (!root) return nullptr;
    auto fd = platform::open_folder_below(root->get(), folder, folder.size(), false);
    if (!fd) return nullptr;
    std::vector<Named> names;
    for (auto& entry : platform::list_folder(fd->get()).entries) {
        std::string shown = shown_path_text(entry.name);
        names.push_back({std::move(entry.name), std::move(shown)});
    }
    at->second = std::move(names);
    return &*at->second;
}

void ShownPathFinder::find(std::vector<std::string>& folder, std::string_view rest,
                           std::vector<std::vector<std::string>>& out) {
    if (folder.size() > max_walk_depth) return;
    const std::vector<Named>* names = listing(folder);
    if (!names) return;
    for (const auto& [raw, shown] : *names) {
        if (!rest.starts_with(shown)) continue;
        const std::string_view after = rest.substr(shown.size());
        if (!after.empty() && after.front() != '/') continue;
        folder.push_back(raw);
        // What the entry is now, never through a link: the listing may be older.
        struct stat st {};
        std::string at = root_;
        for (const auto& name : folder)
            at += '/' + name;
        if (::lstat(at.c_str(), &st) == 0) {
            if (after.empty() && S_ISREG(st.st_mode)) out.push_back(folder);
            if (!after.empty() && S_ISDIR(st.st_mode)) find(folder, after.substr(1), out);
        }
        folder.pop_back();
    }
}

std::vector<std::vector<std::string>> ShownPathFinder::files_shown_as(std::string_view shown) {
    std::vector<std::vector<std::string>> out;
    if (shown.empty()) return out;
    std::vector<std::string> folder;
    find(folder, shown, out);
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

    std::unordered_set<std::string> listed;
    platform::UniqueFd root;
    if (sync_root.find('\0') == std::string::npos) {
        root = platform::UniqueFd(::open(sync_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (root.get() >= 0) {
        FolderNode top;
        Walk walk{spared, out.entries, root.get(), {}};
        walk.folder(top);
        walk.tasks.wait();
        collect(top, print, out.orphans, listed);
    }

    // An entry the walk did not meet is absent only where it listed the entry's folder.
    for (std::size_t i = 0; i < out.entries.size(); ++i) {
        SeenEntry& e = out.entries[i];
        if (e.kind != SeenEntry::Kind::Absent) continue;
        const std::string normal = platform::normal_relative_path(manifest.files[i].path);
        const auto slash = normal.rfind('/');
        if (!listed.count(slash == std::string::npos ? std::string() : normal.substr(0, slash))) {
            e.kind = SeenEntry::Kind::Unknown;
        }
    }
    return out;
}

}  // namespace zellwyn_launcher::services::downloader

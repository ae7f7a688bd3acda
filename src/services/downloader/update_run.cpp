#include "services/downloader/update_run.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/sync_root.h"
#include "runtime/blocking.h"
#include "runtime/unordered_tasks.h"
#include "services/downloader/orphan_scan.h"
#include "services/downloader/pipeline.h"
#include "services/event_payloads/progress_events.h"
#include "text/utf8.h"

namespace zellwyn_launcher::services::downloader {

namespace {

using platform::print_line;
using platform::saturating_add;
namespace fs = std::filesystem;

// The lexically normal form of a folder, without a trailing separator, so that "root",
// "root/" and "root/." are one folder.
fs::path normal_folder(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.empty() && n.filename().empty()) n = n.parent_path();
    if (n.filename() == ".") n = n.parent_path();
    return n;
}

std::size_t component_count(const fs::path& p) {
    return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
}

// True when `root`'s components are a proper prefix of `folder`'s.
bool lies_below(const fs::path& folder, const fs::path& root) {
    auto f = folder.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (f == folder.end() || *f != *r) return false;
    }
    return f != folder.end();
}

enum class Listing { Empty, NotEmpty, Unreadable };

Listing list_folder(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Listing::Unreadable;
    Listing out = Listing::Empty;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        out = Listing::NotEmpty;
        break;
    }
    if (out == Listing::Empty && errno != 0) out = Listing::Unreadable;
    ::closedir(dir);
    return out;
}

// A folder below the root as the printed lines show paths: the raw names below the root,
// which may be any bytes, read as the orphan scan reads them, so every line is UTF-8.
std::string shown_folder(const fs::path& folder, const fs::path& root) {
    return platform::join_below(text::utf8_lossy(root.string()),
                                shown_path_text(folder.lexically_relative(root).string()));
}

void remove_emptied_folders(const fs::path& root, std::vector<std::string> kept) {
    for (const auto& start : order_kept_folders(std::move(kept))) {
        fs::path folder = start;
        while (!folder.empty()) {
            if (folder == root || !lies_below(folder, root)) break;
            if (list_folder(folder) != Listing::Empty) break;
            print_line("   [Cleanup] Removing empty directory: " + shown_folder(folder, root));
            (void)::rmdir(folder.c_str());
            folder = folder.parent_path();
        }
    }
}

}  // namespace

std::uint32_t configured_download_limit(std::uint32_t parallel_downloads, bool multithreading) {
    if (!multithreading || parallel_downloads == 0) return 1;
    return parallel_downloads;
}

std::uint32_t effective_download_limit(std::uint32_t parallel_downloads, bool multithreading) {
    return std::min(configured_download_limit(parallel_downloads, multithreading),
                    max_transfers_in_flight);
}

std::vector<std::string> order_kept_folders(std::vector<std::string> folders) {
    std::vector<fs::path> paths(folders.begin(), folders.end());
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return component_count(a) > component_count(b);
    });
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (auto& p : paths)
        out.push_back(p.string());
    return out;
}

void delete_planned_files(const EventSink& events, const std::string& sync_root,
                          const std::vector<std::string>& files_to_delete) {
    const std::uint64_t n = files_to_delete.size();
    print_line(">>> [Perform Update] Cleaning up " + std::to_string(n) + " orphan files...");
    const fs::path root = normal_folder(sync_root);
    ShownPathFinder shown(sync_root);
    std::vector<std::string> kept;
    std::uint64_t i = 0;
    for (const auto& entry : files_to_delete) {
        ++i;
        emit_sync_phase(events, "deleting", "Removing: " + entry, i, n);
        const bool safe = platform::is_safe_relative_path(entry);
        const std::string full = platform::join_below(sync_root, entry);
        bool exists = safe && platform::path_exists(full);
        // A name that is not UTF-8 or holds a '\' was listed by a text that names no file
        // (or another one): the raw names that read as it are the files meant. Found only
        // among the entries below the sync root, they are safe whatever the text says.
        std::vector<std::vector<std::string>> targets{platform::relative_components(entry)};
        if (!exists) {
            auto raw = shown.files_shown_as(entry);
            if (!raw.empty()) {
                targets = std::move(raw);
                exists = true;
            }
        }
        if (!exists && !safe) {
            print_line("   [Skip] Not inside the mod folder: " + entry);
            continue;
        }
        print_line("   [Delete Target] rel=" + entry + " full=" + full +
                   " exists=" + (exists ? "true" : "false"));
        if (!exists) {
            print_line("   [Skip] File not found: " + full);
            continue;
        }
        for (const auto& target : targets) {
            auto removed = platform::remove_file_at(sync_root, target);
            if (!removed) {
                print_line("   [Delete Error] Failed to remove " + full + ": " +
                           removed.error().text());
                continue;
            }
            print_line("   [Deleted OK] " + full);
            fs::path parent = root;
            for (std::size_t k = 0; k + 1 < target.size(); ++k)
                parent /= target[k];
            if (parent != root) kept.push_back(parent.string());
        }
    }
    remove_emptied_folders(root, std::move(kept));
    print_line(">>> [Perform Update] Deletion phase complete.");
}

runtime::Task<Result<void>> run_update(RunContext context, std::string sync_root,
                                       std::vector<records::ManifestFile> files,
                                       std::vector<std::string> files_to_delete,
                                       std::uint32_t parallel_downloads, bool multithreading) {
    print_line(">>> [Perform Update] Starting update process...");
    print_line(">>> [Perform Update] Concurrent downloads: " +
               std::to_string(configured_download_limit(parallel_downloads, multithreading)));
    const std::size_t limit = effective_download_limit(parallel_downloads, multithreading);
    // One client for the run, so that every transfer shares its connections and TLS
    // sessions: no more connections than transfers at once, spread over a few network
    // threads (one thread receiving every body held up the small files behind the large).
    cdn::HttpClientOptions options = context.client_options;
    options.network_threads = std::min<std::size_t>(limit, 4);
    options.max_connections = limit;
    const cdn::HttpClient client(std::move(options));

    if (!files_to_delete.empty()) {
        // File work of any length belongs on the blocking pool; the phase stays in order.
        auto job = [events = context.events, root = sync_root, list = std::move(files_to_delete)] {
            delete_planned_files(events, root, list);
        };
        co_await runtime::run_blocking(std::move(job));
    }

    const std::uint64_t n = files.size();
    std::uint64_t bytes_total = 0;
    for (const auto& f : files)
        bytes_total = saturating_add(bytes_total, f.compressed_size);
    DownloadCounters counters;
    emit_sync_phase(context.events, "downloading", "Starting downloads...", 0, n);
    print_line(">>> [Perform Update] Starting download of " + std::to_string(n) +
               " files (Total compressed: " + std::to_string(bytes_total) + " bytes)");

    BatchContext batch{client, sync_root, counters, context.events, n, bytes_total};
    auto make_download_task = [&batch, &files](std::size_t i) {
        return download_manifest_file(batch, files[i]);
    };
    // Each transfer on a strand of its own: the file work around a small file's transfer
    // (its folder, its temporary file, its events) runs on several workers at once.
    auto finished = co_await runtime::run_unordered_tasks_in_parallel<Result<void>>(
        files.size(), limit, std::move(make_download_task));

    for (auto& end : finished) {
        Result<void> outcome = Result<void>{};
        if (end.error) {
            outcome = fail(LauncherError::internal(runtime::describe_exception(end.error)));
        } else {
            outcome = std::move(*end.value);
        }
        if (outcome) continue;
        LauncherError e = std::move(outcome).error();
        print_line("   [Download Error] " + e.text());
        emit_sync_phase(context.events, "error", "Error: " + e.text(), 0, 0);
        co_return fail(std::move(e));
    }

    emit_sync_phase(context.events, "complete", "CDN files updated!", n, n);
    print_line(">>> [Perform Update] CDN update finished successfully.");
    co_return Result<void>{};
}

std::vector<std::string> file_status_paths(const std::vector<records::FileStatus>& statuses) {
    std::vector<std::string> out;
    out.reserve(statuses.size());
    for (const auto& s : statuses)
        out.push_back(s.path);
    return out;
}

}  // namespace zellwyn_launcher::services::downloader

#include "services/downloader/update_check.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/blocking.h"
#include "services/downloader/orphan_scan.h"
#include "services/downloader/pipeline.h"
#include "services/downloader/sha256.h"
#include "services/events/progress_events.h"
#include "services/workshop/tracking.h"

namespace zellwyn_launcher::services::downloader {

namespace {

using platform::print_line;

// What tells the two checks apart.
struct Mode {
    bool quick;
    std::string_view tag;            // ">>> [Update Check] " or ">>> [Verify] "
    std::string_view verifying;      // message of the opening "verifying" event
    std::string_view idle;           // message of the closing "idle" event
    std::uint64_t event_every;       // a per-file event every this many files taken
    std::string_view progress_word;  // "Checking file " or "Verifying "
};

constexpr Mode quick_mode{true, ">>> [Update Check] ", "Verifying local files...", "Ready",
                          50,   "Checking file "};
constexpr Mode full_mode{
    false, ">>> [Verify] ", "Verifying file integrity...", "Verification complete",
    10,    "Verifying "};

std::string line(const Mode& mode, std::string_view text) {
    return std::string(mode.tag) + std::string(text);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The taking of one file: the counter's new value, with its event before the file is
// looked at.
void take(CheckShared& shared, std::string_view word, std::uint64_t every) {
    const std::uint64_t n = shared.taken.fetch_add(1) + 1;
    if (n % every == 0 || n == shared.total) {
        emit_sync_phase(
            shared.events, "verifying",
            std::string(word) + std::to_string(n) + "/" + std::to_string(shared.total) + "...", n,
            shared.total);
    }
}

CheckResult result(bool ok, const FileCheck& check) {
    return {ok, check.file};
}

// Only a regular file counts as present: a link (wherever it points), a pipe or a device
// at the path is missing, so the update replaces it, and is never opened here.
bool regular_file_stat(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Everything after the manifest has arrived: blocking work, run on the pool.
Result<records::UpdatePlan> plan_from_manifest(const Mode& mode, const EventSink& events,
                                               const std::string& sync_root,
                                               const records::Manifest& manifest) {
    const std::uint64_t n = manifest.files.size();
    if (!platform::path_exists(sync_root)) {
        if (mode.quick)
            print_line(line(mode, "Game directory does not exist, creating: " + sync_root));
        auto made = platform::create_dir_all(sync_root);
        if (!made) return fail(LauncherError::io(std::move(made).error()));
    }

    const records::WorkshopTracking tracking = workshop::load_workshop_tracking(sync_root);
    std::vector<records::FileStatus> orphans =
        scan_orphan_files(sync_root, manifest, tracking, mode.quick);

    emit_sync_phase(events, "verifying", mode.verifying, 0, n);
    if (mode.quick) {
        print_line(
            line(mode, "Verifying " + std::to_string(n) + " files (size+mtime fast path)..."));
    } else {
        print_line(line(mode, "Full hash verification of " + std::to_string(n) + " files..."));
    }

    const std::vector<FileCheck> checks = make_file_checks(manifest.files, sync_root);
    CheckShared shared;
    shared.total = n;
    shared.events = events;
    std::vector<CheckResult> results = mode.quick
                                           ? run_file_checks(checks, shared, check_local_file)
                                           : run_file_checks(checks, shared, verify_local_file);

    records::UpdatePlan plan;
    plan.version = manifest.version;
    plan.description = manifest.description.value_or(std::string(no_patch_notes));
    for (auto& r : results) {
        if (r.ok) {
            plan.files_up_to_date.push_back({r.file.path, r.file.size, "ok"});
        } else {
            print_line((mode.quick ? "   [Need Download] " : "   [Verify] Needs re-download: ") +
                       r.file.path);
            plan.total_size = saturating_add(plan.total_size, r.file.size);
            plan.files_to_download.push_back(std::move(r.file));
        }
    }
    plan.files = to_download_statuses(plan.files_to_download);
    plan.files_to_delete = std::move(orphans);
    plan.workshop_mods =
        mode.quick
            ? workshop_mods_with_install_state(manifest.workshop_mods, tracking, sync_root)
            : workshop_mods_with_install_state_quiet(manifest.workshop_mods, tracking, sync_root);

    const std::string counts[3] = {std::to_string(plan.files_to_download.size()),
                                   std::to_string(plan.files_to_delete.size()),
                                   std::to_string(plan.files_up_to_date.size())};
    if (mode.quick) {
        print_line(line(mode, "Complete. Download: " + counts[0] + ", Delete: " + counts[1] +
                                  ", Up-to-date: " + counts[2]));
    } else {
        print_line(line(mode, "Complete. Corrupted/missing: " + counts[0] +
                                  ", Orphaned: " + counts[1] + ", OK: " + counts[2]));
    }
    emit_sync_phase(events, "idle", mode.idle, 0, 0);
    return plan;
}

runtime::Task<Result<records::UpdatePlan>> run_check(Mode mode, CheckContext context,
                                                     std::string sync_root) {
    if (mode.quick) {
        print_line(line(mode, "Starting check for path: " + sync_root));
    } else {
        print_line(line(mode, "Starting full verification for path: " + sync_root));
    }
    emit_sync_phase(context.events, "checking", "Fetching manifest...", 0, 0);

    cdn::HttpClient client(context.server.client_options());
    std::string url = context.server.url("/zellwyn/manifest.json");
    if (mode.quick) print_line(line(mode, "Fetching manifest from: " + url));
    auto fetched = co_await cdn::get_manifest(client, std::move(url));
    if (!fetched) {
        const auto& e = fetched.error();
        switch (e.kind) {
            case cdn::ManifestFetchError::Kind::Transport:
                co_return fail(LauncherError::api("Connect failed: " + e.http.text()));
            case cdn::ManifestFetchError::Kind::Status:
                if (mode.quick) {
                    print_line(
                        line(mode, "Failed to fetch manifest. Status: " + status_text(e.status)));
                }
                co_return fail(LauncherError::api(
                    "Remote manifest not found (Status: " + status_text(e.status) + ")"));
            case cdn::ManifestFetchError::Kind::Decode:
                break;
        }
        co_return fail(LauncherError::api("JSON Parse Error: " + e.http.text()));
    }
    if (mode.quick) {
        print_line(line(mode, "Manifest fetched. Version: " + fetched->version +
                                  ", Files defined: " + std::to_string(fetched->files.size())));
    }

    // The walk, the metadata reads and the hashing block: they run on the pool (and from
    // there on the oneTBB workers) while this task waits without holding its worker.
    auto job = [mode, events = context.events, root = std::move(sync_root),
                manifest = std::move(*fetched)] {
        return plan_from_manifest(mode, events, root, manifest);
    };
    co_return co_await runtime::run_blocking(std::move(job));
}

}  // namespace

runtime::Task<Result<records::UpdatePlan>> check_update_plan(CheckContext context,
                                                             std::string sync_root) {
    return run_check(quick_mode, std::move(context), std::move(sync_root));
}

runtime::Task<Result<records::UpdatePlan>> verify_install_full(CheckContext context,
                                                               std::string sync_root) {
    return run_check(full_mode, std::move(context), std::move(sync_root));
}

std::vector<FileCheck> make_file_checks(const std::vector<records::ManifestFile>& files,
                                        const std::string& sync_root) {
    std::vector<FileCheck> out;
    out.reserve(files.size());
    for (const auto& f : files) {
        FileCheck c{f, std::nullopt};
        if (platform::is_safe_relative_path(f.path)) {
            c.local_path = join_under(sync_root, platform::normal_relative_path(f.path));
        }
        out.push_back(std::move(c));
    }
    return out;
}

CheckResult check_local_file(const FileCheck& check, CheckShared& shared) {
    take(shared, quick_mode.progress_word, quick_mode.event_every);
    if (!check.local_path) return result(false, check);
    struct stat st {};
    if (!regular_file_stat(*check.local_path, st)) return result(false, check);
    if (static_cast<std::uint64_t>(st.st_size) != check.file.size) return result(false, check);
    // Whole seconds since 1970, rounded down; a time before 1970 never takes this path.
    if (check.file.modified_at && st.st_mtim.tv_sec >= 0 &&
        static_cast<std::int64_t>(st.st_mtim.tv_sec) == *check.file.modified_at) {
        return result(true, check);
    }
    auto digest = sha256_file_hex(*check.local_path);
    return result(digest && *digest == check.file.hash, check);
}

CheckResult verify_local_file(const FileCheck& check, CheckShared& shared) {
    take(shared, full_mode.progress_word, full_mode.event_every);
    if (!check.local_path) return result(false, check);
    struct stat st {};
    if (!regular_file_stat(*check.local_path, st)) return result(false, check);
    if (static_cast<std::uint64_t>(st.st_size) != check.file.size) return result(false, check);
    auto digest = sha256_file_hex(*check.local_path);
    if (!digest) return result(false, check);
    if (*digest == check.file.hash) return result(true, check);
    print_line("   [Verify] Hash mismatch: " + check.file.path + " (expected " + check.file.hash +
               ", got " + *digest + ")");
    return result(false, check);
}

std::vector<std::size_t> largest_first(const std::vector<FileCheck>& checks) {
    std::vector<std::size_t> order(checks.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return checks[a].file.size > checks[b].file.size;
    });
    return order;
}

std::vector<records::FileStatus> to_download_statuses(
    const std::vector<records::ManifestFile>& files) {
    std::vector<records::FileStatus> out;
    out.reserve(files.size());
    for (const auto& f : files)
        out.push_back({f.path, f.size, "download"});
    return out;
}

namespace {

std::vector<records::WorkshopModInfo> with_install_state(
    const std::vector<records::WorkshopItemPreview>& items,
    const records::WorkshopTracking& tracking, const std::string& sync_root, bool print) {
    std::vector<records::WorkshopModInfo> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        const bool present = workshop::is_workshop_mod_present(tracking, item.id, sync_root);
        if (present && print) {
            print_line("   [Workshop] Already installed (tracked): " + item.title +
                       " (ID: " + item.id + ")");
        }
        out.push_back({item.id, item.title, item.size_bytes, present});
    }
    return out;
}

}  // namespace

std::vector<records::WorkshopModInfo> workshop_mods_with_install_state(
    const std::vector<records::WorkshopItemPreview>& items,
    const records::WorkshopTracking& tracking, const std::string& sync_root) {
    return with_install_state(items, tracking, sync_root, true);
}

std::vector<records::WorkshopModInfo> workshop_mods_with_install_state_quiet(
    const std::vector<records::WorkshopItemPreview>& items,
    const records::WorkshopTracking& tracking, const std::string& sync_root) {
    return with_install_state(items, tracking, sync_root, false);
}

}  // namespace zellwyn_launcher::services::downloader

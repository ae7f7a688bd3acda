#include "services/downloader/update_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/sync_root.h"
#include "runtime/blocking.h"
#include "services/downloader/orphan_scan.h"
#include "services/downloader/sha256.h"
#include "services/event_payloads/progress_events.h"
#include "services/workshop/tracking.h"

namespace zellwyn_launcher::services::downloader {

namespace {

using platform::print_line;
using platform::saturating_add;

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

// What the per-file checks of one call share.
struct CheckShared {
    std::atomic<std::uint64_t> taken{0};  // files taken so far
    std::uint64_t total = 0;              // N, the manifest's entries
    EventSink events;
    const std::string& sync_root;
};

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

std::string local_path(const CheckShared& shared, const records::ManifestFile& file) {
    return platform::join_below(shared.sync_root, platform::normal_relative_path(file.path));
}

// The entry's file as the walk saw it, or as a look-up of its path finds it. Only a regular
// file counts as present: a link (wherever it points), a pipe or a device at the path is
// missing, so the update replaces it, and is never opened here.
std::optional<SeenEntry> regular_file(const CheckShared& shared, const records::ManifestFile& file,
                                      const SeenEntry& seen) {
    switch (seen.kind) {
        case SeenEntry::Kind::Regular:
            return seen;
        case SeenEntry::Kind::Unknown: {
            struct stat st {};
            if (::lstat(local_path(shared, file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return std::nullopt;
            return SeenEntry{SeenEntry::Kind::Regular, static_cast<std::uint64_t>(st.st_size),
                             static_cast<std::int64_t>(st.st_mtim.tv_sec)};
        }
        default:
            return std::nullopt;
    }
}

// Whole seconds since 1970, rounded down; a time before 1970 never takes this path.
bool same_time(const records::ManifestFile& file, const SeenEntry& seen) {
    return file.modified_at && seen.mtime_seconds >= 0 && seen.mtime_seconds == *file.modified_at;
}

// Size, then modification second, then the hash. Any thread.
bool check_local_file(const records::ManifestFile& file, const SeenEntry& seen,
                      CheckShared& shared) {
    take(shared, quick_mode.progress_word, quick_mode.event_every);
    const auto st = regular_file(shared, file, seen);
    if (!st || st->size != file.size) return false;
    if (same_time(file, *st)) return true;
    auto digest = sha256_file_hex(local_path(shared, file));
    return digest && *digest == file.hash;
}

// Size, then the hash, with the mismatch line. Any thread.
bool verify_local_file(const records::ManifestFile& file, const SeenEntry& seen,
                       CheckShared& shared) {
    take(shared, full_mode.progress_word, full_mode.event_every);
    const auto st = regular_file(shared, file, seen);
    if (!st || st->size != file.size) return false;
    auto digest = sha256_file_hex(local_path(shared, file));
    if (!digest) return false;
    if (*digest == file.hash) return true;
    print_line("   [Verify] Hash mismatch: " + file.path + " (expected " + file.hash + ", got " +
               *digest + ")");
    return false;
}

// Whether the check will read the file's content, as far as the walk tells.
bool may_hash(const Mode& mode, const records::ManifestFile& file, const SeenEntry& seen) {
    if (seen.kind == SeenEntry::Kind::Unknown) return true;
    if (seen.kind != SeenEntry::Kind::Regular || seen.size != file.size) return false;
    return !mode.quick || !same_time(file, seen);
}

// Runs the mode's check over every entry on the oneTBB pool and answers, per entry in
// manifest order, whether it is up to date. Each worker takes one file at a time: first the
// files that may be hashed, largest first, then the rest in manifest order in small runs.
std::vector<char> run_file_checks(const Mode& mode, const std::vector<records::ManifestFile>& files,
                                  const std::vector<SeenEntry>& seen, CheckShared& shared) {
    std::vector<char> ok(files.size());
    std::vector<std::uint32_t> order;
    order.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (may_hash(mode, files[i], seen[i])) order.push_back(static_cast<std::uint32_t>(i));
    }
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return files[a].size > files[b].size;
    });
    const std::size_t heavy = order.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!may_hash(mode, files[i], seen[i])) order.push_back(static_cast<std::uint32_t>(i));
    }

    auto check = [&](std::uint32_t i) {
        ok[i] = mode.quick ? check_local_file(files[i], seen[i], shared)
                           : verify_local_file(files[i], seen[i], shared);
    };
    constexpr std::size_t light_run = 64;
    std::atomic<std::size_t> next{0};
    const auto workers = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())),
        std::max<std::size_t>(1, files.size())));
    // One loop per worker over a shared position: a blocked range would hand neighbouring
    // files to one thread as a chunk.
    tbb::parallel_for(
        0, workers, 1,
        [&](int) {
            for (;;) {
                std::size_t k = next.load(std::memory_order_relaxed);
                const std::size_t step = k < heavy ? 1 : light_run;
                k = next.fetch_add(step, std::memory_order_relaxed);
                if (k >= order.size()) return;
                const std::size_t end = std::min(order.size(), k + step);
                for (; k < end; ++k)
                    check(order[k]);
            }
        },
        tbb::simple_partitioner{});
    return ok;
}

// Everything after the manifest has arrived: blocking work, run on the pool.
Result<records::UpdatePlan> plan_from_manifest(const Mode& mode, const EventSink& events,
                                               const std::string& sync_root,
                                               records::Manifest manifest) {
    const std::uint64_t n = manifest.files.size();
    if (!platform::path_exists(sync_root)) {
        if (mode.quick)
            print_line(line(mode, "Game directory does not exist, creating: " + sync_root));
        auto made = platform::create_dir_all(sync_root);
        if (!made) return fail(LauncherError::io(std::move(made).error()));
    }

    const records::WorkshopTracking tracking = workshop::load_workshop_tracking(sync_root);
    OrphanScan scan = scan_orphans_and_entries(sync_root, manifest, tracking, mode.quick);

    emit_sync_phase(events, "verifying", mode.verifying, 0, n);
    if (mode.quick) {
        print_line(
            line(mode, "Verifying " + std::to_string(n) + " files (size+mtime fast path)..."));
    } else {
        print_line(line(mode, "Full hash verification of " + std::to_string(n) + " files..."));
    }

    CheckShared shared{{0}, n, events, sync_root};
    const std::vector<char> ok = run_file_checks(mode, manifest.files, scan.entries, shared);
    scan.entries = {};

    records::UpdatePlan plan;
    plan.version = manifest.version;
    plan.description = manifest.description.value_or(std::string(no_patch_notes));
    // The manifest's entries move into the plan: a large pack is not held twice.
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        records::ManifestFile& f = manifest.files[i];
        if (ok[i]) {
            plan.files_up_to_date.push_back({std::move(f.path), f.size, "ok"});
        } else {
            print_line((mode.quick ? "   [Need Download] " : "   [Verify] Needs re-download: ") +
                       f.path);
            plan.total_size = saturating_add(plan.total_size, f.size);
            plan.files_to_download.push_back(std::move(f));
        }
    }
    manifest.files = {};
    plan.files = to_download_statuses(plan.files_to_download);
    plan.files_to_delete = std::move(scan.orphans);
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
                manifest = std::move(*fetched)]() mutable {
        return plan_from_manifest(mode, events, root, std::move(manifest));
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

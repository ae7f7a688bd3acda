#pragma once
// The orphan scan: the files under the sync root that the manifest does not account for.
//
// Spared: the manifest's paths and the tracked files of Workshop items the manifest still
// lists, both in normal form (platform::normal_relative_path; letter case counts),
// ".workshop_tracking.json", "launcher_settings.json" at the top of the sync root only, and
// every path ending ".log" (exact case). Only regular files are ever listed: folders and
// links are passed over, and links met inside the tree are never followed (the sync root
// itself is followed when it is a link).
//
// Thread rules: a blocking walk over the disk; call it from a thread that may block. The
// folders are listed in parallel on the oneTBB workers; the result is that of one
// depth-first walk. It reads only and never fails: unreadable folders and entries are
// skipped, and so are folders more than 512 levels below the sync root.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "records/answers.h"
#include "records/manifest.h"
#include "records/workshop.h"

namespace zellwyn_launcher::services::downloader {

// Inserts the normal form of every manifest path into `out`.
void normalized_manifest_paths(const std::vector<records::ManifestFile>& files,
                               std::unordered_set<std::string>& out);

// The orphans in the order the walk meets them: path relative to the sync root in '/' form
// (bytes that are not UTF-8 shown as U+FFFD), status "delete", size as the listing gives
// it. With `print` on: the count line and one line per orphan on standard output.
std::vector<records::FileStatus> scan_orphan_files(const std::string& sync_root,
                                                   const records::Manifest& manifest,
                                                   const records::WorkshopTracking& tracking,
                                                   bool print);

// What the walk learnt about the path of one manifest entry, so that the per-file checks
// need not read each file's metadata a second time.
struct SeenEntry {
    enum class Kind : std::uint8_t {
        Unsafe,   // the path fails is_safe_relative_path: never looked up
        Unknown,  // the walk did not list its folder (missing, unreadable, a link on the way)
                  // or the entry shares its path with another: look it up by path
        Absent,   // its folder was listed and holds no regular file of that name
        Regular,  // a regular file (no link) of this size and modification time
    };
    Kind kind = Kind::Unknown;
    std::uint64_t size = 0;
    std::int64_t mtime_seconds = 0;  // whole seconds since 1970, rounded down
};

struct OrphanScan {
    std::vector<records::FileStatus> orphans;  // as scan_orphan_files answers them
    std::vector<SeenEntry> entries;            // one per manifest entry, in manifest order
};

// scan_orphan_files() that also keeps what the walk saw at every manifest path: a regular
// file found where the entry's normal form points, reached without passing a link, is
// exactly the file a look-up of that path finds.
OrphanScan scan_orphans_and_entries(const std::string& sync_root, const records::Manifest& manifest,
                                    const records::WorkshopTracking& tracking, bool print);

// The paths on disk (relative to the sync root, the raw bytes of the names) of the files
// that the scan shows as `shown` when their names are not UTF-8: every regular file whose
// path reads as `shown` once its names are made lossy. Empty when `shown` has no U+FFFD.
// Such a name can only be found this way, since the shown text names no file; no manifest
// or tracked path can name it either, so each such file is an orphan. Links are never
// followed. Blocking; never fails.
std::vector<std::string> raw_paths_shown_as(const std::string& sync_root, std::string_view shown);

}  // namespace zellwyn_launcher::services::downloader

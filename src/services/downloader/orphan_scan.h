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
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "records/manifest.h"
#include "records/update_plan.h"
#include "records/workshop.h"

namespace zellwyn_launcher::services::downloader {

// How a raw name or path reads in the scan's answer and in every printed line: bytes that
// are not UTF-8 as text::utf8_lossy shows them, each '\' a separator.
std::string shown_path_text(std::string_view raw);

// Inserts the normal form of every manifest path into `out`.
void normalized_manifest_paths(const std::vector<records::ManifestFile>& files,
                               std::unordered_set<std::string>& out);

// The orphans in the order the walk meets them: path relative to the sync root in '/' form
// (each '\' in a name a '/', bytes that are not UTF-8 shown as text::utf8_lossy shows
// them), status "delete", size as the listing gives it. With `print` on: the count line and
// one line per orphan on standard output.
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

// The files that the scan shows by a text that is no path on disk: a name that is not UTF-8
// reads with U+FFFD, one that holds a '\' reads as two names. files_shown_as(shown) answers
// every regular file below the sync root whose path reads exactly as `shown`, each as the
// raw names of its components from the sync root down, so the deletion reaches the very
// entry the scan listed. Links are never followed. The folders listed on the way are kept
// for the finder's later look-ups: many orphans in one large folder cost one listing.
// Blocking; never fails; one finder belongs to one thread.
class ShownPathFinder {
  public:
    explicit ShownPathFinder(std::string sync_root);
    std::vector<std::vector<std::string>> files_shown_as(std::string_view shown);

  private:
    struct Named {
        std::string raw, shown;
    };
    // The entries of a folder given by its raw names; none when it cannot be listed.
    const std::vector<Named>* listing(const std::vector<std::string>& folder);
    void find(std::vector<std::string>& folder, std::string_view rest,
              std::vector<std::vector<std::string>>& out);

    std::string root_;
    std::map<std::string, std::optional<std::vector<Named>>> listings_;
};

}  // namespace zellwyn_launcher::services::downloader

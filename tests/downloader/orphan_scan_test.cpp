// The orphan scan's spare rules on a real folder, as a table.
#include <gtest/gtest.h>

#include <algorithm>

#include "downloader/engine_fixture.h"
#include "services/downloader/orphan_scan.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::engine_testing;

namespace {

records::ManifestFile entry(std::string path) {
    return {std::move(path), 1, 1, "h", "u", std::nullopt};
}

TEST(OrphanScan, SpareRules) {
    TempDir tmp;
    const fs::path root = tmp.path() / "@Zellwyn";
    const fs::path outside = tmp.path() / "outside";
    write_file(outside / "secret.bin", "s");

    records::Manifest manifest;
    manifest.files = {entry("addons\\x.pbo"), entry("Data/Readme.txt")};
    manifest.workshop_mods = {{"111", "Listed", "", "", 0, ""}};
    records::WorkshopTracking tracking;
    tracking.mods["111"] = {"Listed", {"addons/listed.pbo"}};
    tracking.mods["222"] = {"Gone", {"addons/unlisted.pbo"}};

    struct Case {
        std::string on_disk;   // file written under the sync root
        std::string reported;  // its orphan path, empty when spared
    };
    const std::vector<Case> cases = {
        {"addons/x.pbo", ""},                            // manifest path written with '\'
        {"Data/Readme.txt", ""},                         // manifest path
        {"data/readme.txt", "data/readme.txt"},          // other letter case is not protected
        {"addons/listed.pbo", ""},                       // tracked file of a listed item
        {"addons/unlisted.pbo", "addons/unlisted.pbo"},  // tracked file of an unlisted item
        {".workshop_tracking.json", ""},
        {"launcher_settings.json", ""},  // at the top only
        {"sub/launcher_settings.json", "sub/launcher_settings.json"},
        {"logs/today.log", ""},
        {".log", ""},
        {"x.LOG", "x.LOG"},
        {"today.log.old", "today.log.old"},
        {"win\\name.txt", "win/name.txt"},       // '\' in a name reads as a separator
        {"bad\xff.bin", "bad\xEF\xBF\xBD.bin"},  // not UTF-8: U+FFFD
    };
    for (const auto& c : cases)
        write_file(root / c.on_disk, "12345");
    fs::create_directories(root / "empty/nested/deeper");
    fs::create_symlink(outside, root / "link-out");
    fs::create_symlink(outside / "secret.bin", root / "file-link");

    CapturedLines out;
    auto orphans = services::downloader::scan_orphan_files(root.string(), manifest, tracking, true);
    auto lines = out.take();

    std::vector<std::string> expected, got;
    for (const auto& c : cases) {
        if (!c.reported.empty()) expected.push_back(c.reported);
    }
    for (const auto& o : orphans) {
        got.push_back(o.path);
        EXPECT_EQ(o.status, "delete");
        EXPECT_EQ(o.size, 5u) << o.path;
        EXPECT_TRUE(contains(lines, "   [Orphan Detected] Marking for deletion: " + o.path));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // Two manifest paths, one tracked file of a listed item, the tracking file.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              ">>> [Update Check] Scanning for orphan files (protecting 4 valid paths, 1 manifest "
              "workshop mods)...");
    EXPECT_EQ(lines.size(), 1 + expected.size());

    // Silent: the same orphans, no line.
    CapturedLines quiet;
    auto again = services::downloader::scan_orphan_files(root.string(), manifest, tracking, false);
    EXPECT_TRUE(quiet.take().empty());
    EXPECT_EQ(again.size(), orphans.size());
}

TEST(OrphanScan, CountsDistinctPathsAndFollowsALinkedRoot) {
    TempDir tmp;
    const fs::path real = tmp.path() / "real";
    write_file(real / "a", "1");
    write_file(real / "b/c", "22");
    fs::create_symlink(real, tmp.path() / "@Zellwyn");  // the sync root itself is a link

    records::Manifest manifest;
    manifest.files = {entry("a"), entry("a"), entry("x"), entry("y")};
    manifest.workshop_mods = {{"7", "", "", "", 0, ""}, {"7", "", "", "", 0, ""}};
    records::WorkshopTracking tracking;
    tracking.mods["7"] = {"Seven", {"addons/p.pbo", "addons/q.pbo"}};

    CapturedLines out;
    auto orphans = services::downloader::scan_orphan_files((tmp.path() / "@Zellwyn").string(),
                                                           manifest, tracking, true);
    auto lines = out.take();
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].path, "b/c");
    EXPECT_EQ(orphans[0].size, 2u);
    EXPECT_EQ(lines[0],
              ">>> [Update Check] Scanning for orphan files (protecting 6 valid paths, 1 manifest "
              "workshop mods)...");
}

TEST(OrphanScan, MissingRootGivesNothing) {
    TempDir tmp;
    auto orphans =
        services::downloader::scan_orphan_files((tmp.path() / "nope").string(), {}, {}, false);
    EXPECT_TRUE(orphans.empty());
}

}  // namespace

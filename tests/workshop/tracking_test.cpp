// The tracking file: presence, install status, saving, and the clean-up of items no longer
// wanted, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "fixtures/workshop_world.h"
#include "services/workshop/tracking.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_fixtures;
using namespace zellwyn_launcher::services::workshop;

namespace {

// A temporary directory with the path of a mod folder inside it. The folder is not created up
// front, which leaves the missing-folder cases open; tests that need it bare create it themselves.
struct Folder {
    TempDir tmp;
    fs::path mod() const { return tmp.path() / "@Zellwyn"; }
    std::string mod_text() const { return mod().string(); }
    void tracking(const std::string& text) const {
        write_file(mod() / ".workshop_tracking.json", text);
    }
    void file(const std::string& rel, const std::string& text = "x") const {
        write_file(mod() / rel, text);
    }
};

// Returns the lines the clean-up printed. Success is expected on each call, even where single
// files cannot be deleted: those show up as [ERR] lines, not as a failed result.
std::vector<std::string> cleanup(const Folder& f, std::vector<std::string> keep,
                                 Result<void>* result = nullptr) {
    ::testing::internal::CaptureStdout();
    auto r = cleanup_workshop_mods(f.mod_text(), keep);
    auto out = split_lines(::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(r) << r.error().text();
    if (result) *result = std::move(r);
    return out;
}

// Tells a replaced file from an untouched one: a save that puts a new file in place changes the
// inode number even when the text stays the same.
ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

// Lists one level, dot files included, so a leftover temporary file would show. The set makes
// comparisons independent of directory order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

}  // namespace

TEST(WorkshopTracking, PresenceTable) {
    struct Case {
        std::string name;
        std::optional<std::string> tracking;  // none: no file
        std::vector<std::string> files_on_disk;
        std::string id;
        bool present;
    };
    const std::string two =
        R"({"mods":{"1":{"name":"A","files":["addons/a.pbo","addons/b.pbo"]}}})";
    // An item is present when its id equals a key as text, its list is not empty and each listed
    // path is found inside the mod folder. Paths that climb out, are absolute or carry a drive
    // prefix do not count. The doubled backslash is JSON for a single one, looked up as a
    // separator. A JSON error, or the number 3 among the files, makes the item absent even though
    // a.pbo is on disk.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {}, "1", false},
        {"all files there", two, {"addons/a.pbo", "addons/b.pbo"}, "1", true},
        {"one file missing", two, {"addons/a.pbo"}, "1", false},
        {"other id", two, {"addons/a.pbo", "addons/b.pbo"}, "2", false},
        {"key compared exactly",
         R"({"mods":{"0123":{"name":"A","files":["addons/a.pbo"]}}})",
         {"addons/a.pbo"},
         "123",
         false},
        {"empty file list", R"({"mods":{"1":{"name":"A","files":[]}}})", {}, "1", false},
        {"unknown keys",
         R"({"v":2,"mods":{"1":{"name":"A","files":["addons/a.pbo"],"x":[1]}}})",
         {"addons/a.pbo"},
         "1",
         true},
        {"backslash separator",
         R"({"mods":{"1":{"name":"A","files":["addons\\a.pbo"]}}})",
         {"addons/a.pbo"},
         "1",
         true},
        {"a folder counts",
         R"({"mods":{"1":{"name":"A","files":["addons"]}}})",
         {"addons/a.pbo"},
         "1",
         true},
        {"climbs out", R"({"mods":{"1":{"name":"A","files":["../outside.pbo"]}}})", {}, "1", false},
        {"absolute", R"({"mods":{"1":{"name":"A","files":["/etc/passwd"]}}})", {}, "1", false},
        {"drive prefix",
         R"({"mods":{"1":{"name":"A","files":["C:addons/a.pbo"]}}})",
         {"addons/a.pbo"},
         "1",
         false},
        {"invalid JSON",
         R"({"mods":{"1":{"name":"A","files":["addons/a.pbo"]}})",
         {"addons/a.pbo"},
         "1",
         false},
        {"wrong type inside",
         R"({"mods":{"1":{"name":"A","files":["addons/a.pbo",3]}}})",
         {"addons/a.pbo"},
         "1",
         false},
    };
    for (const auto& c : cases) {
        Folder f;
        fs::create_directories(f.mod());
        // This file really exists beside the mod folder, so the "climbs out" case fails because of
        // its path and not because the target is missing.
        write_file(f.tmp.path() / "outside.pbo", "outside");
        if (c.tracking) f.tracking(*c.tracking);
        for (const auto& file : c.files_on_disk)
            f.file(file);
        // A missing or invalid file gives no error here; it yields a tracking in which the id is
        // not found.
        auto tracking = load_workshop_tracking(f.mod_text());
        EXPECT_EQ(is_workshop_mod_present(tracking, c.id, f.mod_text()), c.present) << c.name;
    }
}

TEST(WorkshopTracking, InstallStatus) {
    Folder missing;  // no mod folder at all
    // Even without a mod folder each requested item gets its entry, marked as not installed and
    // without a path.
    auto none = collect_workshop_install_status({{"1", "A", 5, true}, {"2", "B", 0, false}},
                                                missing.mod_text());
    EXPECT_EQ(none, (std::vector<records::WorkshopInstallStatus>{{"1", "A", false, std::nullopt},
                                                                 {"2", "B", false, std::nullopt}}));

    Folder f;
    f.tracking(
        R"({"mods":{"1":{"name":"A","files":["addons/a.pbo"]},"2":{"name":"B","files":["addons/b.pbo"]}}})");
    f.file("addons/a.pbo");
    // Results follow the order of the request, 2 before 1. The name comes from the request as
    // well: Alpha, where the file says A. Item 2 is tracked, but its b.pbo is missing, so it gets
    // no path.
    auto statuses = collect_workshop_install_status(
        {{"2", "B", 0, false}, {"1", "Alpha", 0, false}}, f.mod_text());
    EXPECT_EQ(statuses, (std::vector<records::WorkshopInstallStatus>{
                            {"2", "B", false, std::nullopt},
                            {"1", "Alpha", true, f.mod_text() + "/addons"}}));
}

TEST(WorkshopTracking, SaveWritesTheIndentedFormAtomically) {
    Folder f;
    fs::create_directories(f.mod());
    records::WorkshopTracking t;
    t.mods["42"] = {"Alpha", {"addons/a.pbo"}};
    ASSERT_TRUE(save_workshop_tracking(f.mod_text(), t));
    // Compared byte for byte: two spaces per level and no newline at the end.
    EXPECT_EQ(read_file(f.mod() / ".workshop_tracking.json"),
              "{\n  \"mods\": {\n    \"42\": {\n      \"name\": \"Alpha\",\n      \"files\": [\n"
              "        \"addons/a.pbo\"\n      ]\n    }\n  }\n}");
    EXPECT_EQ(load_workshop_tracking(f.mod_text()), t);
    EXPECT_EQ(names_in(f.mod()), (std::set<std::string>{".workshop_tracking.json"}));

    // A save that cannot be written reports the system's error and leaves no temporary file.
    Folder g;
    // The mod folder of g does not exist, and saving does not create it.
    auto missing = save_workshop_tracking(g.mod_text(), t);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "IO Error: No such file or directory (os error 2)");
    fs::create_directories(g.mod() / ".workshop_tracking.json");  // a folder in its place
    // A folder cannot be replaced by the saved file. The listing then shows it still there, with
    // nothing beside it.
    ASSERT_FALSE(save_workshop_tracking(g.mod_text(), t));
    EXPECT_EQ(names_in(g.mod()), (std::set<std::string>{".workshop_tracking.json"}));
}

TEST(WorkshopCleanup, RemovesUnwantedItemsAndKeepsTheRest) {
    Folder f;
    // Ids are compared as text: 0123 and 123 are the same number, yet keeping 123 does not protect
    // 0123.
    f.tracking(R"({"mods":{
        "0123":{"name":"Old","files":["addons/old.pbo","addons/old.pbo.bisign","addons/gone.pbo"]},
        "123":{"name":"Kept","files":["addons/kept.pbo"]}}})");
    f.file("addons/old.pbo");
    f.file("addons/old.pbo.bisign");
    f.file("addons/kept.pbo");
    f.file("addons/pack.pbo");  // a pack file nobody tracks
    auto lines = cleanup(f, {"123"});
    // A file that is already gone is reported and skipped, and the item's entry is still dropped
    // from the tracking file.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "   [Workshop Cleanup] Removing mod: Old (ID: 0123), 3 tracked files",
                         "      [OK] Deleted: addons/old.pbo",
                         "      [OK] Deleted: addons/old.pbo.bisign",
                         "      [Skip] Not found: addons/gone.pbo",
                     }));
    // The untracked pack.pbo survives because deletion works from the tracked lists, not from what
    // lies in addons.
    EXPECT_EQ(names_in(f.mod() / "addons"), (std::set<std::string>{"kept.pbo", "pack.pbo"}));
    auto t = load_workshop_tracking(f.mod_text());
    EXPECT_EQ(t.mods.size(), 1u);
    EXPECT_EQ(t.mods.count("123"), 1u);
    EXPECT_EQ(names_in(f.mod()), (std::set<std::string>{".workshop_tracking.json", "addons"}));
}

TEST(WorkshopCleanup, NothingToRemoveLeavesTheFileAlone) {
    Folder none;  // no tracking file: nothing printed, nothing created
    fs::create_directories(none.mod());
    EXPECT_TRUE(cleanup(none, {}).empty());
    EXPECT_FALSE(fs::exists(none.mod() / ".workshop_tracking.json"));

    Folder f;
    const std::string text = R"({"mods":{"1":{"name":"A","files":["addons/a.pbo"]}}})";
    f.tracking(text);
    f.file("addons/a.pbo");
    const ino_t before = inode(f.mod() / ".workshop_tracking.json");
    // Id 2 is on the keep list but not tracked, which has no effect. With no item to drop, the
    // file is not saved again.
    EXPECT_TRUE(cleanup(f, {"1", "2"}).empty());
    EXPECT_EQ(inode(f.mod() / ".workshop_tracking.json"), before);
    EXPECT_EQ(read_file(f.mod() / ".workshop_tracking.json"), text);

    Folder broken;  // invalid JSON counts as empty and stays as it is
    broken.tracking("{not json");
    EXPECT_TRUE(cleanup(broken, {}).empty());
    // Saving here would have replaced this text with an empty map.
    EXPECT_EQ(read_file(broken.mod() / ".workshop_tracking.json"), "{not json");
}

TEST(WorkshopCleanup, EmptyKeepListRemovesEverythingAndSavesAnEmptyMap) {
    Folder f;
    f.tracking(
        R"({"mods":{"1":{"name":"A","files":["addons/a.pbo"]},"2":{"name":"B","files":[]}}})");
    f.file("addons/a.pbo");
    // On POSIX systems deleting a file depends on the permissions of its directory, so a read-only
    // file goes like the others.
    fs::permissions(f.mod() / "addons" / "a.pbo", fs::perms::owner_read | fs::perms::group_read);
    // B lists no files, so it prints its heading alone, but its entry is removed too.
    auto lines = cleanup(f, {});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "   [Workshop Cleanup] Removing mod: A (ID: 1), 1 tracked files",
                         "      [OK] Deleted: addons/a.pbo",
                         "   [Workshop Cleanup] Removing mod: B (ID: 2), 0 tracked files",
                     }));
    EXPECT_FALSE(fs::exists(f.mod() / "addons" / "a.pbo"));
    EXPECT_TRUE(fs::is_directory(f.mod() / "addons"));  // folders stay
    EXPECT_EQ(read_file(f.mod() / ".workshop_tracking.json"), "{\n  \"mods\": {}\n}");
}

TEST(WorkshopCleanup, NeverLeavesTheModFolderNorRemovesFolders) {
    Folder f;
    const fs::path outside = f.tmp.path() / "outside";
    write_file(outside / "victim.pbo", "victim");
    write_file(outside / "linked" / "x.pbo", "linked");
    // Both ../victim.pbo and addons/../../victim.pbo lead here: the second enters addons, returns
    // to the mod folder and climbs once more.
    write_file(f.tmp.path() / "victim.pbo", "victim");
    fs::create_directories(f.mod() / "addons" / "sub");
    fs::create_symlink(outside / "linked", f.mod() / "linkdir");
    fs::create_symlink(outside / "victim.pbo", f.mod() / "addons" / "link.pbo");
    // The first four paths are refused for their form and reported as not found, although
    // victim.pbo exists. linkdir/x.pbo passes through a linked folder, which is an error. In
    // addons/link.pbo the link is the last component, so the link itself is deleted. addons/sub is
    // a real folder and stays.
    f.tracking(R"({"mods":{"9":{"name":"Evil","files":[
        "../victim.pbo", "/etc/hostname", "C:/victim.pbo", "addons/../../victim.pbo",
        "linkdir/x.pbo", "addons/link.pbo", "addons/sub"]}}})");
    auto lines = cleanup(f, {});
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "   [Workshop Cleanup] Removing mod: Evil (ID: 9), 7 tracked files",
                  "      [Skip] Not found: ../victim.pbo",
                  "      [Skip] Not found: /etc/hostname",
                  "      [Skip] Not found: C:/victim.pbo",
                  "      [Skip] Not found: addons/../../victim.pbo",
                  "      [ERR] Failed to delete linkdir/x.pbo: Not a directory (os error 20)",
                  "      [OK] Deleted: addons/link.pbo",
                  "      [ERR] Failed to delete addons/sub: Is a directory (os error 21)",
              }));
    EXPECT_EQ(read_file(f.tmp.path() / "victim.pbo"), "victim");
    EXPECT_EQ(read_file(outside / "victim.pbo"), "victim");  // the link went, not its target
    EXPECT_EQ(read_file(outside / "linked" / "x.pbo"), "linked");
    // symlink_status looks at the link itself; a plain exists call would follow it and answer for
    // victim.pbo.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.mod() / "addons" / "link.pbo")));
    EXPECT_TRUE(fs::is_directory(f.mod() / "addons" / "sub"));
    EXPECT_TRUE(fs::exists("/etc/hostname"));
}

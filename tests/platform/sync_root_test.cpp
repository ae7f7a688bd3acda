#include "platform/sync_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace zellwyn_launcher::platform {
namespace {

namespace fs = std::filesystem;

TEST(SyncRoot, ModFolderAndTheWritersRule) {
    EXPECT_EQ(mod_folder_of("/games/mods"), "/games/mods/@Zellwyn");
    EXPECT_EQ(mod_folder_of("/games/mods/"), "/games/mods/@Zellwyn");
    EXPECT_EQ(mod_folder_of(""), "@Zellwyn");
    EXPECT_EQ(*writable_mod_folder_of("/games/mods"), "/games/mods/@Zellwyn");
    for (const char* refused : {"", "mods", "./mods", "~/mods", "C:\\mods"}) {
        auto r = writable_mod_folder_of(refused);
        ASSERT_FALSE(r) << refused;
        EXPECT_EQ(r.error().text(), "Config Error: Mods path not configured");
    }
}

TEST(SyncRoot, JoinBelowAndSums) {
    EXPECT_EQ(join_below("/r", "addons\\a.pbo"), "/r/addons/a.pbo");
    EXPECT_EQ(join_below("/r/", "a/b"), "/r/a/b");
    EXPECT_EQ(join_below("", "a\\b"), "a/b");
    EXPECT_EQ(saturating_add(1, 2), 3u);
    EXPECT_EQ(saturating_add(UINT64_MAX - 1, 2), UINT64_MAX);
}

TEST(SyncRoot, FolderKeyIsOneForEverySpelling) {
    const fs::path tmp = fs::temp_directory_path();
    EXPECT_EQ(folder_key(tmp.string()), folder_key((tmp / "." / "").string()));
    EXPECT_EQ(folder_key((tmp / "x/../y").string()), folder_key((tmp / "y").string()));
}

// The lock between two processes' updates: one opening at a time holds it (another opening
// in one process stands for another process, flock keeps them apart alike), it ends with
// its descriptor, and it makes no file in the folder, which the orphan scan would list.
TEST(SyncRoot, FolderLockIsHeldByOneOpeningAtATime) {
    char tmpl[] = "/tmp/zl-sync-lock-XXXXXX";
    const fs::path base = mkdtemp(tmpl);
    const std::string root = (base / "mods/@Zellwyn").string();

    auto first = open_folder_for_lock(root);  // made when missing
    ASSERT_TRUE(first) << first.error().text();
    auto second = open_folder_for_lock(root);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(try_lock_folder(first->get()), FolderLockTry::Taken);
    EXPECT_EQ(try_lock_folder(second->get()), FolderLockTry::Busy);
    EXPECT_TRUE(fs::is_empty(root));
    first->reset();
    EXPECT_EQ(try_lock_folder(second->get()), FolderLockTry::Taken);
    EXPECT_EQ(try_lock_folder(-1), FolderLockTry::Unsupported);

    const fs::path file = base / "a-file";
    std::ofstream(file) << "x";
    auto not_a_folder = open_folder_for_lock(file.string());
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().text(), "Not a directory (os error 20)");
    fs::remove_all(base);
}

// The deletion below the root by path and by raw names: a link on the way is never passed,
// a link is removed itself, a folder never, a read-only file gets its write bit first.
TEST(SyncRoot, RemovesFilesBelowTheRootOnly) {
    char tmpl[] = "/tmp/zl-sync-root-XXXXXX";
    const fs::path base = mkdtemp(tmpl);
    const fs::path root = base / "@Zellwyn", outside = base / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    auto write = [](const fs::path& p) { std::ofstream(p) << "x"; };
    write(outside / "victim");
    write(root / "sub/plain");
    write(root / "sub/read-only");
    ::chmod((root / "sub/read-only").c_str(), 0444);
    write(root / "sub/back\\slash");
    fs::create_symlink(outside, root / "way");
    fs::create_symlink(outside / "victim", root / "file-link");

    EXPECT_TRUE(remove_file_below(root.string(), "sub\\plain"));
    EXPECT_TRUE(remove_file_below(root.string(), "./sub//read-only"));
    EXPECT_TRUE(remove_file_at(root.string(), {"sub", "back\\slash"}));
    EXPECT_TRUE(remove_file_below(root.string(), "file-link"));
    EXPECT_TRUE(fs::is_empty(root / "sub"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "file-link")));

    EXPECT_EQ(remove_file_below(root.string(), "way/victim").error().text(),
              "Not a directory (os error 20)");
    EXPECT_EQ(remove_file_below(root.string(), "sub").error().text(),
              "Is a directory (os error 21)");
    EXPECT_EQ(remove_file_below(root.string(), ".").error().text(), "Is a directory (os error 21)");
    EXPECT_EQ(remove_file_below(root.string(), "sub/missing").error().text(),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(outside / "victim"));
    fs::remove_all(base);
}

}  // namespace
}  // namespace zellwyn_launcher::platform

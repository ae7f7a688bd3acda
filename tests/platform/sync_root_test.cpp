/*
 * Tests the path, lock and deletion helpers around a sync root, the last two against real folders
 * in /tmp. The lock test steers where the lock file goes through XDG_RUNTIME_DIR, which
 * RuntimeDirSetting changes for the whole process and restores at the end of its scope. The lock
 * and deletion tests build their own base folder and remove it as their last step. Several cases
 * compare the exact system error text, because it shows which check stopped the call and not
 * merely that it failed.
 */
#include "platform/sync_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zellwyn_launcher::platform {
namespace {

namespace fs = std::filesystem;

TEST(SyncRoot, ModFolderAndTheWritersRule) {
    // mod_folder_of only joins and accepts an empty base, whereas writable_mod_folder_of wants an
    // absolute path: relative, "~" and drive-letter forms all end in the same configuration error.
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
    // An empty root adds no slash, as a leading one would turn the relative path into an absolute
    // one.
    EXPECT_EQ(join_below("", "a\\b"), "a/b");
    EXPECT_EQ(saturating_add(1, 2), 3u);
    // Plain unsigned addition would wrap here: UINT64_MAX - 1 + 2 is 0. The sum stays at the
    // maximum instead.
    EXPECT_EQ(saturating_add(UINT64_MAX - 1, 2), UINT64_MAX);
}

TEST(SyncRoot, FolderKeyIsOneForEverySpelling) {
    const fs::path tmp = fs::temp_directory_path();
    EXPECT_EQ(folder_key(tmp.string()), folder_key((tmp / "." / "").string()));
    // The test creates neither x nor y, so the key must also work for paths that do not exist.
    EXPECT_EQ(folder_key((tmp / "x/../y").string()), folder_key((tmp / "y").string()));
}

// XDG_RUNTIME_DIR for one test, and back as it was.
class RuntimeDirSetting {
  public:
    explicit RuntimeDirSetting(const char* value) {
        // The value is copied before setenv can invalidate the pointer. An empty optional means
        // the variable was unset, which the destructor restores as unset and not as an empty
        // value.
        if (const char* was = std::getenv("XDG_RUNTIME_DIR")) was_ = was;
        if (value) {
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    ~RuntimeDirSetting() {
        if (was_) {
            ::setenv("XDG_RUNTIME_DIR", was_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

  private:
    std::optional<std::string> was_;
};

// Device and inode together identify a file, so this shows that the open descriptor is the file at
// the path b. If either lookup fails the answer is false.
bool same_file(int a, const fs::path& b) {
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The lock between two processes' updates: one opening at a time holds it (another opening
// in one process stands for another process, flock keeps them apart alike) and it ends with
// its descriptor. It lies in the user's runtime folder, or in a folder of the user's own in
// /tmp where the runtime folder is missing or not the user's alone; a link in its place is
// never followed.
TEST(SyncRoot, UpdateLockIsOneFileOfTheUsersOwnHeldByOneOpeningAtATime) {
    char tmpl[] = "/tmp/zl-sync-lock-XXXXXX";
    const fs::path base = mkdtemp(tmpl);
    const fs::path runtime = base / "runtime";
    fs::create_directory(runtime);
    // The mode create_directory leaves depends on the umask; 0700 is set outright because a
    // runtime folder open to others would send the lock to the fallback.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path fallback = "/tmp/zellwyn-launcher-" + std::to_string(::geteuid());
    {
        RuntimeDirSetting setting(runtime.c_str());
        auto first = open_user_lock_file("update-a.lock");
        ASSERT_TRUE(first) << first.error().text();
        auto second = open_user_lock_file("update-a.lock");
        ASSERT_TRUE(second) << second.error().text();
        EXPECT_TRUE(same_file(first->get(), runtime / "zellwyn-launcher/update-a.lock"));
        EXPECT_EQ(try_lock_exclusive(first->get()), LockTry::Taken);
        EXPECT_EQ(try_lock_exclusive(second->get()), LockTry::Busy);
        // Another name is another file, so its lock can be taken while update-a.lock is still
        // held.
        auto other = open_user_lock_file("update-b.lock");
        ASSERT_TRUE(other) << other.error().text();
        EXPECT_EQ(try_lock_exclusive(other->get()), LockTry::Taken);
        first->reset();
        EXPECT_EQ(try_lock_exclusive(second->get()), LockTry::Taken);

        // The link's target does not exist. An open that followed the link and created the file
        // would make "elsewhere", so the check below for its absence shows the link itself was
        // refused.
        fs::create_symlink(base / "elsewhere", runtime / "zellwyn-launcher/update-link.lock");
        auto link = open_user_lock_file("update-link.lock");
        ASSERT_FALSE(link);
        EXPECT_EQ(link.error().text(), "Too many levels of symbolic links (os error 40)");
        EXPECT_FALSE(fs::exists(base / "elsewhere"));
        // A name must be one plain component; "../update-a.lock" would otherwise leave the lock
        // folder.
        for (const char* name : {"", ".", "..", "a/b", "../update-a.lock"})
            EXPECT_FALSE(open_user_lock_file(name)) << name;
    }
    const fs::path open_to_all = base / "open-to-all";
    fs::create_directory(open_to_all);
    fs::permissions(open_to_all, fs::perms::all, fs::perm_options::replace);
    // Unset, relative and writable by everyone: each of these must lead to the fallback folder.
    // The cast gives the list's elements one common type.
    for (const char* setting : {(const char*)nullptr, "relative/run", open_to_all.c_str()}) {
        SCOPED_TRACE(setting ? setting : "unset");
        RuntimeDirSetting runtime_dir(setting);
        auto fd = open_user_lock_file("update-zl-sync-root-test.lock");
        ASSERT_TRUE(fd) << fd.error().text();
        EXPECT_TRUE(same_file(fd->get(), fallback / "update-zl-sync-root-test.lock"));
    }
    EXPECT_FALSE(fs::exists(open_to_all / "zellwyn-launcher"));
    // lstat does not follow a link, so a link standing in for the folder would fail the S_ISDIR
    // check. The mask 022 covers the write bits of group and others.
    struct stat st;
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 022, 0u);
    // The fallback folder lies outside base and is named after the user id alone, so it may hold
    // other locks; only this test's file is removed.
    fs::remove(fallback / "update-zl-sync-root-test.lock");
    // A descriptor that cannot be locked at all is reported apart from Busy, so a caller does not
    // mistake it for another holder.
    EXPECT_EQ(try_lock_exclusive(-1), LockTry::Unsupported);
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
    // remove_file_below would split this name at its backslash and look for "sub/back/slash". The
    // raw component list is how a file with a backslash in its name is reached.
    EXPECT_TRUE(remove_file_at(root.string(), {"sub", "back\\slash"}));
    EXPECT_TRUE(remove_file_below(root.string(), "file-link"));
    EXPECT_TRUE(fs::is_empty(root / "sub"));
    // symlink_status asks about the link itself, so the answer does not depend on the link's
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "file-link")));

    // The victim does exist behind the link, so "Not a directory" rather than success or "No such
    // file" shows that the walk stopped at "way".
    EXPECT_EQ(remove_file_below(root.string(), "way/victim").error().text(),
              "Not a directory (os error 20)");
    EXPECT_EQ(remove_file_below(root.string(), "sub").error().text(),
              "Is a directory (os error 21)");
    // "." leaves no component, which names the root itself, and that is refused like any folder.
    EXPECT_EQ(remove_file_below(root.string(), ".").error().text(), "Is a directory (os error 21)");
    EXPECT_EQ(remove_file_below(root.string(), "sub/missing").error().text(),
              "No such file or directory (os error 2)");
    // Covers both links: removing file-link must not have removed its target, nor may way/victim
    // have reached it.
    EXPECT_TRUE(fs::exists(outside / "victim"));
    fs::remove_all(base);
}

}  // namespace
}  // namespace zellwyn_launcher::platform

#include "launch/profile_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/child_script.h"

namespace zellwyn_launcher::launch {
namespace {

using Names = std::vector<std::string>;
namespace fs = std::filesystem;

// Creates <root>/<folder>/<folder>.Arma3Profile.
void add_profile(const std::string& root, const std::string& folder) {
    test::write_file(root + "/" + folder + "/" + folder + ".Arma3Profile", "version=1;\n");
}

TEST(ScanArmaProfiles, ListsDecodedProfilesOfBothRootsSortedAndOnce) {
    test::TempDir docs;
    const std::string main = docs / "Arma 3";
    const std::string other = docs / "Arma 3 - Other Profiles";
    for (const char* name :
         {"Max%20Mustermann", "100%", "a+b", "%C3%BC", "%FF", "%4z", "Zulu", "alpha", "Bravo"}) {
        add_profile(main, name);
    }
    add_profile(other, "Bravo");           // the same profile in both roots
    add_profile(other, "Max Mustermann");  // decodes to the same text as Max%20Mustermann
    add_profile(other, "Only%20Other");

    // Not profiles: a profile file at the root, a folder without its file, a file of
    // another name, a profile nested one level deeper, a plain file, a name not UTF-8.
    test::write_file(main + "/Stray.Arma3Profile", "");
    fs::create_directories(main + "/Empty");
    test::write_file(main + "/Wrong/Other.Arma3Profile", "");
    add_profile(main + "/Outer", "Inner");
    test::write_file(main + "/File", "");
    add_profile(main, "bad\xff");

    // Existence is all that counts: a folder as the profile file, a link to a folder.
    fs::create_directories(main + "/Dir/Dir.Arma3Profile");
    add_profile(docs / "elsewhere", "Linked");
    fs::create_directory_symlink(docs / "elsewhere/Linked", main + "/Linked");

    EXPECT_EQ(scan_arma_profiles_in(docs.path()),
              (Names{"%4z", "%FF", "100%", "Bravo", "Dir", "Linked", "Max Mustermann", "Only Other",
                     "Zulu", "a+b", "alpha", "\xc3\xbc"}));
}

TEST(ScanArmaProfiles, MissingFoldersGiveShorterLists) {
    EXPECT_EQ(scan_arma_profiles_in(std::nullopt), Names{});
    EXPECT_EQ(scan_arma_profiles(platform::FakeDocumentsDir(std::nullopt)), Names{});

    test::TempDir docs;
    EXPECT_EQ(scan_arma_profiles_in(docs.path()), Names{});
    EXPECT_EQ(scan_arma_profiles_in(docs / "missing"), Names{});

    // The first root is a file, the second holds a profile.
    test::write_file(docs / "Arma 3", "");
    add_profile(docs / "Arma 3 - Other Profiles", "Solo");
    EXPECT_EQ(scan_arma_profiles(platform::FakeDocumentsDir(docs.path())), Names{"Solo"});
}

}  // namespace
}  // namespace zellwyn_launcher::launch

// Installing an item's game files flat into addons: which files qualify, the wrapped
// layout, links at the source and at the destination, and the failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/workshop_world.h"
#include "services/workshop/install.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_fixtures;
using namespace zellwyn_launcher::services;

namespace {

// Pairs what the install returned with what it printed, so one call can be checked on both.
struct Installed {
    Result<std::vector<std::string>> result;
    std::vector<std::string> lines;
};

// Runs one install with stdout captured. The client is set up before the capture starts, so
// whatever that step prints stays out of the lines.
Installed install(WorkshopWorld& w, std::uint64_t id, const std::string& name = "Mod") {
    steam::SteamSessions sessions(w.source());
    auto client = steam::init_steam_client(sessions);
    EXPECT_TRUE(client);
    ::testing::internal::CaptureStdout();
    auto r = workshop::install_workshop_item(*client, id, name, w.mod_folder().string());
    std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Cuts the text at each newline. Text after the last newline is dropped, so a final line
    // without one would be missing from the result.
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    return {std::move(r), std::move(lines)};
}

// Registers the item as installed but puts no folder on disk: the content calls do that, and
// Failures relies on the folder being absent for item 7. The size is just what the item reports
// and need not match its files.
void installed(WorkshopWorld& w, std::uint64_t id, std::uint64_t size = 0) {
    w.item(id, R"({"state":5,"install":{"folder":"content/)" + std::to_string(id) + R"(","size":)" +
                   std::to_string(size) + "}}");
}

// Needed where several files are copied, because directory iteration has no set order. Names
// compare by byte, so B.PBO comes before a.pbo.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::string quoted(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

}  // namespace

TEST(WorkshopInstall, WhichFilesQualify) {
    struct Case {
        std::string parent, name;
        bool qualifies;
    };
    // The first component of the parent decides, whatever its case. ADDONS/sub/deeper passes,
    // @inner/addons and mod/addons fail because addons comes second, and addonsx fails because the
    // whole component has to match. A backslash separates components too.
    const std::vector<Case> cases = {
        {"addons", "a.pbo", true},      {"addons", "a.pbo.bisign", true},
        {"Addons", "X.PBO", true},      {"ADDONS/sub/deeper", "x.BiSign", true},
        {"addons\\sub", "x.pbo", true}, {"keys", "a.bisign", false},
        {"addons", "a.pbo.txt", false}, {"", "a.pbo", false},
        {"addonsx", "a.pbo", false},    {"@inner/addons", "a.pbo", false},
        {"mod/addons", "a.pbo", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workshop::is_workshop_game_file(c.parent, c.name), c.qualifies)
            << c.parent << " " << c.name;
}

TEST(WorkshopInstall, CopiesArchivesAndSignaturesFlat) {
    WorkshopWorld w;
    installed(w, 1, 4096);
    w.content(1, "addons/a.pbo", "A");
    w.content(1, "addons/a.pbo.bisign", "S");
    // Folder and extension differ in case from the others and the file sits one level deeper, yet
    // it lands directly in addons under its own spelling, B.PBO.
    w.content(1, "Addons/Sub/B.PBO", "B");
    w.content(1, "keys/k.bisign");
    w.content(1, "addons/notes.pbo.txt");
    w.content(1, "root.pbo");
    w.content(1, "mod.cpp");
    auto r = install(w, 1, "First");
    ASSERT_TRUE(r.result) << r.result.error().text();
    EXPECT_EQ(sorted(*r.result),
              (std::vector<std::string>{"addons/B.PBO", "addons/a.pbo", "addons/a.pbo.bisign"}));
    const fs::path addons = w.mod_folder() / "addons";
    EXPECT_EQ(read_file(addons / "B.PBO"), "B");
    EXPECT_EQ(read_file(addons / "a.pbo.bisign"), "S");
    // Counting the entries shows that no Sub folder was made and that the four other files stayed
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(addons), fs::directory_iterator()), 3);
    const fs::path item = w.steam_dir() / "content" / "1";
    // 4096 is the size given to installed above. The three copied files hold one byte each, so the
    // figure is not summed from them.
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "   [Workshop] Merging " + quoted(item) + " (actual root: " +
                               quoted(item) + ") \u2192 " + quoted(w.mod_folder()) + "/addons/",
                           "   [Workshop] Merged 3 files from First (4096 bytes on disk)",
                       }));
}

TEST(WorkshopInstall, WrappedLayoutIsSearchedFromItsInnerFolder) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> expected;
        bool wrapped;
    };
    // With two @ folders neither is picked and nothing is copied. An addons folder at the root,
    // whatever its case, wins over an inner one: ADDONS/c.pbo is copied and @One is left out.
    const std::vector<Case> cases = {
        {{"@Inner/addons/a.pbo", "@Inner/mod.cpp"}, {"addons/a.pbo"}, true},
        {{"@One/addons/a.pbo", "@Two/addons/b.pbo"}, {}, false},
        {{"@One/addons/a.pbo", "ADDONS/c.pbo"}, {"addons/c.pbo"}, false},
        {{"addons/plain.pbo"}, {"addons/plain.pbo"}, false},
    };
    for (const auto& c : cases) {
        WorkshopWorld w;
        installed(w, 2);
        for (const auto& f : c.files)
            w.content(2, f);
        auto r = install(w, 2);
        ASSERT_TRUE(r.result) << r.result.error().text();
        EXPECT_EQ(sorted(*r.result), c.expected) << c.files[0];
        const fs::path item = w.steam_dir() / "content" / "2";
        if (c.wrapped) {
            // The wrapped notice comes on top of the usual two lines. The test stops here on a
            // wrong count, before the lines are indexed.
            ASSERT_EQ(r.lines.size(), 3u);
            EXPECT_EQ(r.lines[0],
                      "   [Workshop] Detected wrapped mod structure: using inner folder " +
                          quoted(item / "@Inner"));
            EXPECT_NE(r.lines[1].find("(actual root: " + quoted(item / "@Inner") + ")"),
                      std::string::npos);
        } else {
            EXPECT_EQ(r.lines.size(), 2u);
        }
    }
}

TEST(WorkshopInstall, SameNameTwiceIsCopiedAndListedTwice) {
    WorkshopWorld w;
    installed(w, 3);
    w.content(3, "addons/one/x.pbo", "first");
    w.content(3, "addons/two/x.pbo", "second");
    auto r = install(w, 3);
    ASSERT_TRUE(r.result);
    // The list and the count of 2 follow the copies made, not the distinct names: a single x.pbo
    // remains on disk.
    EXPECT_EQ(*r.result, (std::vector<std::string>{"addons/x.pbo", "addons/x.pbo"}));
    const std::string text = read_file(w.mod_folder() / "addons" / "x.pbo");
    // Which source is copied last depends on the order of the directory walk, so either content is
    // accepted.
    EXPECT_TRUE(text == "first" || text == "second");
    EXPECT_EQ(r.lines.back(), "   [Workshop] Merged 2 files from Mod (0 bytes on disk)");
}

TEST(WorkshopInstall, LinksAreNeitherFollowedAtTheSourceNorWrittenThroughAtTheTarget) {
    WorkshopWorld w;
    installed(w, 4);
    w.content(4, "addons/a.pbo", "new");
    write_file(w.root() / "elsewhere" / "secret.pbo", "secret");
    write_file(w.root() / "elsewhere" / "deep" / "d.pbo", "deep");
    const fs::path item = w.steam_dir() / "content" / "4";
    // One link to a file and one to a folder, both leading to names that qualify, so following
    // either would add an entry to the result.
    fs::create_symlink(w.root() / "elsewhere" / "secret.pbo", item / "addons" / "link.pbo");
    fs::create_symlink(w.root() / "elsewhere" / "deep", item / "addons" / "deep");
    // A link standing where the copy goes, pointing out of the mod folder.
    fs::create_directories(w.mod_folder() / "addons");
    fs::create_symlink(w.root() / "elsewhere" / "secret.pbo", w.mod_folder() / "addons" / "a.pbo");

    auto r = install(w, 4);
    ASSERT_TRUE(r.result) << r.result.error().text();
    EXPECT_EQ(*r.result, (std::vector<std::string>{"addons/a.pbo"}));
    EXPECT_EQ(read_file(w.root() / "elsewhere" / "secret.pbo"), "secret");
    // The link has been replaced by a regular file. Writing through it would have turned
    // secret.pbo into "new" and left the link standing.
    EXPECT_FALSE(fs::is_symlink(w.mod_folder() / "addons" / "a.pbo"));
    EXPECT_EQ(read_file(w.mod_folder() / "addons" / "a.pbo"), "new");

    // An addons folder that is itself a link is refused.
    WorkshopWorld v;
    installed(v, 5);
    v.content(5, "addons/a.pbo");
    fs::create_directories(v.root() / "elsewhere");
    fs::create_directories(v.mod_folder());
    fs::create_directory_symlink(v.root() / "elsewhere", v.mod_folder() / "addons");
    auto refused = install(v, 5);
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().text(), "IO Error: Not a directory (os error 20)");
    // Nothing was written through the link before the refusal.
    EXPECT_TRUE(fs::is_empty(v.root() / "elsewhere"));
}

TEST(WorkshopInstall, Failures) {
    {
        WorkshopWorld w;
        w.item(6, R"({"state":1,"install":{"folder":"content/6"}})");  // not installed
        auto r = install(w, 6, "Six");
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().text(),
                  "Steam Error: Could not get install info for workshop item 6 (Six). The mod may "
                  "not be fully downloaded.");
    }
    {
        WorkshopWorld w;
        installed(w, 7);  // the folder does not exist
        auto r = install(w, 7);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().text(),
                  "Steam Error: Workshop mod source folder does not exist: " +
                      quoted(w.steam_dir() / "content" / "7"));
    }
    {
        WorkshopWorld w;
        installed(w, 8);
        w.content(8, "addons/a.pbo");
        w.content(8, "addons/sub.pbo");
        // A regular file cannot replace a directory, so the copy of sub.pbo fails. Whether a.pbo
        // was copied first depends on the walk and is not checked.
        fs::create_directories(w.mod_folder() / "addons" / "sub.pbo");  // a folder in the way
        auto r = install(w, 8);
        ASSERT_FALSE(r.result);
        const fs::path source = w.steam_dir() / "content" / "8" / "addons" / "sub.pbo";
        const fs::path target = w.mod_folder() / "addons" / "sub.pbo";
        EXPECT_EQ(r.result.error().text(), "IO Error: Failed to copy " + quoted(source) +
                                               " \u2192 " + quoted(target) +
                                               ": Is a directory (os error 21)");
        // No temporary file is left behind.
        for (const auto& e : fs::directory_iterator(w.mod_folder() / "addons"))
            EXPECT_EQ(e.path().filename().string().rfind(".zl-copy", 0), std::string::npos);
    }
    {
        WorkshopWorld w;
        installed(w, 9);
        w.content(9, "readme.txt");
        auto r = install(w, 9, "Empty");
        // An item without a qualifying file is a success with an empty list, and the summary is
        // still printed.
        ASSERT_TRUE(r.result);
        EXPECT_TRUE(r.result->empty());
        EXPECT_EQ(r.lines.back(), "   [Workshop] Merged 0 files from Empty (0 bytes on disk)");
    }
}

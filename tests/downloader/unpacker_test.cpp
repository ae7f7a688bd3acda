// The unpacker's stages on real files, fed body pieces directly as the download task feeds
// them: no server, no runtime, a blocking pool of its own.
#include "services/downloader/unpacker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "fixtures/files.h"
#include "platform/paths.h"
#include "services/downloader/sha256.h"
#include "tools/zl-pack/pack_builder.h"

using namespace zellwyn_launcher;
using services::downloader::Unpacker;
namespace fs = std::filesystem;
using test_fixtures::random_bytes;
using test_fixtures::read_file;
using test_fixtures::TempDir;
using test_fixtures::write_file;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class UnpackerStages : public ::testing::Test {
  protected:
    fs::path root() const { return tmp_.path() / "@Zellwyn"; }

    // An unpacker for `path` below the sync root with its temporary file open.
    std::shared_ptr<Unpacker> open(const std::string& path, std::uint64_t size) {
        auto u = std::make_shared<Unpacker>(pool_, size);
        auto folder = services::downloader::open_target_folder(root().string(), path,
                                                               platform::relative_components(path));
        EXPECT_TRUE(folder) << folder.error().text();
        if (!folder) return nullptr;
        auto opened = u->open_temp(std::move(*folder));
        EXPECT_TRUE(opened) << opened.error().text();
        return u;
    }

    // Feeds `body` in pieces of `piece` bytes as the task does; the outcome of the last add.
    static Unpacker::Added feed(Unpacker& u, const std::string& body, std::size_t piece,
                                bool start = true) {
        Unpacker::Added added = Unpacker::Added::queued;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            added = u.add_piece(body.substr(at, piece), start);
            if (added == Unpacker::Added::stopped) break;
            if (added == Unpacker::Added::full) u.wait_for_room();
        }
        return added;
    }

    TempDir tmp_;
    asio::thread_pool pool_{4};
};

// A large body through both stages and a small one left whole for the drain: the digest
// is the data's, the file lands under its name with the manifest's time, no temporary
// file stays.
TEST_F(UnpackerStages, UnpacksVerifiesAndInstalls) {
    struct Case {
        std::size_t size, piece;
        bool start;
    };
    const Case cases[] = {{5 << 20, 64 << 10, true}, {1000, 100, false}, {0, 10, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string data = random_bytes(c.size, 7);
        const std::string name = "addons/f" + std::to_string(n++) + ".pbo";
        auto u = open(name, data.size());
        ASSERT_TRUE(u);
        feed(*u, tools::gzip_bytes(data), c.piece, c.start);
        const std::string digest = services::downloader::sha256_hex(data);
        Unpacker::Finished end = u->finish(fs::path(name).filename().string(), digest, 1700000000);
        EXPECT_FALSE(end.failure);
        EXPECT_TRUE(end.verified);
        EXPECT_EQ(end.digest, digest);
        EXPECT_FALSE(end.install_failure);
        u->discard();
        EXPECT_EQ(read_file(root() / name), data);
        struct stat st {};
        ASSERT_EQ(::stat((root() / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    }
    EXPECT_EQ(names_in(root() / "addons"),
              (std::vector<std::string>{"f0.pbo", "f1.pbo", "f2.pbo"}));
}

// What stops the stages: more output than the manifest's size (refused even with the
// data's own digest), a body that is no gzip, and bytes after the member's end (ignored,
// the body is still read). A mismatch is not put in place; discarding leaves nothing.
TEST_F(UnpackerStages, StopsOnTheSizeLimitAndOnBadInputAndDiscardsItsFile) {
    const std::string data = random_bytes(3 << 20, 9);
    const std::string gz = tools::gzip_bytes(data);

    auto large = open("a/large.pbo", 1 << 20);
    ASSERT_TRUE(large);
    EXPECT_EQ(feed(*large, gz, 64 << 10), Unpacker::Added::stopped);
    EXPECT_TRUE(large->drain());
    Unpacker::Finished over =
        large->finish("large.pbo", services::downloader::sha256_hex(data), std::nullopt);
    EXPECT_FALSE(over.failure);
    EXPECT_FALSE(over.verified);

    auto bad = open("a/bad.pbo", 100);
    ASSERT_TRUE(bad);
    feed(*bad, std::string(200, 'x'), 50);
    EXPECT_TRUE(bad->drain());
    Unpacker::Finished refused = bad->finish("bad.pbo", "", std::nullopt);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->text(), "IO Error: invalid gzip header");

    const std::string small = "small";
    auto after = open("a/after.pbo", small.size());
    ASSERT_TRUE(after);
    const std::string member = tools::gzip_bytes(small);
    EXPECT_EQ(after->add_piece(member, true), Unpacker::Added::queued);
    EXPECT_FALSE(after->drain());
    EXPECT_EQ(after->add_piece("trailing bytes", true), Unpacker::Added::ignored);
    Unpacker::Finished mismatch = after->finish("after.pbo", std::string(64, '0'), std::nullopt);
    EXPECT_FALSE(mismatch.failure);
    EXPECT_FALSE(mismatch.verified);
    EXPECT_EQ(mismatch.digest, services::downloader::sha256_hex(small));

    for (auto* u : {large.get(), bad.get(), after.get()})
        u->discard();
    EXPECT_TRUE(names_in(root() / "a").empty());
}

// The target's folder is made below the sync root and never reached through a link or a
// file on the way.
TEST_F(UnpackerStages, TargetFolderRefusesALinkOrAFileOnTheWay) {
    TempDir outside;
    fs::create_directories(root());
    fs::create_symlink(outside.path(), root() / "link");
    write_file(root() / "file", "x");
    for (const std::string path : {"link/x.pbo", "file/x.pbo", "file/deeper/x.pbo"}) {
        auto folder = services::downloader::open_target_folder(root().string(), path,
                                                               platform::relative_components(path));
        ASSERT_FALSE(folder) << path;
        const std::string way = path.substr(0, path.find('/'));
        EXPECT_EQ(folder.error().text(),
                  "IO Error: Cannot write " + path + ": " + way + " is a link or not a folder");
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    auto made = services::downloader::open_target_folder(root().string(), "new/deep/x.pbo",
                                                         {"new", "deep", "x.pbo"});
    EXPECT_TRUE(made);
    EXPECT_TRUE(fs::is_directory(root() / "new/deep"));
}

}  // namespace

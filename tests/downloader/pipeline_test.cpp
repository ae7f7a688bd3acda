// The per-file pipeline against a real loopback server (HTTP and HTTPS) and real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "fixtures/block_on.h"
#include "fixtures/files.h"
#include "fixtures/loopback_server.h"
#include "json/json.h"
#include "services/downloader/pipeline.h"
#include "services/downloader/sha256.h"
#include "tools/zl-pack/pack_builder.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::services;
using test_fixtures::LoopbackServer;
using test_fixtures::Route;
namespace fs = std::filesystem;
using test_fixtures::random_bytes;
using test_fixtures::read_file;

namespace {

// gzip of `data` with a full flush after its first `at` bytes; `flushed` is where the
// deflate data after the flush begins, on a byte boundary.
std::string gzip_with_flush(const std::string& data, std::size_t at, std::size_t& flushed) {
    // Zeroed fields leave zlib's allocator hooks null, which makes it use its default allocator.
    z_stream z{};
    // Window bits 15 plus 16 ask deflate for a gzip header and trailer instead of the zlib ones.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The output is sized up front because both deflate calls below run once, with no loop to
    // drain a full buffer; the extra 64 bytes leave room for the gzip wrapper and the flush
    // marker.
    std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // zlib declares next_in without const, but deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(at);
    // A full flush ends the current block on a byte boundary and forgets the history window, so
    // the data after it never refers back. That is what lets a test splice bytes in at this point.
    deflate(&z, Z_FULL_FLUSH);
    // total_out counts the gzip header too, so this is an index into the finished string and can
    // go straight to substr.
    flushed = z.total_out;
    // The first call already moved next_in forward by `at` bytes, so only the remaining count has
    // to be set.
    z.avail_in = static_cast<uInt>(data.size() - at);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string sha_hex(const std::string& data) {
    return services::downloader::sha256_hex(data);
}

// Collects what the pipeline reports. The lock guards appends, which may come from runtime
// threads; the tests read `list` without it, after run() has returned.
struct Events {
    std::mutex m;
    std::vector<std::pair<std::string, json::Value>> list;
    // The sink captures this object by pointer, so Events must outlive whatever holds the sink.
    EventSink sink() {
        return [this](std::string_view name, std::string payload) {
            std::lock_guard lock(m);
            list.emplace_back(std::string(name), *json::parse_value(payload));
        };
    }
};

// Gives each test a fresh folder, runtime and event list. A test fills a route with serve(),
// downloads the entry with run(), then looks at the sync root, the events and the counters.
class Pipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's in place, so it needs a mutable string.
        std::string tmpl = (fs::temp_directory_path() / "zl-dl-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        // The sync root sits one level below the temporary folder, so a path that climbs out by
        // one level still lands inside root_, where a test can look for it and TearDown removes
        // it.
        sync_root_ = root_ / "@Zellwyn";
        fs::create_directories(sync_root_);
    }
    // remove_all deletes symbolic links themselves and does not follow them, which matters because
    // one test plants a link to the system's temporary folder.
    void TearDown() override { fs::remove_all(root_); }

    // Serves `data` gzip-compressed at /f/<path>.gz and answers the matching entry.
    records::ManifestFile serve(LoopbackServer& server, const std::string& path,
                                const std::string& data, Route route = {}) {
        std::string gz = tools::gzip_bytes(data);
        // Only the body is replaced; chunk size, chunked mode and other settings in the caller's
        // route stay as given.
        route.body = gz;
        server.route("/f/" + path + ".gz", route);
        // The unpacked size comes first, then the compressed one. The fixed modification time is
        // what the good-file test expects to find on the installed file.
        return {path,
                data.size(),
                gz.size(),
                sha_hex(data),
                server.base_url() + "/f/" + path + ".gz",
                1700000000};
    }

    // Downloads one entry as a batch of its own and waits for the result. New counters on each
    // call make progress start from zero, and they live in a member so a test can read them
    // afterwards. A bytes_total of 0 stands for the entry's compressed size.
    Result<void> run(const cdn::HttpClient& client, const records::ManifestFile& f,
                     std::uint64_t files_total = 1, std::uint64_t bytes_total = 0) {
        batch_counters_ = std::make_unique<downloader::DownloadCounters>();
        downloader::BatchContext batch{
            client,         sync_root_.string(), *batch_counters_,
            events_.sink(), files_total,         bytes_total ? bytes_total : f.compressed_size};
        return test_fixtures::block_on(rt_, downloader::download_manifest_file(batch, f));
    }

    // Lists temporary part files at any depth below the sync root. The iterator does not enter
    // linked folders, so a part file written through a link would not show up here.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(sync_root_)) {
            if (e.path().filename().string().find(".zl-part-") != std::string::npos)
                out.push_back(e.path());
        }
        return out;
    }

    runtime::Runtime rt_{runtime::RuntimeOptions{2, 8}};
    fs::path root_, sync_root_;
    Events events_;
    std::unique_ptr<downloader::DownloadCounters> batch_counters_;
};

TEST_F(Pipeline, GoodFileOverHttpAndHttps) {
    for (auto scheme : {LoopbackServer::Scheme::Http, LoopbackServer::Scheme::Https}) {
        LoopbackServer server(scheme);
        // The server's own CA file makes its certificate acceptable for the HTTPS round;
        // HttpsNeedsTheRightTrust covers a client without it.
        cdn::HttpClient client(cdn::HttpClientOptions{server.ca_file()});
        std::string data = random_bytes(300000, 1);  // incompressible: the body is ~300 KB
        auto entry = serve(server, "addons/deep/er/a.pbo", data, Route{.chunk_size = 10000});
        events_.list.clear();
        auto r = run(client, entry);
        ASSERT_TRUE(r) << r.error().text();
        fs::path target = sync_root_ / "addons/deep/er/a.pbo";
        EXPECT_EQ(read_file(target), data);
        // stat gives whole seconds since the Unix epoch, directly comparable with the manifest's
        // time, while std::filesystem uses a clock of its own.
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
        EXPECT_TRUE(leftovers().empty());

        // Byte progress after every 32 KiB or more, then extracting, verifying, the last one.
        auto& ev = events_.list;
        // Four is one byte report plus extracting, verifying and the final report. This must be an
        // ASSERT, since the loop below indexes without a bounds check.
        ASSERT_GE(ev.size(), 4u);  // one byte report at least, whatever the chunking
        std::uint64_t last = 0;
        std::size_t i = 0;
        // The extracting event has another name and ends the loop, so the final download-progress
        // event, which follows the two phases, is left for the checks below.
        for (; ev[i].first == "download-progress"; ++i) {
            const auto& p = ev[i].second;
            auto progress = p.find("fileProgress")->as_number().u;
            // Reports are at least 32768 bytes apart, so a body of about 300000 bytes gives at
            // most nine of them.
            EXPECT_GT(progress - last, 32767u);
            last = progress;
            // The batch total equals the file's own progress because this is the batch's one file
            // and its counters started at zero.
            EXPECT_EQ(p.find("current")->as_number().u, progress);
            EXPECT_EQ(p.find("filesCompleted")->as_number().u, 0u);
            EXPECT_EQ(p.find("fileSize")->as_number().u, entry.compressed_size);
        }
        EXPECT_GE(i, 1u);
        ASSERT_EQ(ev.size(), i + 3);
        // Comparing the compact text also catches an extra or missing key. Keys come out in byte
        // order, upper case before lower, which is why fileSize precedes filename further down.
        EXPECT_EQ(
            json::to_compact(ev[i].second),
            R"({"current":1,"message":"Extracting: addons/deep/er/a.pbo","phase":"extracting","total":1})");
        EXPECT_EQ(*ev[i + 1].second.find("phase"), json::Value("verifying"));
        const auto& fin = ev[i + 2].second;
        EXPECT_EQ(
            json::to_compact(fin),
            "{\"current\":" + std::to_string(entry.compressed_size) +
                ",\"fileProgress\":" + std::to_string(entry.compressed_size) +
                ",\"fileSize\":" + std::to_string(entry.compressed_size) +
                ",\"filename\":\"addons/deep/er/a.pbo\",\"filesCompleted\":1,\"filesTotal\":1,"
                "\"phase\":\"downloading\",\"total\":" +
                std::to_string(entry.compressed_size) + "}");
        // The counter holds compressed bytes as received, not the unpacked size.
        EXPECT_EQ(batch_counters_->downloaded_bytes.load(), entry.compressed_size);
    }
}

TEST_F(Pipeline, LargeFilesUnpackWholeInAnyChunking) {
    // Many batches of decoded bytes, and bodies where a small piece unpacks to megabytes:
    // the decoding and the writing overlap and must keep the bytes in order.
    LoopbackServer server;
    cdn::HttpClient client;
    // Three MiB with every third byte the same: it compresses somewhat, yet the bytes between stay
    // random, so a swapped or lost batch shows in the comparison.
    std::string mixed = random_bytes(3 << 20, 4);
    for (std::size_t i = 0; i < mixed.size(); i += 3)
        mixed[i] = 'a';
    // Forty runs of 200000 to 239000 equal letters, each followed by 500 random bytes: about 8.8
    // MB unpacked from a very small body. Changing letters, lengths and seeds make pieces written
    // out of order visible.
    std::string runs;
    for (int k = 0; k < 40; ++k)
        runs +=
            std::string(200000 + k * 1000, static_cast<char>('a' + k % 3)) + random_bytes(500, k);
    struct Case {
        std::string name;
        // A reference, to avoid copying megabytes per case; `mixed` and `runs` must outlive the
        // table.
        const std::string& data;
        std::size_t chunk;
    };
    const Case cases[] = {{"mixed.pbo", mixed, 1000},
                          {"mixed2.pbo", mixed, 1 << 20},
                          {"runs.pbo", runs, 333},
                          {"runs2.pbo", runs, 1 << 20}};
    for (const auto& c : cases) {
        auto entry = serve(server, c.name, c.data, Route{.chunk_size = c.chunk});
        auto r = run(client, entry);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing megabytes of binary
        // data.
        EXPECT_TRUE(read_file(sync_root_ / c.name) == c.data) << c.name;
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Pipeline, SmallFileAndClaimedLength) {
    LoopbackServer server;
    cdn::HttpClient client;
    auto entry = serve(server, "small.txt", "tiny");
    ASSERT_TRUE(run(client, entry));
    // The body is far below the 32 KiB step, so no byte report comes before the extracting phase.
    ASSERT_EQ(events_.list.size(), 3u);  // extracting, verifying, the final progress
    EXPECT_EQ(events_.list[0].first, "sync-phase");
    // No Content-Length (chunked): the entry's compressed_size is the size reported.
    events_.list.clear();
    auto chunked = serve(server, "chunked.bin", random_bytes(5000, 3), Route{.chunked = true});
    // The claim is below the roughly 5000 bytes really sent. The download still succeeds, and the
    // last event repeats the claim rather than the received count.
    chunked.compressed_size = 4000;
    ASSERT_TRUE(run(client, chunked));
    EXPECT_EQ(events_.list.back().second.find("fileSize")->as_number().u, 4000u);
}

TEST_F(Pipeline, RefusedAndBrokenDownloadsLeaveNothingAtTheTarget) {
    LoopbackServer server;
    cdn::HttpClient client;
    std::string data = random_bytes(200000, 2);

    // 404: the status line, the body never read.
    server.route("/f/missing.gz", Route{.status = 404, .body = "nope"});
    records::ManifestFile missing{
        "missing.pbo", 10, 10, sha_hex(""), server.base_url() + "/f/missing.gz", {}};
    ::testing::internal::CaptureStdout();
    auto r = run(client, missing);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().text(),
        "API Error: Download failed for missing.pbo. Server returned Status 404 Not Found. (File "
        "might be missing on CDN)");
    // The printed line carries the URL, which the returned error leaves out.
    EXPECT_EQ(out, "   [Error] Download Failed: missing.pbo | Status: 404 Not Found | URL: " +
                       missing.url + "\n");

    // A wrong hash keeps the old file.
    fs::create_directories(sync_root_ / "keep");
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the download starts.
    std::ofstream(sync_root_ / "keep/a.pbo") << "old content";
    auto wrong = serve(server, "keep/a.pbo", data);
    // A digest of the right length with the wrong value, so the body arrives and unpacks normally
    // and fails at the hash comparison.
    wrong.hash = std::string(64, 'a');
    ::testing::internal::CaptureStdout();
    r = run(client, wrong);
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "API Error: Integrity Check Failed for keep/a.pbo: Expected " +
                                    wrong.hash + ", got " + sha_hex(data));
    EXPECT_EQ(out, "   [Integrity Error] Hash mismatch for keep/a.pbo. Expected: " + wrong.hash +
                       ", Got: " + sha_hex(data) + "\n");
    EXPECT_EQ(read_file(sync_root_ / "keep/a.pbo"), "old content");

    // The same digest in upper case never matches.
    auto upper = serve(server, "upper.pbo", "x");
    for (auto& c : upper.hash)
        c = static_cast<char>(std::toupper(c));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(run(client, upper));
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(sync_root_ / "upper.pbo"));

    // Only the start of the error is compared, because stream errors continue with transport
    // details that the test does not fix.
    struct Case {
        std::string name;
        Route route;
        std::string error_prefix;
    };
    // A file past task_finish_bytes is finished by a job on the pool, a small one by its
    // task: both fail alike.
    for (std::size_t size : {std::size_t{200000}, std::size_t{2000}}) {
        const std::string body = data.substr(0, size);
        const std::string packed = tools::gzip_bytes(body);
        // The size becomes part of the name, so the two rounds use separate routes and target
        // files.
        const std::string n = std::to_string(size);
        // The first two break the transfer, by a cut halfway or by announcing 100 bytes more than
        // are sent, and give stream errors. The others arrive complete but are bad gzip: five of
        // the trailer's eight bytes missing, no gzip header, or no bytes at all. Those give the
        // decoder's IO errors.
        std::vector<Case> cases = {
            {"cut" + n, Route{.body = packed, .cut_after = packed.size() / 2},
             "API Error: Stream error for cut" + n + ": "},
            {"short" + n, Route{.body = packed, .content_length = packed.size() + 100},
             "API Error: Stream error for short" + n + ": "},
            {"truncated" + n, Route{.body = packed.substr(0, packed.size() - 5)},
             "IO Error: unexpected end of file"},
            {"plain" + n, Route{.body = body}, "IO Error: invalid gzip header"},
            {"empty" + n, Route{.body = ""}, "IO Error: invalid gzip header"},
        };
        for (auto& c : cases) {
            server.route("/f/" + c.name, c.route);
            records::ManifestFile f{c.name,
                                    body.size(),
                                    packed.size(),
                                    sha_hex(body),
                                    server.base_url() + "/f/" + c.name,
                                    {}};
            events_.list.clear();
            auto res = run(client, f);
            ASSERT_FALSE(res) << c.name;
            // rfind with position 0 can match only at the start, so a result of 0 means the text
            // begins with the prefix.
            EXPECT_EQ(res.error().text().rfind(c.error_prefix, 0), 0u)
                << c.name << ": " << res.error().text();
            EXPECT_FALSE(fs::exists(sync_root_ / c.name)) << c.name;
        }
    }
    // A body that unpacks to more than the manifest's size fails the integrity test early.
    auto big = serve(server, "big.pbo", std::string(1 << 20, 'z'));
    // serve() filled in the correct hash, so the size is the one thing wrong here: 1 MiB unpacked
    // against 1000 bytes claimed.
    big.size = 1000;
    ::testing::internal::CaptureStdout();
    r = run(client, big);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("API Error: Integrity Check Failed for big.pbo", 0), 0u);
    EXPECT_FALSE(fs::exists(sync_root_ / "big.pbo"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Pipeline, LargeBodiesFailAsSmallOnesDo) {
    // Bodies larger than the client holds at once go through the overlapping stages; the
    // error is the one the bytes in order would give, whichever stage meets it first.
    LoopbackServer server;
    // The limit is 1 MiB and the bodies are about 3 MiB, so none of them fits in the client's
    // buffer whole.
    cdn::HttpClient client(cdn::HttpClientOptions{.max_buffered_bytes = 1 << 20});
    const std::string data = random_bytes(3 << 20, 9);
    std::size_t flushed = 0;
    const std::string gz = gzip_with_flush(data, 2 << 20, flushed);
    // Checks the premise of the broken-block case: the damage must lie past the first MiB, beyond
    // what the client can hold at once.
    ASSERT_GT(flushed, 1u << 20);
    std::string bad_crc = gz;
    // The eighth byte from the end starts the trailer's CRC-32. The deflate data stays intact, so
    // the fault can show only after everything has been unpacked.
    bad_crc[bad_crc.size() - 8] ^= 0x55;
    // A stored block whose length check fails, where the flush left a byte boundary.
    const std::string bad_block = gz.substr(0, flushed) + std::string(5, '\0') + gz.substr(flushed);
    struct Case {
        std::string name;
        Route route;
        std::uint64_t size;
        std::string error_prefix;
    };
    const std::uint64_t whole = data.size();
    // In block.pbo the five inserted zero bytes read as a stored block with length 0 and length
    // check 0, where the check would have to be 0xFFFF; inflating stops there, 512 KiB before the
    // cut. In large.pbo the 1 MiB claim is passed about a third of the way through, long before
    // the cut near the end.
    const Case cases[] = {
        {"cut.pbo", Route{.body = gz, .cut_after = gz.size() / 2}, whole,
         "API Error: Stream error for cut.pbo: "},
        {"crc.pbo", Route{.body = bad_crc, .chunk_size = 64 << 10}, whole,
         "IO Error: corrupt gzip stream does not have a matching checksum"},
        {"truncated.pbo", Route{.body = gz.substr(0, gz.size() - 5)}, whole,
         "IO Error: unexpected end of file"},
        // The broken block comes before the cut: it is the failure reported.
        {"block.pbo", Route{.body = bad_block, .cut_after = flushed + (512 << 10)}, whole,
         "IO Error: corrupt deflate stream"},
        // Too large before the cut: the integrity failure, as soon as the size is passed.
        {"large.pbo", Route{.body = gz, .cut_after = gz.size() - 1000}, 1 << 20,
         "API Error: Integrity Check Failed for large.pbo"},
    };
    for (const auto& c : cases) {
        Route route = c.route;
        server.route("/f/" + c.name, route);
        // The hash is the right one for the full data in each case, so a failure comes from the
        // damage or the claimed size, not from a wrong manifest digest.
        records::ManifestFile f{
            c.name, c.size, route.body.size(), sha_hex(data), server.base_url() + "/f/" + c.name,
            {}};
        ::testing::internal::CaptureStdout();
        auto res = run(client, f);
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().text().rfind(c.error_prefix, 0), 0u)
            << c.name << ": " << res.error().text();
        EXPECT_FALSE(fs::exists(sync_root_ / c.name)) << c.name;
    }
    EXPECT_TRUE(leftovers().empty());
    // The same body whole installs, the bytes in order.
    server.route("/f/good.pbo", Route{.body = gz, .chunk_size = 100000});
    ASSERT_TRUE(
        run(client,
            {"good.pbo", whole, gz.size(), sha_hex(data), server.base_url() + "/f/good.pbo", {}}));
    EXPECT_TRUE(read_file(sync_root_ / "good.pbo") == data);
    // No length sent and a manifest that claims a small body: it switches to the stages
    // once it outgrows what a small body may hold, and still installs whole.
    server.route("/f/unannounced.pbo", Route{.body = gz, .chunked = true});
    // Here 4000 is the claimed compressed size, and the chunked reply has no length to contradict
    // it, so the pipeline learns the true size only as bytes arrive.
    ASSERT_TRUE(run(client, {"unannounced.pbo",
                             whole,
                             4000,
                             sha_hex(data),
                             server.base_url() + "/f/unannounced.pbo",
                             {}}));
    EXPECT_TRUE(read_file(sync_root_ / "unannounced.pbo") == data);
}

TEST_F(Pipeline, UnsafePathsSendNoRequest) {
    LoopbackServer server;
    cdn::HttpClient client;
    for (std::string bad :
         {"../escape.pbo", "a/../../b", "C:\\x.pbo", "/abs.pbo", "\\abs.pbo", "a\\..\\..\\b", ""}) {
        // The URL points at the running server, so a path check that came too late would show in
        // the request count below.
        records::ManifestFile f{bad, 1, 1, "h", server.base_url() + "/x", {}};
        auto r = run(client, f);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), LauncherError::Kind::Api);
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(fs::exists(root_ / "escape.pbo"));
    // Backslashes are separators: the file lands in the folder.
    auto entry = serve(server, "sub\\dir\\c.txt", "c");
    entry.url = server.base_url() + "/f/sub\\dir\\c.txt.gz";
    server.route("/f/sub\\dir\\c.txt.gz", Route{.body = tools::gzip_bytes("c")});
    ASSERT_TRUE(run(client, entry));
    EXPECT_EQ(read_file(sync_root_ / "sub/dir/c.txt"), "c");
}

// Every file below `dir` with its content, links as "-> target": a folder's whole state.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        // This test comes first because is_regular_file follows links: a link to a file would
        // otherwise be recorded with its target's content and look like an ordinary file.
        if (e.is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            out[rel] = read_file(e.path());
        } else {
            out[rel] = "<folder>";
        }
    }
    return out;
}

TEST_F(Pipeline, NeverWritesThroughALinkBelowTheSyncRoot) {
    LoopbackServer server;
    cdn::HttpClient client;
    const fs::path sibling = root_ / "sibling";
    test_fixtures::write_file(sibling / "present.txt", "mine");
    fs::create_directories(sync_root_ / "addons");
    fs::create_symlink(sibling, sync_root_ / "link");
    fs::create_symlink(sibling, sync_root_ / "addons/link");
    // The link's target does not exist, so writing through it would have to create `nowhere`,
    // which is checked for below.
    fs::create_symlink(root_ / "nowhere", sync_root_ / "dangling");
    fs::create_symlink(fs::temp_directory_path(), sync_root_ / "tmp");
    test_fixtures::write_file(sync_root_ / "file.pbo", "a file, not a folder");
    const auto sibling_before = snapshot(sibling);
    // The process id keeps these names apart from those of other test runs sharing the temporary
    // folder.
    const std::string pid = std::to_string(::getpid());
    const fs::path in_tmp = fs::temp_directory_path() / ("zl-planted-" + pid + ".pbo");
    const fs::path dir_in_tmp = fs::temp_directory_path() / ("zl-planted-" + pid);

    // Each pair holds the manifest path and the part of it that the error must name. That part
    // ends at the first link or non-folder and is written cleaned up: "./link//evil.pbo" gives
    // "link", and backslashes become slashes.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"link/evil.pbo", "link"},
        {"link/sub/evil.pbo", "link"},
        {"./link//evil.pbo", "link"},
        {"addons/link/evil.pbo", "addons/link"},
        {"addons\\link\\sub\\evil.pbo", "addons/link"},
        {"dangling/evil.pbo", "dangling"},
        {"tmp/zl-planted-" + pid + ".pbo", "tmp"},
        {"tmp/zl-planted-" + pid + "/evil.pbo", "tmp"},
        {"file.pbo/evil.pbo", "file.pbo"},
    };
    for (const auto& [path, way] : refused) {
        // The route and URL are ordinary; just the path is swapped for the bad one, so the refusal
        // can come only from the path.
        auto entry = serve(server, "evil", "evil content");
        entry.path = path;
        auto r = run(client, entry);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().text(),
                  "IO Error: Cannot write " + path + ": " + way + " is a link or not a folder");
    }
    EXPECT_EQ(server.request_count(), 0u);  // refused before any request
    EXPECT_EQ(snapshot(sibling), sibling_before);
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    // symlink_status does not follow links, so even a dangling link left at this place would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(in_tmp)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_in_tmp)));
    // leftovers() does not look through the `tmp` link, so part files of this process are searched
    // for directly in the temporary folder.
    for (auto& e : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_EQ(e.path().filename().string().rfind(".zl-part-" + pid + "-", 0), std::string::npos)
            << e.path();
    }
    EXPECT_TRUE(leftovers().empty());

    // A link at the target itself is replaced, never written through.
    fs::create_symlink(sibling / "present.txt", sync_root_ / "addons/target.pbo");
    auto target = serve(server, "addons/target.pbo", "new content");
    ASSERT_TRUE(run(client, target));
    EXPECT_FALSE(fs::is_symlink(sync_root_ / "addons/target.pbo"));
    EXPECT_EQ(read_file(sync_root_ / "addons/target.pbo"), "new content");
    // An unchanged snapshot shows that present.txt still holds "mine": the new content replaced
    // the link and did not reach the file behind it.
    EXPECT_EQ(snapshot(sibling), sibling_before);
}

TEST_F(Pipeline, NamesUpToTheFileSystemLimitInstall) {
    LoopbackServer server;
    cdn::HttpClient client;
    // 255 bytes is the usual limit for one file name, so a temporary name made by adding to the
    // full target name would be too long to create.
    for (std::size_t length : {239u, 250u, 255u}) {
        // Four characters are left for the extension: 251 letters plus ".pbo" make 255.
        const std::string name = std::string(length - 4, 'n') + ".pbo";
        const std::string content = "content of " + std::to_string(length);
        auto entry = serve(server, "addons/" + std::to_string(length), content);
        // The long name is used for the target alone; the URL keeps the short number it was served
        // under.
        entry.path = "addons/" + name;
        auto r = run(client, entry);
        ASSERT_TRUE(r) << length << ": " << r.error().text();
        EXPECT_EQ(read_file(sync_root_ / "addons" / name), content);
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Pipeline, HttpsNeedsTheRightTrust) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    cdn::HttpClient client;  // the system's trust store only
    auto entry = serve(server, "a.pbo", "a");
    auto r = run(client, entry);
    ASSERT_FALSE(r);
    // The certificate failure appears as a general network error with the URL, with no mention of
    // trust in the text.
    EXPECT_EQ(
        r.error().text(),
        "API Error: Network error for a.pbo: error sending request for url (" + entry.url + ")");
}

}  // namespace

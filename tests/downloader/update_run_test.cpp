// The update run: deletions and empty-folder removal on real folders, and bounded
// downloads against a loopback server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "downloader/engine_fixture.h"
#include "fixtures/block_on.h"
#include "fixtures/loopback_server.h"
#include "fixtures/raw_server.h"
#include "services/downloader/sha256.h"
#include "services/downloader/update_check.h"
#include "services/downloader/update_run.h"
#include "text/utf8.h"
#include "tools/zl-pack/pack_builder.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::engine_testing;
using services::downloader::RunContext;
using test_fixtures::LoopbackServer;
using test_fixtures::Route;

namespace {

std::string sha_hex(const std::string& data) {
    return services::downloader::sha256_hex(data);
}

// The tests move data along one path: serve() registers a compressed body and returns its manifest
// entry, check() publishes a manifest and returns the plan, and update() or run() carries it out
// below root(). Members are destroyed in reverse order, so the runtime ends before the event log,
// the server and the folder that its tasks use; `rt_` has to stay last.
class UpdateRun : public ::testing::Test {
  protected:
    fs::path root() const { return tmp_.path() / "@Zellwyn"; }
    // run() can be called without a check before it, so the sync root is made here. leftovers()
    // needs it too: iterating over a missing folder throws.
    void SetUp() override { fs::create_directories(root()); }

    // Serves `data` gzip-compressed at /f/<path>.gz and answers its manifest entry.
    records::ManifestFile serve(const std::string& path, const std::string& data,
                                Route route = {}) {
        std::string gz = tools::gzip_bytes(data);
        // A caller may pass a route that sets only a hold, for example, and still get the right
        // body. A body given by the caller is kept, while the entry below goes on describing the
        // gzip data.
        if (route.body.empty()) route.body = gz;
        server_.route("/f/" + path + ".gz", route);
        return {path,
                data.size(),
                gz.size(),
                sha_hex(data),
                server_.base_url() + "/f/" + path + ".gz",
                1700000000};
    }

    Result<void> run(std::vector<records::ManifestFile> files, std::vector<std::string> to_delete,
                     std::uint32_t parallel = 8, bool multithreading = true,
                     services::cdn::HttpClientOptions options = {}) {
        RunContext context{options, events_.sink()};
        return test_fixtures::block_on(
            rt_, services::downloader::run_update(context, root().string(), std::move(files),
                                                  std::move(to_delete), parallel, multithreading));
    }

    // The plan of the update check against `m`, published as the live manifest. A check
    // that does not answer within seconds ends the test binary.
    records::UpdatePlan check(const records::Manifest& m, bool full = false) {
        server_.route("/zellwyn/manifest.json", Route{.body = records::manifest_to_json_bytes(m)});
        services::downloader::CheckContext context{{server_.base_url(), ""}, events_.sink()};
        CapturedLines quiet;
        auto plan = test_fixtures::block_on(
            rt_,
            full ? services::downloader::verify_install_full(context, root().string())
                 : services::downloader::check_update_plan(context, root().string()),
            std::chrono::seconds(10));
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. On failure the caller gets an empty plan and the test goes on, already
        // marked as failed.
        EXPECT_TRUE(plan) << plan.error().text();
        return plan ? *plan : records::UpdatePlan{};
    }

    // The plan carried out as the page hands it back.
    void update(const records::UpdatePlan& plan) {
        CapturedLines quiet;
        // Deletions go back as the plan's texts alone, so a text that does not spell the real name
        // on disk is put to the test as well.
        auto r = run(plan.files_to_download,
                     services::downloader::file_status_paths(plan.files_to_delete));
        ASSERT_TRUE(r) << r.error().text();
    }

    static std::vector<std::string> paths(const std::vector<records::FileStatus>& list) {
        return services::downloader::file_status_paths(list);
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(root())) {
            if (e.path().filename().string().find(".zl-part-") != std::string::npos)
                out.push_back(e.path());
        }
        return out;
    }

    TempDir tmp_;
    LoopbackServer server_;
    EventLog events_;
    runtime::Runtime rt_{runtime::RuntimeOptions{2, 64}};
};

TEST_F(UpdateRun, DeletionsAndEmptiedFolders) {
    const std::string r = root().string();
    const fs::path outside = tmp_.path() / "outside";
    write_file(outside / "secret", "s");
    write_file(tmp_.path() / "outside.txt", "o");
    for (const char* f :
         {"a/b/1", "a/b/2", "a/c/3", "keep/x", "keep/y", "ro.txt", "dirent/inner", "w/in.txt"})
        write_file(root() / f, "data");
    // This folder was empty before the run and has to survive it: only folders that the run's own
    // deletions emptied are removed.
    fs::create_directories(root() / "pre_empty/inside");
    // On POSIX, removing a file needs write permission on its folder and not on the file, so a
    // read-only file is deleted like the others.
    fs::permissions(root() / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
    // The two links check different things: linkfile is itself an entry, so the link goes and its
    // target stays, while linkdir stands in the middle of an entry's path and must not be passed.
    fs::create_symlink(outside, root() / "linkdir");
    fs::create_symlink(outside / "secret", root() / "linkfile");

    // Eleven entries, some with backslashes. Besides files that can go they include a missing one,
    // a folder, a path out of the root and one through a link, none of which may fail the run.
    const std::vector<std::string> entries = {
        "a/b/1",  "a\\b\\2",        "a/c/3",          "keep/x",   "nope.txt", "ro.txt",
        "dirent", "../outside.txt", "linkdir/secret", "linkfile", "w\\in.txt"};
    CapturedLines out;
    auto result = run({}, entries);
    auto lines = out.take();
    ASSERT_TRUE(result) << result.error().text();

    // The files are gone; what they emptied is removed deepest first; the rest stays.
    for (const char* gone : {"a", "keep/x", "ro.txt", "w", "linkfile"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(root() / gone))) << gone;
    for (const char* kept : {"keep/y", "dirent/inner", "pre_empty/inside"})
        EXPECT_TRUE(fs::exists(root() / kept)) << kept;
    EXPECT_TRUE(fs::exists(outside / "secret"));
    EXPECT_TRUE(fs::exists(tmp_.path() / "outside.txt"));
    EXPECT_TRUE(fs::is_symlink(root() / "linkdir"));

    // Compared in order: a/b and a/c come before a, since a folder is empty only once its
    // subfolders are gone. keep is not listed because keep/y is still in it.
    std::vector<std::string> cleanup;
    for (const auto& l : lines) {
        if (l.rfind("   [Cleanup] ", 0) == 0) cleanup.push_back(l);
    }
    EXPECT_EQ(cleanup, (std::vector<std::string>{
                           "   [Cleanup] Removing empty directory: " + r + "/a/b",
                           "   [Cleanup] Removing empty directory: " + r + "/a/c",
                           "   [Cleanup] Removing empty directory: " + r + "/a",
                           "   [Cleanup] Removing empty directory: " + r + "/w",
                       }));

    EXPECT_EQ(lines[0], ">>> [Perform Update] Starting update process...");
    EXPECT_EQ(lines[1], ">>> [Perform Update] Concurrent downloads: 8");
    EXPECT_EQ(lines[2], ">>> [Perform Update] Cleaning up 11 orphan files...");
    // `rel` repeats the entry as it was passed, and `full` is the path it leads to, with the
    // backslashes turned into slashes.
    EXPECT_TRUE(contains(lines, "   [Delete Target] rel=a\\b\\2 full=" + r + "/a/b/2 exists=true"));
    EXPECT_TRUE(contains(lines, "   [Deleted OK] " + r + "/a/b/2"));
    EXPECT_TRUE(
        contains(lines, "   [Delete Target] rel=nope.txt full=" + r + "/nope.txt exists=false"));
    EXPECT_TRUE(contains(lines, "   [Skip] File not found: " + r + "/nope.txt"));
    EXPECT_TRUE(contains(lines, "   [Delete Target] rel=dirent full=" + r + "/dirent exists=true"));
    EXPECT_TRUE(contains(lines, "   [Delete Error] Failed to remove " + r +
                                    "/dirent: Is a directory (os error 21)"));
    EXPECT_TRUE(contains(lines, "   [Skip] Not inside the mod folder: ../outside.txt"));
    // The error concerns the middle of the path: a link that is not followed is no directory to
    // the system, so the secret behind it is not reached.
    EXPECT_TRUE(contains(lines, "   [Delete Error] Failed to remove " + r +
                                    "/linkdir/secret: Not a directory (os error 20)"));
    EXPECT_TRUE(contains(lines, ">>> [Perform Update] Deletion phase complete."));

    auto ph = events_.phases();
    // Eleven "deleting" events plus one for the start of the downloads and one for the end make
    // 13. Skipped and failed entries send theirs too, numbered from 1 in the order given.
    ASSERT_EQ(ph.size(), entries.size() + 2);
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(ph[i], "deleting|Removing: " + entries[i] + "|" + std::to_string(i + 1) + "|11");
    EXPECT_EQ(ph[11], "downloading|Starting downloads...|0|0");
    EXPECT_EQ(ph[12], "complete|CDN files updated!|0|0");
}

TEST_F(UpdateRun, NeverRemovesTheSyncRoot) {
    write_file(root() / "only", "1");
    write_file(root() / "sub/f", "1");
    // Deleting `only` and `sub/f` leaves the root itself empty, and "." names it outright. Neither
    // may remove it, and the "." entry does not make the run fail.
    auto result = run({}, {"./only", "sub/./f", "."});
    ASSERT_TRUE(result);
    EXPECT_FALSE(fs::exists(root() / "only"));
    EXPECT_FALSE(fs::exists(root() / "sub"));
    EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(UpdateRun, NothingToDo) {
    CapturedLines out;
    // A limit of 0 is raised to 1, as the second line shows. With no deletions the output has no
    // line about orphans, which comparing the whole list proves.
    ASSERT_TRUE(run({}, {}, 0, true));
    EXPECT_EQ(out.take(),
              (std::vector<std::string>{
                  ">>> [Perform Update] Starting update process...",
                  ">>> [Perform Update] Concurrent downloads: 1",
                  ">>> [Perform Update] Starting download of 0 files (Total compressed: 0 bytes)",
                  ">>> [Perform Update] CDN update finished successfully.",
              }));
    EXPECT_EQ(events_.phases(), (std::vector<std::string>{"downloading|Starting downloads...|0|0",
                                                          "complete|CDN files updated!|0|0"}));
}

TEST_F(UpdateRun, TransfersInFlightMatchTheLimit) {
    struct Case {
        std::uint32_t parallel;
        bool multithreading;
        std::size_t expected;
        std::string printed;
    };
    // Without multithreading the limit is 1 even when 8 was asked for, 0 counts as 1, and 100 is
    // cut to 64 transfers although the printed line still says 100. That is why `expected` and
    // `printed` are separate.
    const std::vector<Case> cases = {
        {8, false, 1, "1"}, {0, true, 1, "1"}, {3, true, 3, "3"}, {100, true, 64, "100"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        server_.clear_routes();
        std::vector<records::ManifestFile> files;
        // The server holds each answer until `expected` requests were in flight at once, so
        // a run below its limit would stall here rather than pass.
        for (int i = 0; i < 80; ++i) {
            files.push_back(serve("m/" + std::to_string(i), "content " + std::to_string(i),
                                  Route{.hold_until_in_flight = c.expected}));
        }
        server_.reset_log();
        CapturedLines out;
        auto result = run(files, {}, c.parallel, c.multithreading);
        auto lines = out.take();
        ASSERT_TRUE(result) << result.error().text();
        // The held answers make sure the peak reaches `expected`; the equality also catches a run
        // that goes beyond it. 80 files are enough for the largest case, 64.
        EXPECT_EQ(server_.max_in_flight(), c.expected);
        EXPECT_EQ(server_.request_count(), 80u);
        EXPECT_TRUE(contains(lines, ">>> [Perform Update] Concurrent downloads: " + c.printed));
        EXPECT_EQ(read_file(root() / "m/79"), "content 79");
        fs::remove_all(root() / "m");
    }
}

TEST_F(UpdateRun, FirstFailureInFinishOrderAfterAllEnded) {
    std::vector<records::ManifestFile> files;
    for (int i = 0; i < 8; ++i)
        files.push_back(serve("f" + std::to_string(i), std::string(5000, char('a' + i))));
    // f1 fails late (its 404 comes after a pause); f3 fails early on its digest.
    server_.route("/f/f1.gz", Route{.status = 404,
                                    .body = "gone",
                                    .delay_before_headers = std::chrono::milliseconds(400)});
    // Only the manifest's digest is changed: f3 transfers and unpacks without error and fails when
    // it is verified.
    files[3].hash = std::string(64, '0');
    server_.reset_log();

    CapturedLines out;
    // With two transfers at a time, f1 occupies one during its 400 ms pause while the other goes
    // on through f2 and f3. So f3, later in the list, fails first, and its error is the one
    // returned.
    auto result = run(files, {}, 2, true);
    auto lines = out.take();
    ASSERT_FALSE(result);
    const std::string expected = "API Error: Integrity Check Failed for f3: Expected " +
                                 std::string(64, '0') + ", got " + sha_hex(std::string(5000, 'd'));
    EXPECT_EQ(result.error().text(), expected);
    EXPECT_TRUE(contains(lines, "   [Download Error] " + expected));
    EXPECT_EQ(server_.request_count(), 8u);  // every file was still fetched
    for (int i : {0, 2, 4, 5, 6, 7})
        EXPECT_EQ(read_file(root() / ("f" + std::to_string(i))), std::string(5000, char('a' + i)));
    EXPECT_FALSE(fs::exists(root() / "f1"));
    EXPECT_FALSE(fs::exists(root() / "f3"));  // no unverified file at its target
    EXPECT_TRUE(leftovers().empty());

    // The error phase closes the run, after the remaining files have ended, and no "complete"
    // phase or finishing line may appear beside it.
    auto ph = events_.phases();
    EXPECT_EQ(ph.back(), "error|Error: " + expected + "|0|0");
    EXPECT_EQ(std::count(ph.begin(), ph.end(), "complete|CDN files updated!|8|8"), 0);
    for (const auto& l : lines)
        EXPECT_EQ(l.find("CDN update finished"), std::string::npos);
}

TEST_F(UpdateRun, DownloadsReportTheirBatch) {
    std::vector<records::ManifestFile> files = {serve("x/one", "1111"), serve("two", "22")};
    CapturedLines out;
    ASSERT_TRUE(run(files, {}));
    auto lines = out.take();
    // Progress is measured in compressed bytes, so the total is the sum of the gzip sizes and not
    // 4 + 2.
    const std::uint64_t compressed = files[0].compressed_size + files[1].compressed_size;
    EXPECT_TRUE(
        contains(lines, ">>> [Perform Update] Starting download of 2 files (Total compressed: " +
                            std::to_string(compressed) + " bytes)"));
    auto ph = events_.phases();
    EXPECT_EQ(ph.front(), "downloading|Starting downloads...|0|2");
    EXPECT_EQ(ph.back(), "complete|CDN files updated!|2|2");
    std::uint64_t last_files_completed = 0;
    for (const auto& e : events_.all()) {
        if (e.name != "download-progress") continue;
        EXPECT_EQ(e.number("total"), compressed);
        EXPECT_EQ(e.number("filesTotal"), 2u);
        // The highest value is kept, so the check does not depend on which progress event arrives
        // last.
        last_files_completed = std::max(last_files_completed, e.number("filesCompleted"));
    }
    EXPECT_EQ(last_files_completed, 2u);
}

TEST_F(UpdateRun, OnlyRegularFilesCountAsInstalled) {
    const fs::path outside = tmp_.path() / "outside";
    write_file(outside / "secret", "the real content");
    // With this the size, time and content behind the link all match the entry, so a check that
    // followed the link would call linked.pbo installed.
    set_mtime(outside / "secret", 1700000000);
    const auto linked = serve("linked.pbo", "the real content");  // same size and time
    const auto fifo = serve("fifo.pbo", "");
    const auto zero = serve("zero.pbo", "");
    fs::create_symlink(outside / "secret", root() / "linked.pbo");
    // Opening a pipe for reading blocks until a writer comes, and /dev/zero has no end, so a check
    // that read either could hang; the 10-second limit in check() bounds the wait.
    ASSERT_EQ(::mkfifo((root() / "fifo.pbo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", root() / "zero.pbo");
    records::Manifest m;
    m.version = "1";
    m.files = {linked, fifo, zero};

    // Both checks answer (a pipe or a device is never read) and plan all three for download.
    for (bool full : {false, true}) {
        auto plan = check(m, full);
        EXPECT_EQ(paths(plan.files),
                  (std::vector<std::string>{"linked.pbo", "fifo.pbo", "zero.pbo"}))
            << (full ? "full" : "quick");
        EXPECT_TRUE(plan.files_up_to_date.empty());
        // Unfit as they are, the three names belong to manifest entries, so they are planned as
        // downloads and not as orphans.
        EXPECT_TRUE(plan.files_to_delete.empty());
    }
    // The update puts regular files in their places; what the link pointed to is untouched.
    update(check(m));
    for (const char* name : {"linked.pbo", "fifo.pbo", "zero.pbo"}) {
        // symlink_status looks at the path itself, so a link still standing there would fail even
        // if it led to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root() / name))) << name;
    }
    EXPECT_EQ(read_file(root() / "linked.pbo"), "the real content");
    EXPECT_EQ(read_file(outside / "secret"), "the real content");
    EXPECT_EQ(paths(check(m).files_up_to_date),
              (std::vector<std::string>{"linked.pbo", "fifo.pbo", "zero.pbo"}));
}

TEST_F(UpdateRun, PathsInAnyFormNameOneFileAcrossUpdates) {
    records::Manifest m;
    m.version = "1";
    // Served under short names; only the paths change afterwards, so each URL still points to its
    // body. Both entries for d.pbo have the same content, so it does not matter which is installed
    // last.
    m.files = {serve("a", "A"), serve("b", "B"), serve("c", "C"), serve("d", "D"),
               serve("d2", "D")};
    m.files[0].path = "./addons/a.pbo";
    m.files[1].path = "addons//b.pbo";
    m.files[2].path = "addons/./c.pbo";
    m.files[3].path = "addons/d.pbo";
    m.files[4].path = "addons\\d.pbo/";  // the same file as the one before
    const std::map<std::string, std::string> expected = {
        {"addons/a.pbo", "A"}, {"addons/b.pbo", "B"}, {"addons/c.pbo", "C"}, {"addons/d.pbo", "D"}};

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("update " + std::to_string(round));
        auto plan = check(m);
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(plan.files_to_delete.empty()) << paths(plan.files_to_delete).front();
        // Round 1 plans both forms of d.pbo, hence 5. From then on each form has to find the file
        // installed under the plain path, or it would be downloaded again.
        EXPECT_EQ(plan.files_to_download.size(), round == 1 ? 5u : 0u);
        update(plan);
        std::map<std::string, std::string> found;
        for (auto& e : fs::recursive_directory_iterator(root())) {
            // Every regular file below the root is collected, so a stray copy under another
            // spelling or a temporary file left behind breaks the comparison.
            if (e.is_regular_file()) found[fs::relative(e.path(), root()).string()] = read_file(e);
        }
        EXPECT_EQ(found, expected);
    }
    auto full = check(m, true);
    EXPECT_EQ(full.files_up_to_date.size(), 5u);
    EXPECT_TRUE(full.files_to_delete.empty());
}

// Names on disk may be any bytes; what the run prints and sends is UTF-8 all the same, each
// path as the plan shows it.
TEST_F(UpdateRun, OrphansNamedInBytesThatAreNotUtf8AreDeletedOnceAndShownAsUtf8) {
    write_file(root() / "bad\xff.pbo", "1");
    // A hex escape takes in all hex digits that follow it, so the character after each one has to
    // be something else, here '/' or '.'.
    write_file(root() / "sub\xfe/x\xfd.pbo", "2");
    write_file(root() / "sub\xfe/in\xc3/y.pbo", "3");  // a cut sequence
    write_file(root() / "kept.pbo", "4");
    records::Manifest m;
    m.version = "1";
    m.files = {serve("kept.pbo", "4")};
    set_mtime(root() / "kept.pbo", 1700000000);

    auto plan = check(m);
    auto shown = paths(plan.files_to_delete);
    std::sort(shown.begin(), shown.end());
    // Each of the invalid bytes written above shows as one U+FFFD, in folder names as well as in
    // file names.
    EXPECT_EQ(shown, (std::vector<std::string>{"bad\uFFFD.pbo", "sub\uFFFD/in\uFFFD/y.pbo",
                                               "sub\uFFFD/x\uFFFD.pbo"}));

    std::vector<std::string> payloads;
    std::mutex payloads_mutex;
    // Collects the payloads as raw text, since their bytes are under test. The lock covers calls
    // of the sink from the runtime's threads.
    services::EventSink raw_events = [&](std::string_view, std::string payload) {
        std::lock_guard lock(payloads_mutex);
        payloads.push_back(std::move(payload));
    };
    CapturedLines out;
    auto done = test_fixtures::block_on(
        rt_, services::downloader::run_update(
                 RunContext{{}, raw_events}, root().string(), plan.files_to_download,
                 services::downloader::file_status_paths(plan.files_to_delete), 8, true));
    auto lines = out.take();
    ASSERT_TRUE(done) << done.error().text();
    for (const auto& line : lines)
        EXPECT_TRUE(text::is_valid_utf8(line)) << line;
    std::lock_guard lock(payloads_mutex);
    EXPECT_FALSE(payloads.empty());
    for (const auto& payload : payloads)
        EXPECT_TRUE(text::is_valid_utf8(payload)) << payload;
    const std::string r = root().string();
    for (const std::string& folder : {r + "/sub\uFFFD/in\uFFFD", r + "/sub\uFFFD"})
        EXPECT_TRUE(contains(lines, "   [Cleanup] Removing empty directory: " + folder)) << folder;

    EXPECT_FALSE(fs::exists(root() / "bad\xff.pbo"));
    EXPECT_FALSE(fs::exists(root() / "sub\xfe"));  // emptied, so removed
    EXPECT_TRUE(fs::exists(root() / "kept.pbo"));
    EXPECT_TRUE(check(m).files_to_delete.empty());
}

// A '\\' in a name reads as a separator and a folder whose name is not UTF-8 reads lossy, so
// the plan's text names no file (or another one): the update still removes what the check
// listed, and the next check lists nothing.
TEST_F(UpdateRun, OrphansListedByATextThatNamesNoFileAreDeletedOnce) {
    // On POSIX a backslash is an ordinary character in a name, so this is one file directly in
    // addons, shown with the same text as the real addons/back/slash.pbo.
    write_file(root() / "addons/back\\slash.pbo", "1");
    write_file(root() / "addons/back/slash.pbo", "2");  // a real file shown the same
    write_file(root() / "addons/caf\xe9/inside.pbo", "3");
    write_file(root() / "addons/caf\xe9/x\\y/deep.pbo", "4");
    // One file directly in the root. Its text a/../b.pbo would name another place if it were
    // resolved, so that text alone does not lead back to the file.
    write_file(root() / "a\\..\\b.pbo", "5");  // reads as a path that leaves the folder
    write_file(root() / "kept.pbo", "6");
    records::Manifest m;
    m.version = "1";
    m.files = {serve("kept.pbo", "6")};
    set_mtime(root() / "kept.pbo", 1700000000);

    auto plan = check(m);
    auto shown = paths(plan.files_to_delete);
    std::sort(shown.begin(), shown.end());
    // The text that two files share appears twice, once for each, and both files must go.
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "a/../b.pbo", "addons/back/slash.pbo", "addons/back/slash.pbo",
                         "addons/caf\uFFFD/inside.pbo", "addons/caf\uFFFD/x/y/deep.pbo"}));
    update(plan);
    EXPECT_FALSE(fs::exists(root() / "addons"));  // every file gone, the folders emptied
    EXPECT_FALSE(fs::exists(root() / "a\\..\\b.pbo"));
    EXPECT_TRUE(fs::exists(root() / "kept.pbo"));
    EXPECT_TRUE(check(m).files_to_delete.empty());
}

TEST_F(UpdateRun, AStalledServerEndsTheRunWithItsNetworkError) {
    services::cdn::HttpClientOptions quick;
    // Keeps the test short: a held connection is given up after about a second without data.
    quick.stall_timeout = std::chrono::seconds(1);
    test_fixtures::RawServer mute("", test_fixtures::RawServer::After::Hold);
    // Promises 5000 bytes, sends two and keeps the connection open, so the stall comes in the
    // middle of the body rather than before the headers.
    test_fixtures::RawServer stops("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n\x1f\x8b",
                                   test_fixtures::RawServer::After::Hold);
    auto good = serve("good.pbo", "fine");
    auto silent = serve("silent.pbo", "never sent");
    // Only the URL is changed, so the entry keeps a valid size and digest and the failure can come
    // from the transfer alone.
    silent.url = mute.url("/silent.pbo.gz");
    auto cut = serve("cut.pbo", "never sent in full");
    cut.url = stops.url("/cut.pbo.gz");

    CapturedLines out;
    auto first = run({good, silent}, {}, 8, true, quick);
    // A run of its own, because a run returns only its first failure.
    auto second = run({cut}, {}, 8, true, quick);
    out.take();
    ASSERT_FALSE(first);
    // A stall before any response header is a network error; one after the headers, as in the
    // second run, is a stream error.
    EXPECT_EQ(first.error().text(),
              "API Error: Network error for silent.pbo: error sending "
              "request for url (" +
                  silent.url + ")");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(),
              "API Error: Stream error for cut.pbo: request or response "
              "body error for url (" +
                  cut.url + ")");
    EXPECT_EQ(read_file(root() / "good.pbo"), "fine");
    EXPECT_FALSE(fs::exists(root() / "silent.pbo"));
    EXPECT_FALSE(fs::exists(root() / "cut.pbo"));
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace

// The update check and the full verification against a loopback distribution server and
// real files.
#include <gtest/gtest.h>

#include <algorithm>

#include "downloader/engine_fixture.h"
#include "fixtures/block_on.h"
#include "fixtures/loopback_server.h"
#include "services/downloader/sha256.h"
#include "services/downloader/update_check.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::engine_testing;
using services::downloader::CheckContext;
using test_fixtures::LoopbackServer;
using test_fixtures::Route;

namespace {

std::string sha_hex(const std::string& data) {
    return services::downloader::sha256_hex(data);
}

// The lambda takes unsigned char because std::toupper is undefined for negative values other than
// EOF, which a plain char can hold. The tests use it to spell a correct digest in capitals.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Seconds since the epoch, the default for both the manifest's time and the time set on disk, so a
// case that wants the two to differ passes its own, such as stamp + 5.
constexpr std::int64_t stamp = 1700000000;

class UpdateCheck : public ::testing::Test {
  protected:
    fs::path root() const { return tmp_.path() / "@Zellwyn"; }

    // A manifest entry for `content`, served nowhere (the check never downloads).
    records::ManifestFile entry(const std::string& path, const std::string& content,
                                std::optional<std::int64_t> modified_at = stamp) {
        // The unpacked and the compressed size are both the content's length, so the sizes
        // expected in a plan can be worked out from the strings alone. A nullopt `modified_at`
        // gives an entry without a time.
        return {
            path,       content.size(), content.size(), sha_hex(content), "http://unused/" + path,
            modified_at};
    }

    void publish(const records::Manifest& m) {
        server_.route("/zellwyn/manifest.json", Route{.body = records::manifest_to_json_bytes(m)});
    }

    // Each check gets a fresh context, but the sink writes to the one `events_`, so the phases of
    // successive runs pile up there until a test clears it.
    CheckContext context() { return {{server_.base_url(), ""}, events_.sink()}; }

    Result<records::UpdatePlan> check() {
        return test_fixtures::block_on(
            rt_, services::downloader::check_update_plan(context(), root().string()));
    }
    Result<records::UpdatePlan> verify() {
        return test_fixtures::block_on(
            rt_, services::downloader::verify_install_full(context(), root().string()));
    }

    static std::vector<std::string> paths(const std::vector<records::FileStatus>& list) {
        std::vector<std::string> out;
        for (const auto& s : list)
            out.push_back(s.path);
        return out;
    }

    // Members are destroyed in reverse order, so the runtime goes first, while the folder, the
    // server and the event log its tasks use still exist. `rt_` has to stay last.
    TempDir tmp_;
    LoopbackServer server_;
    EventLog events_;
    runtime::Runtime rt_{runtime::RuntimeOptions{2, 8}};
};

TEST_F(UpdateCheck, PerFileDecisionsOfBothChecks) {
    records::Manifest m;
    m.version = "2.1";
    m.description = "Notes";
    // A null `on_disk` leaves the file missing, and a nullopt `disk_time` keeps the time of
    // writing. The order of the calls below is the manifest's order, which the plan's lists are
    // expected to follow.
    auto add = [&](records::ManifestFile f, const std::string* on_disk,
                   std::optional<std::int64_t> disk_time = stamp) {
        if (on_disk) {
            write_file(root() / f.path, *on_disk);
            if (disk_time) set_mtime(root() / f.path, *disk_time);
        }
        m.files.push_back(std::move(f));
    };
    // `good` and `bad` are both 12 characters long, so the size cannot tell them apart and only
    // the time or the digest can decide; `shorter` has 5.
    const std::string good = "good content", bad = "evil content", shorter = "short";
    add(entry("same_time_bad_content", good), &bad);      // quick: ok, full: download
    add(entry("hash_ok", good), &good, stamp + 5);        // time differs, hash decides
    add(entry("no_time", good, std::nullopt), &good);     // always hashed: ok
    add(entry("no_time_bad", good, std::nullopt), &bad);  // always hashed: download
    add(entry("before_1970", good, -100), &bad, -100);    // never the quick path
    add(entry("other_size", good), &shorter);             // size differs
    add(entry("missing", good), nullptr);
    // The content is right and the time is 5 seconds off, so the digest decides. It is compared as
    // text: capitals in the manifest do not match the lowercase digest computed from disk, so the
    // entry is expected among the downloads.
    auto up = entry("upper_hash", good);
    up.hash = upper(up.hash);
    add(up, &good, stamp + 5);
    add(entry("dup", good), nullptr);
    add(entry("dup", good), nullptr);
    // Unsafe paths never reach the disk: a matching file where they would lead stays unseen.
    write_file(tmp_.path() / "escape", good);
    // Content and time match the "../escape" entry, so following that path out of the root would
    // make the quick check report it as up to date.
    set_mtime(tmp_.path() / "escape", stamp);
    add(entry("../escape", good), nullptr);
    add(entry("/abs", good), nullptr);
    add(entry("C:x", good), nullptr);
    add(entry("\\lead", good), nullptr);
    publish(m);

    CapturedLines out;
    auto plan = check();
    auto lines = out.take();
    ASSERT_TRUE(plan) << plan.error().text();
    // Eleven of the 14 entries, in manifest order; the duplicate keeps both of its rows.
    const std::vector<std::string> quick_down = {
        "no_time_bad", "before_1970", "other_size", "missing", "upper_hash", "dup",
        "dup",         "../escape",   "/abs",       "C:x",     "\\lead"};
    std::vector<std::string> got_down;
    for (const auto& f : plan->files_to_download)
        got_down.push_back(f.path);
    EXPECT_EQ(got_down, quick_down);
    EXPECT_EQ(paths(plan->files), quick_down);
    EXPECT_EQ(paths(plan->files_up_to_date),
              (std::vector<std::string>{"same_time_bad_content", "hash_ok", "no_time"}));
    // Eleven entries of 12 bytes give 132. The 5-byte file at other_size counts with its manifest
    // size, not with what is on disk.
    EXPECT_EQ(plan->total_size, quick_down.size() * good.size());
    EXPECT_EQ(plan->version, "2.1");
    EXPECT_EQ(plan->description, "Notes");
    EXPECT_TRUE(plan->files_to_delete.empty());
    // Download 4 is upper_hash, which is manifest entry 7, since entries 0 to 2 are up to date.
    // Its hash must come back in capitals, as published.
    EXPECT_EQ(plan->files_to_download[4], m.files[7]);  // whole entries, unchanged
    for (const auto& s : plan->files) {
        EXPECT_EQ(s.status, "download");
        EXPECT_EQ(s.size, good.size());
    }
    EXPECT_TRUE(contains(lines, "   [Need Download] dup"));
    EXPECT_TRUE(
        contains(lines, ">>> [Update Check] Complete. Download: 11, Delete: 0, Up-to-date: 3"));

    CapturedLines out2;
    auto full = verify();
    auto vlines = out2.take();
    ASSERT_TRUE(full) << full.error().text();
    // The full check does not accept a matching size and time as proof, so same_time_bad_content
    // moves to the downloads: 3 up to date and 11 to fetch become 2 and 12. As the manifest's
    // first entry it also heads the list.
    EXPECT_EQ(paths(full->files_up_to_date), (std::vector<std::string>{"hash_ok", "no_time"}));
    EXPECT_EQ(full->files_to_download.front().path, "same_time_bad_content");
    EXPECT_TRUE(contains(vlines, "   [Verify] Hash mismatch: same_time_bad_content (expected " +
                                     sha_hex(good) + ", got " + sha_hex(bad) + ")"));
    EXPECT_TRUE(contains(vlines, "   [Verify] Hash mismatch: upper_hash (expected " +
                                     upper(sha_hex(good)) + ", got " + sha_hex(good) + ")"));
    EXPECT_TRUE(contains(vlines, "   [Verify] Needs re-download: missing"));
    // A missing file or one of the wrong size needs no comparison of digests, so neither may
    // produce a mismatch line.
    for (const auto& l : vlines) {
        EXPECT_EQ(l.find("Hash mismatch: missing"), std::string::npos);
        EXPECT_EQ(l.find("Hash mismatch: other_size"), std::string::npos);
    }
    EXPECT_TRUE(
        contains(vlines, ">>> [Verify] Complete. Corrupted/missing: 12, Orphaned: 0, OK: 2"));
}

TEST_F(UpdateCheck, WhatTheWalkSawAgreesWithALookUpByPath) {
    // The checks take each file's metadata from the orphan walk, which never passes a link;
    // where the walk cannot tell (a folder reached through a link, entries sharing a path)
    // the file is looked up by its path, so every decision stays what a look-up gives.
    const std::string good = "good content";
    const fs::path outside = tmp_.path() / "outside";
    write_file(outside / "b.pbo", good);
    set_mtime(outside / "b.pbo", stamp);
    fs::create_directories(root());
    fs::create_directory_symlink(outside, root() / "linked");
    struct Case {
        std::string entry;    // the manifest path
        std::string on_disk;  // a matching file written there ("" none)
        bool ok;              // both checks
    };
    // `./real//c.pbo` loses its dot and empty parts and finds real/c.pbo, and `win\\e.pbo` reads
    // as win/e.pbo. The file whose name really holds a backslash does not satisfy its row, because
    // that entry is looked up as win/f.pbo, which does not exist.
    const Case cases[] = {
        {"real/a.pbo", "real/a.pbo", true},
        {"linked/b.pbo", "", true},  // through a link to a folder, as the look-up finds it
        {"./real//c.pbo", "real/c.pbo", true},
        {"real/d.pbo", "real/d.pbo", true},
        {"real/./d.pbo", "", true},  // the same file as the entry before
        {"win\\e.pbo", "win/e.pbo", true},
        {"win\\f.pbo", "win\\f.pbo", false},  // a '\\' in a name is no separator
        {"real/missing.pbo", "", false},
        {"nofolder/x.pbo", "", false},
        {"real/link.pbo", "", false},
        {"real/folder.pbo", "", false},
    };
    records::Manifest m;
    m.version = "1";
    for (const auto& c : cases) {
        if (!c.on_disk.empty()) {
            write_file(root() / c.on_disk, good);
            set_mtime(root() / c.on_disk, stamp);
        }
        m.files.push_back(entry(c.entry, good));
    }
    // Made after the loop, which has created the folder `real`. The link's target matches in size,
    // time and digest, so its row fails only because the path itself is a link; real/folder.pbo
    // exists too but is no file.
    fs::create_symlink(root() / "real/a.pbo", root() / "real/link.pbo");
    fs::create_directories(root() / "real/folder.pbo");
    publish(m);

    std::vector<std::string> want_ok;
    for (const auto& c : cases) {
        if (c.ok) want_ok.push_back(c.entry);
    }
    // Both checks must agree here because each matching file has the right content as well as the
    // right time.
    for (bool quick : {true, false}) {
        auto plan = [&] {
            CapturedLines out;
            return quick ? check() : verify();
        }();
        ASSERT_TRUE(plan) << plan.error().text();
        EXPECT_EQ(paths(plan->files_up_to_date), want_ok) << quick;
        // The file named "win\\f.pbo" reads as the entry's path, so it is no orphan either.
        EXPECT_TRUE(plan->files_to_delete.empty()) << quick;
    }
}

TEST_F(UpdateCheck, PhasesAndProgressEvents) {
    records::Manifest m;
    m.version = "1";
    for (int i = 0; i < 120; ++i)
        m.files.push_back(entry("f" + std::to_string(i), "x"));
    publish(m);
    ASSERT_TRUE(check());
    auto ph = events_.phases();
    ASSERT_GE(ph.size(), 3u);
    EXPECT_EQ(ph.front(), "checking|Fetching manifest...|0|0");
    EXPECT_EQ(ph[1], "verifying|Verifying local files...|0|120");
    EXPECT_EQ(ph.back(), "idle|Ready|0|0");
    std::vector<std::string> per_file(ph.begin() + 2, ph.end() - 1);
    // Sorted so that the test does not rely on the order in which per-file events arrive; as text,
    // 100 and 120 come before 50. The quick check reports in steps of 50 and at the last file.
    std::sort(per_file.begin(), per_file.end());
    EXPECT_EQ(per_file, (std::vector<std::string>{"verifying|Checking file 100/120...|100|120",
                                                  "verifying|Checking file 120/120...|120|120",
                                                  "verifying|Checking file 50/120...|50|120"}));

    // The full check reports in steps of 10 and at the last file, so 25 files give 10, 20 and 25.
    m.files.resize(25);
    publish(m);
    events_.clear();
    ASSERT_TRUE(verify());
    ph = events_.phases();
    EXPECT_EQ(ph[1], "verifying|Verifying file integrity...|0|25");
    EXPECT_EQ(ph.back(), "idle|Verification complete|0|0");
    per_file.assign(ph.begin() + 2, ph.end() - 1);
    std::sort(per_file.begin(), per_file.end());
    EXPECT_EQ(per_file, (std::vector<std::string>{"verifying|Verifying 10/25...|10|25",
                                                  "verifying|Verifying 20/25...|20|25",
                                                  "verifying|Verifying 25/25...|25|25"}));

    // No files: the "verifying" event carries 0 and no per-file event follows.
    m.files.clear();
    publish(m);
    events_.clear();
    ASSERT_TRUE(check());
    EXPECT_EQ(events_.phases(), (std::vector<std::string>{"checking|Fetching manifest...|0|0",
                                                          "verifying|Verifying local files...|0|0",
                                                          "idle|Ready|0|0"}));
}

TEST_F(UpdateCheck, FetchFailuresEndWithoutIdle) {
    CapturedLines out;
    server_.route("/zellwyn/manifest.json", Route{.status = 404, .body = "nope"});
    auto r = check();
    auto lines = out.take();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "API Error: Remote manifest not found (Status: 404 Not Found)");
    EXPECT_TRUE(
        contains(lines, ">>> [Update Check] Failed to fetch manifest. Status: 404 Not Found"));
    EXPECT_TRUE(contains(lines, ">>> [Update Check] Fetching manifest from: " + server_.base_url() +
                                    "/zellwyn/manifest.json"));
    // The only event is the one sent before the fetch: a failed check returns its error and sends
    // no closing phase.
    EXPECT_EQ(events_.phases(), (std::vector<std::string>{"checking|Fetching manifest...|0|0"}));

    CapturedLines out2;
    auto v = verify();
    auto vlines = out2.take();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "API Error: Remote manifest not found (Status: 404 Not Found)");
    // The whole output is compared: the full check announces itself but, unlike the quick one,
    // prints no line about the failed fetch.
    EXPECT_EQ(vlines, (std::vector<std::string>{
                          ">>> [Verify] Starting full verification for path: " + root().string()}));

    // Valid JSON that lacks the manifest's other fields is reported as a decoding error rather
    // than read as a manifest without files.
    server_.route("/zellwyn/manifest.json", Route{.body = R"({"version":"1"})"});
    r = check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "API Error: JSON Parse Error: error decoding response body");

    // The test counts on nothing listening on this loopback port, so that the connection fails.
    // Only the start of the message is compared.
    CheckContext dead{{"http://127.0.0.1:9", ""}, events_.sink()};
    r = test_fixtures::block_on(rt_,
                                services::downloader::check_update_plan(dead, root().string()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("API Error: Connect failed: error sending request", 0), 0u)
        << r.error().text();
    EXPECT_FALSE(fs::exists(root()));  // nothing created before the manifest arrived
}

TEST_F(UpdateCheck, CreatesTheRootAndReadsWorkshopState) {
    records::Manifest m;
    m.version = "1";
    m.description = std::nullopt;
    m.files = {entry("a", "x")};
    m.workshop_mods = {{"10", "Ten", "", "", 100, ""}, {"20", "Twenty", "", "", 200, ""}};
    publish(m);
    CapturedLines out;
    auto plan = check();
    auto lines = out.take();
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_TRUE(fs::is_directory(root()));
    EXPECT_TRUE(contains(
        lines, ">>> [Update Check] Game directory does not exist, creating: " + root().string()));
    EXPECT_EQ(plan->description, "No patch notes available.");
    EXPECT_EQ(plan->workshop_mods, (std::vector<records::WorkshopModInfo>{
                                       {"10", "Ten", 100, false}, {"20", "Twenty", 200, false}}));

    // Item 10 tracked with both files present, item 20 with one missing.
    write_file(root() / ".workshop_tracking.json",
               R"({"mods":{"10":{"name":"Ten","files":["addons/t1.pbo","addons/t2.pbo"]},)"
               R"("20":{"name":"Twenty","files":["addons/w1.pbo","addons/w2.pbo"]}}})");
    // w2.pbo is left out: item 20 has one of its two tracked files, which is not enough to count
    // as subscribed. None of the three is in the manifest, so without the tracking they would be
    // orphans.
    for (const char* f : {"addons/t1.pbo", "addons/t2.pbo", "addons/w1.pbo"})
        write_file(root() / f, "p");
    m.description = "";
    publish(m);
    CapturedLines out2;
    plan = check();
    lines = out2.take();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->description, "");
    EXPECT_TRUE(plan->workshop_mods[0].subscribed);
    EXPECT_FALSE(plan->workshop_mods[1].subscribed);
    EXPECT_TRUE(contains(lines, "   [Workshop] Already installed (tracked): Ten (ID: 10)"));
    for (const auto& l : lines)
        EXPECT_EQ(l.find("Already installed (tracked): Twenty"), std::string::npos);
    // Tracked files of listed items are spared; item 20's w1 is tracked and listed too.
    EXPECT_TRUE(plan->files_to_delete.empty());

    CapturedLines out3;
    auto full = verify();
    auto vlines = out3.take();
    ASSERT_TRUE(full);
    // The full check works out the same workshop state but does not print the "Already installed"
    // lines.
    EXPECT_EQ(full->workshop_mods, plan->workshop_mods);
    for (const auto& l : vlines)
        EXPECT_EQ(l.find("Already installed"), std::string::npos);
}

}  // namespace

// The update engine through zl-ipc: a pack built by the pack builder, served by the loopback
// server, and the simulated Steam for the Workshop phase.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "e2e/ipc_process.h"
#include "fixtures/files.h"
#include "fixtures/loopback_server.h"
#include "records/manifest.h"
#include "records/settings.h"
#include "services/downloader/sha256.h"
#include "tools/zl-pack/pack_builder.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_support;
using test_fixtures::LoopbackServer;
using test_fixtures::Route;
namespace fs = std::filesystem;
using test_fixtures::read_file;
using test_fixtures::TempDir;
using test_fixtures::write_file;

namespace {

// The same seed gives the same text on every run. Sixteen letters, a to p, carry four bits each,
// so compression can at best about halve the text: 300000 letters still make a transfer of roughly
// 150000 bytes.
std::string random_text(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>('a' + rng() % 16);
    return s;
}

// Every file of a built pack as a route of the server, under its path in the pack.
void serve_folder(LoopbackServer& server, const fs::path& out, Route proto = {}) {
    for (auto& e : fs::recursive_directory_iterator(out)) {
        if (!e.is_regular_file()) continue;
        Route r = proto;
        r.body = read_file(e.path());
        // A JSON file keeps nothing of `proto` but gets its own content type, so a status or a
        // hold meant for the packed files does not reach the manifest.
        if (e.path().extension() == ".json") {
            r = Route{.body = r.body, .content_type = "application/json"};
        }
        // The file out/zellwyn/manifest.json is served as "/zellwyn/manifest.json". Serving the
        // folder again sets every route anew, which a test can use to undo an answer it replaced.
        server.route("/" + fs::relative(e.path(), out).generic_string(), r);
    }
}

// The result refers into `answer`, which at the call sites is a temporary that ends with the
// statement, so callers copy it into a json::Value of their own. The null value is static so that
// a reference to it stays valid after the return.
const json::Value& value_of(const json::Value& answer) {
    EXPECT_EQ(*answer.find("ok"), json::Value(true)) << json::to_compact(answer);
    static const json::Value none;
    const json::Value* v = answer.find("value");
    return v ? *v : none;
}

// Reports an answer that succeeded, but lets the test go on. An error that is absent or not a
// string becomes an empty text, which then fails the caller's comparison.
std::string error_of(const json::Value& answer) {
    EXPECT_EQ(*answer.find("ok"), json::Value(false)) << json::to_compact(answer);
    const json::Value* e = answer.find("error");
    return e && e->is_string() ? e->as_string() : "";
}

// Keeps the order of the list, so a caller that compares with a fixed list must sort first when
// the order is not part of what it checks.
std::vector<std::string> texts(const json::Value& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& v : list.as_array())
        out.push_back(v.find(key)->as_string());
    return out;
}

std::string json_text(std::string_view s) {
    return json::to_compact(json::Value(s));
}

// The arguments of perform_full_update made from a plan, as the page makes them.
std::string full_update_args(const fs::path& install, const json::Value& plan) {
    // Deletions are reduced to bare paths. Every mod's id is sent, but just the unsubscribed mods
    // are sent whole: item 4242 goes into both lists before it is subscribed, and afterwards into
    // allWorkshopModIds alone.
    json::Value::Array to_delete, missing, ids;
    for (const auto& s : plan.find("files_to_delete")->as_array())
        to_delete.push_back(*s.find("path"));
    for (const auto& m : plan.find("workshop_mods")->as_array()) {
        ids.push_back(*m.find("id"));
        if (!m.find("subscribed")->as_bool()) missing.push_back(m);
    }
    json::Value::Object args;
    args.emplace("installPath", json::Value(install.string()));
    args.emplace("files", *plan.find("files_to_download"));
    args.emplace("filesToDelete", json::Value(std::move(to_delete)));
    args.emplace("workshopMods", json::Value(std::move(missing)));
    args.emplace("allWorkshopModIds", json::Value(std::move(ids)));
    return json::to_compact(json::Value(std::move(args)));
}

// Looks at the messages that call() passed over, so it sees the events that came before an answer
// already read. They pile up over the life of the process; clear other_lines() first to get the
// phases of one command. Each becomes phase, message, current and total, as in
// "downloading|Starting downloads...|0|4".
std::vector<std::string> sync_phases(IpcProcess& p) {
    std::vector<std::string> out;
    for (const auto& line : p.other_lines()) {
        auto v = json::parse_value(line);
        if (!v || !v->find("event") || v->find("event")->as_string() != "sync-phase") continue;
        const json::Value& pl = *v->find("payload");
        out.push_back(pl.find("phase")->as_string() + "|" + pl.find("message")->as_string() + "|" +
                      std::to_string(pl.find("current")->as_number().u) + "|" +
                      std::to_string(pl.find("total")->as_number().u));
    }
    return out;
}

// Compares whole lines, and knows just the plain lines met while reading messages so far.
bool has_line(IpcProcess& p, const std::string& line) {
    const auto& lines = p.plain_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test gets its own temporary folder and server. Files go from src() through the pack builder
// to out(), from there to the server's routes, and through zl-ipc into mods(). The tests hold
// their processes as local variables, so these are gone before the server and the folder are.
class UpdateE2E : public ::testing::Test {
  protected:
    fs::path src() const { return tmp_.path() / "src"; }
    fs::path out() const { return tmp_.path() / "out"; }
    fs::path steam() const { return tmp_.path() / "steam"; }
    fs::path install() const { return tmp_.path() / "install"; }
    fs::path mods() const { return install() / "@Zellwyn"; }

    records::Manifest build(std::vector<records::WorkshopItemPreview> items = {}) {
        tools::PackOptions o;
        o.base_url = server_.base_url();
        o.version = "3.0.1";
        o.workshop_mods = std::move(items);
        // Write the source files before calling this. The server's address goes into the pack, so
        // the URLs in the manifest lead back to the loopback server.
        auto m = tools::build_pack(src().string(), out().string(), o);
        serve_folder(server_, out());
        return m;
    }

    // Processes started with different `config` names share the server and the simulated Steam but
    // not their settings. HOME also points into the temporary folder, which keeps the user's own
    // home out of the test.
    IpcProcess start(const std::string& config = "config") {
        return IpcProcess(
            {"--dist-base", server_.base_url(), "--steam-sim", steam().string()},
            {{"XDG_CONFIG_HOME", (tmp_.path() / config).string()}, {"HOME", tmp_.path().string()}});
    }

    std::string install_arg(const fs::path& p) const {
        return "{\"installPath\":" + json_text(p.string()) + "}";
    }

    // Every manifest file is at its place with its content.
    void expect_matches(const records::Manifest& m) {
        // Paths in the manifest are relative to mods(), not to install(). Files that are on disk
        // but not in the manifest go unnoticed here; tests that care list the folder themselves. A
        // file that cannot be hashed ends this helper, not the test that called it.
        for (const auto& f : m.files) {
            auto hash = services::downloader::sha256_file_hex((mods() / f.path).string());
            ASSERT_TRUE(hash) << f.path;
            EXPECT_EQ(*hash, f.hash) << f.path;
        }
    }

    // Whether the server has seen a request for `path` within 30 s.
    bool request_arrives(const std::string& path) {
        // Searches the server's whole log, so an earlier request for the same path counts at once;
        // a test that repeats a request must call reset_log() first. The last look after the loop
        // still catches a request that came in during the final sleep.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto arrived = [&] {
            for (const auto& r : server_.requests()) {
                if (r.path == path) return true;
            }
            return false;
        };
        while (!arrived() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return arrived();
    }

    TempDir tmp_;
    LoopbackServer server_;
};

TEST_F(UpdateE2E, FullRoadFromPlanToUpToDate) {
    write_file(src() / "addons/big.pbo", random_text(300000, 1));
    write_file(src() / "addons/small.pbo", "small");
    write_file(src() / "data/deep/readme.txt", "read me");
    // An empty file has to survive packing, planning, transfer and hashing like the others.
    write_file(src() / "empty.bin", "");
    auto manifest = build({{"4242", "Map Pack", "", "1 KB", 1000, ""}});

    // Steam has item 4242 unsubscribed; it subscribes, downloads in two steps, installs.
    write_file(steam() / "items/4242.json",
               R"({"subscribe":{"result":1},"download":{"steps":[[5,10],[10,10]]},)"
               R"("install":{"folder":"content/4242"}})");
    write_file(steam() / "content/4242/addons/map.pbo", "map archive");
    write_file(steam() / "content/4242/addons/map.pbo.bisign", "sig");

    auto p = start();

    // An empty folder: every file planned, nothing to delete, the folder created.
    const fs::path fresh = tmp_.path() / "fresh";
    json::Value empty_plan = value_of(p.call("check_for_updates", install_arg(fresh)));
    EXPECT_TRUE(fs::is_directory(fresh / "@Zellwyn"));
    EXPECT_EQ(empty_plan.find("files_to_download")->as_array().size(), manifest.files.size());
    EXPECT_TRUE(empty_plan.find("files_to_delete")->as_array().empty());
    // The sizes count before compression: 300000 for big.pbo, 5 for "small", 7 for "read me" and 0
    // for empty.bin, 300012 together.
    EXPECT_EQ(empty_plan.find("total_size")->as_number().u, 300000u + 5 + 7 + 0);

    // The real folder also holds orphans, a log, and a Workshop mod the pack dropped.
    write_file(mods() / "old/stale/gone.txt", "stale");
    // The tracking file written below lists this file under item 999, which the pack does not
    // name, so it is planned for deletion. "Map Pack", item 4242, is the one mod the pack wants.
    write_file(mods() / "addons/old_ws.pbo", "old ws");
    write_file(mods() / "launcher.log", "log");
    write_file(mods() / ".workshop_tracking.json",
               R"({"mods":{"999":{"name":"Dropped","files":["addons/old_ws.pbo"]}}})");
    // Empty before the update and not emptied by it, so it must stay, while old/stale loses its
    // one file to the deletions and has to go with its parent.
    fs::create_directories(mods() / "was_empty");

    json::Value plan = value_of(p.call("check_for_updates", install_arg(install())));
    EXPECT_EQ(plan.find("version")->as_string(), "3.0.1");
    EXPECT_EQ(texts(*plan.find("files"), "path"),
              (std::vector<std::string>{"addons/big.pbo", "addons/small.pbo",
                                        "data/deep/readme.txt", "empty.bin"}));
    // Sorted because the order in which the folder is walked is not part of the check.
    // launcher.log and the tracking file lie in the same folder and must not appear in the list.
    auto orphans = texts(*plan.find("files_to_delete"), "path");
    std::sort(orphans.begin(), orphans.end());
    EXPECT_EQ(orphans, (std::vector<std::string>{"addons/old_ws.pbo", "old/stale/gone.txt"}));
    ASSERT_EQ(plan.find("workshop_mods")->as_array().size(), 1u);
    EXPECT_FALSE(plan.find("workshop_mods")->as_array()[0].find("subscribed")->as_bool());

    // From here on the lists hold what the full update prints and sends, without the lines of the
    // two checks before it.
    p.other_lines().clear();
    p.plain_lines().clear();
    json::Value done =
        p.call("perform_full_update", full_update_args(install(), plan), std::chrono::seconds(60));
    EXPECT_TRUE(value_of(done).is_null());

    expect_matches(manifest);
    EXPECT_FALSE(fs::exists(mods() / "old"));  // emptied folders removed bottom-up
    EXPECT_TRUE(fs::is_directory(mods() / "was_empty"));
    EXPECT_FALSE(fs::exists(mods() / "addons/old_ws.pbo"));
    EXPECT_TRUE(fs::exists(mods() / "launcher.log"));
    // The Workshop archive is not in the manifest, so expect_matches() does not cover it. It comes
    // from the simulated Steam's content folder and lands beside the pack's own addons.
    EXPECT_EQ(read_file(mods() / "addons/map.pbo"), "map archive");
    const std::string tracking = read_file(mods() / ".workshop_tracking.json");
    // Item 4242 is now tracked and 999 is forgotten. The quotes belong to the search, so a longer
    // number that contains these digits does not match.
    EXPECT_NE(tracking.find("\"4242\""), std::string::npos);
    EXPECT_EQ(tracking.find("\"999\""), std::string::npos);

    // All four files were planned, two orphans are deleted, and the one mod counts twice: as
    // unsubscribed and among all the ids.
    EXPECT_TRUE(has_line(p, ">>> [CMD perform_full_update] install_path=" + mods().string() +
                                ", files=4, files_to_delete=2, workshop_mods=1, all_ws_ids=1"));
    auto phases = sync_phases(p);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), "complete|Update complete!|0|0");
    // Gives the place of a phase, or the length of the list when it is absent. Each text on the
    // right of a comparison below stands on the left of the next one, and the last has to come
    // before the final event, so an absent phase fails the chain too.
    auto at = [&](const std::string& s) {
        return std::find(phases.begin(), phases.end(), s) - phases.begin();
    };
    EXPECT_LT(at("downloading|Starting downloads...|0|4"), at("complete|CDN files updated!|4|4"));
    EXPECT_LT(at("complete|CDN files updated!|4|4"),
              at("workshop|Processing 1 workshop mods...|0|1"));
    EXPECT_LT(at("workshop|Processing 1 workshop mods...|0|1"),
              static_cast<long>(phases.size()) - 1);

    // Right after: nothing planned, and the check hashes nothing. Every file is changed in
    // place with its size and time kept, so a check that read any of them would plan it.
    for (const auto& f : manifest.files) {
        // An empty file has no byte to change without changing its size.
        if (f.size == 0) continue;
        const fs::path path = mods() / f.path;
        std::string text = read_file(path);
        // "small" becomes "xmall": same length, other hash. The y is for a text that already
        // begins with x.
        text[0] = text[0] == 'x' ? 'y' : 'x';
        write_file(path, text);
        // Writing the file moved its modification time. The second entry puts back the manifest's
        // time in whole seconds, and UTIME_OMIT leaves the access time as it is.
        timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*f.modified_at), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    json::Value again = value_of(p.call("check_for_updates", install_arg(install())));
    EXPECT_TRUE(again.find("files_to_download")->as_array().empty());
    EXPECT_TRUE(again.find("files_to_delete")->as_array().empty());
    EXPECT_EQ(again.find("files_up_to_date")->as_array().size(), 4u);
    // The update subscribed the item, so the plan still lists the mod but no longer as one to
    // fetch.
    EXPECT_TRUE(again.find("workshop_mods")->as_array()[0].find("subscribed")->as_bool());

    // The full verification finds every changed byte.
    json::Value verified = value_of(p.call("verify_installed_files", install_arg(install())));
    // empty.bin was left alone above, so it is the one file that still matches by its hash.
    EXPECT_EQ(
        texts(*verified.find("files_to_download"), "path"),
        (std::vector<std::string>{"addons/big.pbo", "addons/small.pbo", "data/deep/readme.txt"}));
    EXPECT_EQ(texts(*verified.find("files_up_to_date"), "path"),
              (std::vector<std::string>{"empty.bin"}));
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(UpdateE2E, TransfersInFlightFollowTheSettings) {
    // Thirty files are more than the highest count expected below, so the limit and not a shortage
    // of files decides how many transfers run at once. The seed differs per file, which gives each
    // its own content.
    for (int i = 0; i < 30; ++i)
        write_file(src() / ("f" + std::to_string(i) + ".bin"), random_text(2000, i));
    auto manifest = build();
    auto p = start();
    struct Case {
        std::uint32_t parallel;
        bool multithreading;
        std::size_t expected;
    };
    // With multithreading on, the setting counts as it stands: 3 gives 3. With it off, 6 still
    // gives 1. A setting of 0 is raised to 1, since no transfer could start otherwise.
    for (const Case c : {Case{3, true, 3}, Case{6, false, 1}, Case{0, true, 1}}) {
        SCOPED_TRACE(c.parallel);
        // Removed before the check, so that each case plans all thirty files again instead of
        // finding those of the case before.
        fs::remove_all(mods());
        records::Settings s = records::Settings::defaults();
        s.mod_install_path = install().string();
        s.parallel_downloads = c.parallel;
        s.multithreading_enabled = c.multithreading;
        value_of(
            p.call("save_settings", "{\"settings\":" + records::settings_to_json_bytes(s) + "}"));
        json::Value plan = value_of(p.call("check_for_updates", install_arg(install())));
        // Each file's answer waits until `expected` requests were in flight at once.
        for (const auto& f : manifest.files) {
            server_.route("/zellwyn/files/" + f.path + ".gz",
                          Route{.body = read_file(out() / "zellwyn/files" / (f.path + ".gz")),
                                .hold_until_in_flight = c.expected});
        }
        // Must come after the check: its request for the manifest would otherwise count below.
        server_.reset_log();
        EXPECT_TRUE(value_of(p.call("perform_full_update", full_update_args(install(), plan),
                                    std::chrono::seconds(60)))
                        .is_null());
        // The hold shows that the limit is reached, the maximum that it is not passed. Thirty
        // requests for thirty files mean that no file is fetched twice and that the update does
        // not ask for the manifest itself.
        EXPECT_EQ(server_.max_in_flight(), c.expected);
        EXPECT_EQ(server_.request_count(), manifest.files.size());
        expect_matches(manifest);
    }
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

// Orphans the plan can only spell by another text: a '\' in a name reads as a separator, a
// folder whose name is not UTF-8 reads lossy. The update removes them all, and the next
// check finds the folder equal to the pack.
TEST_F(UpdateE2E, OrphansWithNamesThePlanCannotSpellAreRemoved) {
    write_file(src() / "addons/kept.pbo", "kept");
    build();
    auto p = start();
    // The first update makes the folder equal to the pack, so whatever the next check plans comes
    // from the two files added after it.
    json::Value first = value_of(p.call("check_for_updates", install_arg(install())));
    ASSERT_TRUE(
        value_of(p.call("perform_full_update", full_update_args(install(), first))).is_null());
    // On Linux this is one file in addons whose name holds a backslash. The plan spells it
    // addons/back/slash.pbo, a path that does not exist on disk, so deleting by the plan's text
    // alone would not find it.
    write_file(mods() / "addons/back\\slash.pbo", "1");
    // The byte E9 on its own is not valid UTF-8; the plan shows it as the replacement character
    // U+FFFD, from which the real name cannot be recovered.
    write_file(mods() / "addons/caf\xe9/inside.pbo", "2");

    json::Value plan = value_of(p.call("check_for_updates", install_arg(install())));
    auto orphans = texts(*plan.find("files_to_delete"), "path");
    std::sort(orphans.begin(), orphans.end());
    EXPECT_EQ(orphans,
              (std::vector<std::string>{"addons/back/slash.pbo", "addons/caf\uFFFD/inside.pbo"}));
    EXPECT_TRUE(
        value_of(p.call("perform_full_update", full_update_args(install(), plan))).is_null());

    json::Value again = value_of(p.call("check_for_updates", install_arg(install())));
    EXPECT_TRUE(again.find("files_to_delete")->as_array().empty());
    EXPECT_TRUE(again.find("files_to_download")->as_array().empty());
    // Lists the disk directly, so the result does not rest on the same check that planned the
    // deletions. Folders are not counted.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(mods())) {
        if (e.is_regular_file()) left.push_back(fs::relative(e.path(), mods()).string());
    }
    EXPECT_EQ(left, (std::vector<std::string>{"addons/kept.pbo"}));
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

// Two full updates of one folder at once (the page can send two): the second one's
// deletions empty the folder that the first one is writing its new file into. The first
// one's transfer is held until the second one's arrives, which only happens at once when
// the second does not wait for the first: then the first found its folder gone. Updates of
// one folder take turns, so neither fails and the folder ends equal to the pack.
TEST_F(UpdateE2E, OverlappingFullUpdatesOfOneFolderTakeTurns) {
    write_file(src() / "new/fresh.pbo", "fresh");
    write_file(src() / "other.pbo", "other");
    auto manifest = build();
    write_file(mods() / "new/old.pbo", "old");
    auto p = start();
    json::Value plan = value_of(p.call("check_for_updates", install_arg(install())));

    // Keyed by path, so that the one plan can be split into two updates of one file each.
    std::map<std::string, json::Value> entries;
    for (const auto& f : plan.find("files_to_download")->as_array())
        entries.emplace(f.find("path")->as_string(), f);
    ASSERT_EQ(entries.size(), 2u);
    const std::string held_url = entries.at("new/fresh.pbo").find("url")->as_string();
    // Cutting off the server's address leaves a path with its leading slash, as the server's
    // routes have it. Under out() the slash must go too, hence substr(1): joining a folder with an
    // absolute path would drop the folder.
    const std::string held_path = held_url.substr(server_.base_url().size());
    // The time limit is needed for the good case. When the updates take turns, the second sends no
    // request while the first is held, so a hold without an end would leave each waiting for the
    // other.
    server_.route(held_path, Route{.body = read_file(out() / held_path.substr(1)),
                                   .hold_until_in_flight = 2,
                                   .hold_at_most = std::chrono::seconds(2)});

    auto update_args = [&](const std::string& file, json::Value::Array to_delete) {
        json::Value::Object args;
        args.emplace("installPath", json::Value(install().string()));
        args.emplace("files", json::Value(json::Value::Array{entries.at(file)}));
        args.emplace("filesToDelete", json::Value(std::move(to_delete)));
        args.emplace("workshopMods", json::Value(json::Value::Array{}));
        args.emplace("allWorkshopModIds", json::Value(json::Value::Array{}));
        return json::to_compact(json::Value(std::move(args)));
    };
    // Sent with send(), because call() would block until the first update is done and leave no
    // overlap. The ids are strings, which sets them apart from the numbers that call() gives.
    p.send(R"({"id":"first","cmd":"perform_full_update","args":)" +
           update_args("new/fresh.pbo", {}) + "}");
    // The first update is now in the middle of its transfer and has its turn. Without this wait
    // the second could be served first, and its deletion would not meet a write in progress.
    ASSERT_TRUE(request_arrives(held_path));
    p.send(R"({"id":"second","cmd":"perform_full_update","args":)" +
           update_args("other.pbo", {json::Value("new/old.pbo")}) + "}");

    std::map<std::string, json::Value> answers;
    // The answers may come in either order, so they are gathered by id; events carry no string id
    // and are passed over. Each message gets its own 60 seconds.
    while (answers.size() < 2) {
        auto line = p.next_message(std::chrono::seconds(60));
        ASSERT_TRUE(line) << "no answer to both updates";
        auto v = json::parse_value(*line);
        const json::Value* id = v ? v->find("id") : nullptr;
        if (id && id->is_string()) answers.emplace(id->as_string(), *v);
    }
    EXPECT_TRUE(value_of(answers.at("first")).is_null());
    EXPECT_TRUE(value_of(answers.at("second")).is_null());
    expect_matches(manifest);
    EXPECT_FALSE(fs::exists(mods() / "new/old.pbo"));
    json::Value again = value_of(p.call("check_for_updates", install_arg(install())));
    EXPECT_TRUE(again.find("files_to_delete")->as_array().empty());
    EXPECT_TRUE(again.find("files_to_download")->as_array().empty());
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

// The same overlap from two processes (two launchers, or a launcher and zl-ipc): the turn
// is taken across processes too, whatever each one's configuration folder and spelling of
// the folder. Each round starts from the old pack, whose file lies in the folder the new
// pack's file goes to, and the two processes swap their parts every round.
TEST_F(UpdateE2E, OverlappingFullUpdatesOfOneFolderFromTwoProcessesTakeTurns) {
    write_file(src() / "new/fresh.pbo", "fresh");
    write_file(src() / "other.pbo", "other");
    auto manifest = build();
    write_file(mods() / "new/old.pbo", "old");
    // Different configuration folders, so the two processes have no settings file in common
    // through which they could agree on a turn.
    IpcProcess processes[] = {start("config"), start("config-2")};
    // The second spelling ends in "/./install/": the same folder under another text. A turn tied
    // to the text of the path would let both run at once.
    const std::string spellings[] = {install().string(),
                                     (tmp_.path() / "." / "install" / "").string()};
    json::Value plan = value_of(processes[0].call("check_for_updates", install_arg(install())));
    std::map<std::string, json::Value> entries;
    for (const auto& f : plan.find("files_to_download")->as_array())
        entries.emplace(f.find("path")->as_string(), f);
    ASSERT_EQ(entries.size(), 2u);
    const std::string held_url = entries.at("new/fresh.pbo").find("url")->as_string();
    const std::string held_path = held_url.substr(server_.base_url().size());
    // Read once, as every round sets the held route again with the same body.
    const std::string held_body = read_file(out() / held_path.substr(1));

    // The install path is a parameter here because each process names the folder in its own way.
    // The id is put into the JSON without escaping, so it must be plain text such as "first-0".
    auto update_line = [&](const std::string& id, const std::string& install_path,
                           const std::string& file, json::Value::Array to_delete) {
        json::Value::Object args;
        args.emplace("installPath", json::Value(install_path));
        args.emplace("files", json::Value(json::Value::Array{entries.at(file)}));
        args.emplace("filesToDelete", json::Value(std::move(to_delete)));
        args.emplace("workshopMods", json::Value(json::Value::Array{}));
        args.emplace("allWorkshopModIds", json::Value(json::Value::Array{}));
        return R"({"id":")" + id + R"(","cmd":"perform_full_update","args":)" +
               json::to_compact(json::Value(std::move(args))) + "}";
    };
    // Reads one process's messages until the wanted id comes and drops the rest. That loses no
    // answer, as each process has one request open at a time.
    auto answer_to = [](IpcProcess& p, const std::string& id) -> json::Value {
        while (auto line = p.next_message(std::chrono::seconds(60))) {
            auto v = json::parse_value(*line);
            const json::Value* got = v ? v->find("id") : nullptr;
            if (got && got->is_string() && got->as_string() == id) return *v;
        }
        ADD_FAILURE() << "no answer to " << id;
        return json::Value();
    };
    // Maps each file to its content, so that one comparison with `pack` finds files that are
    // absent, left over or wrong. expect_matches() alone would not notice a surviving old.pbo.
    auto files_in_folder = [&] {
        std::map<std::string, std::string> found;
        for (auto& e : fs::recursive_directory_iterator(mods())) {
            if (e.is_regular_file())
                found[fs::relative(e.path(), mods()).string()] = read_file(e.path());
        }
        return found;
    };
    const std::map<std::string, std::string> pack = {{"new/fresh.pbo", "fresh"},
                                                     {"other.pbo", "other"}};

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Back to the old pack's state. The entries of the plan made before the loop stay usable:
        // they name files and URLs of the pack, which does not change between rounds.
        fs::remove_all(mods());
        write_file(mods() / "new/old.pbo", "old");
        // Without this, request_arrives() would find the request of the round before and return
        // before this round's transfer has begun.
        server_.reset_log();
        server_.route(held_path, Route{.body = held_body,
                                       .hold_until_in_flight = 2,
                                       .hold_at_most = std::chrono::seconds(2)});
        // In round 0 the first process goes first, in round 1 the second, and so on. The spelling
        // follows the process: processes[0] uses the plain path in every round and processes[1]
        // the other one.
        IpcProcess& first = processes[round % 2];
        IpcProcess& second = processes[(round + 1) % 2];
        const std::string& first_path = spellings[round % 2];
        const std::string& second_path = spellings[(round + 1) % 2];
        const std::string first_id = "first-" + std::to_string(round);
        const std::string second_id = "second-" + std::to_string(round);

        first.send(update_line(first_id, first_path, "new/fresh.pbo", {}));
        ASSERT_TRUE(request_arrives(held_path));
        second.send(update_line(second_id, second_path, "other.pbo", {json::Value("new/old.pbo")}));

        EXPECT_TRUE(value_of(answer_to(first, first_id)).is_null());
        EXPECT_TRUE(value_of(answer_to(second, second_id)).is_null());
        EXPECT_EQ(files_in_folder(), pack);
        expect_matches(manifest);
    }
    for (auto& p : processes) {
        p.close_input();
        EXPECT_EQ(p.wait(), 0);
    }
}

// A mod folder whose install path and its parents are missing: each road leaves on disk only
// what its own steps make (a failed check and a run without downloads make nothing), and the
// check that makes the folder says so. Taking the update's turn makes nothing.
TEST_F(UpdateE2E, UpdatesOnAMissingFolderMakeOnlyWhatTheirStepsMake) {
    write_file(src() / "addons/a.pbo", "a");
    build();
    // Two levels are absent above the mod folder. Looking for this topmost one after a run shows
    // whether any of the three was made.
    const fs::path missing = tmp_.path() / "nope";
    const fs::path install_path = missing / "deeper";
    const fs::path mod_folder = install_path / "@Zellwyn";
    // The line is printed by the check that makes the folder, so it tells which step did it, where
    // the folder's existence alone would not.
    const std::string making =
        ">>> [Update Check] Game directory does not exist, creating: " + mod_folder.string();
    const std::string at = json_text(install_path.string());
    const std::string manifest_path = "/zellwyn/manifest.json";
    const std::string manifest_body = read_file(out() / manifest_path.substr(1));
    enum class Server { Serves, ManifestMissing, Unreachable };
    struct Road {
        const char* name;
        const char* cmd;
        std::string args;  // empty: the settings name the folder
        Server server;
        bool ok;
        bool makes_folder;
    };
    // The two commands that get their lists as arguments do not check for updates first, so they
    // succeed without making the folder; the file to delete does not exist either, which is no
    // error. perform_update_v2 plans by itself and makes the folder once it has a manifest.
    const Road roads[] = {
        {"a full update with empty lists", "perform_full_update",
         "{\"installPath\":" + at +
             ",\"files\":[],\"filesToDelete\":[],\"workshopMods\":[],\"allWorkshopModIds\":[]}",
         Server::Serves, true, false},
        {"an update with deletions only", "perform_update",
         "{\"installPath\":" + at + ",\"files\":[],\"filesToDelete\":[\"addons/old.pbo\"]}",
         Server::Serves, true, false},
        {"the settings' update, manifest missing", "perform_update_v2", "", Server::ManifestMissing,
         false, false},
        {"the settings' update, server unreachable", "perform_update_v2", "", Server::Unreachable,
         false, false},
        {"the settings' update", "perform_update_v2", "", Server::Serves, true, true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Each road starts with no mod folder and no configuration, whatever the one before left
        // behind.
        fs::remove_all(missing);
        fs::remove_all(tmp_.path() / "config");
        records::Settings s = records::Settings::defaults();
        s.mod_install_path = install_path.string();
        // Written before the process starts, at the place XDG_CONFIG_HOME leads to below, so the
        // folder is configured without a save_settings call that would add a step to the road.
        write_file(tmp_.path() / "config/com.zellwyn.launcher/launcher_settings.json",
                   records::settings_to_json_bytes(s));
        // Set for every road, because the 404 of one road would otherwise still be served to the
        // next.
        server_.route(manifest_path,
                      road.server == Server::ManifestMissing
                          ? Route{.status = 404, .body = "missing"}
                          : Route{.body = manifest_body, .content_type = "application/json"});
        // The server keeps running in the unreachable case too; the process is simply pointed at
        // another address. That is why the process is built here and not by start().
        const std::string base =
            road.server == Server::Unreachable ? "http://127.0.0.1:9" : server_.base_url();
        IpcProcess p({"--dist-base", base, "--steam-sim", steam().string()},
                     {{"XDG_CONFIG_HOME", (tmp_.path() / "config").string()},
                      {"HOME", tmp_.path().string()}});
        json::Value answer = p.call(road.cmd, road.args.empty() ? "{}" : road.args);
        EXPECT_EQ(*answer.find("ok"), json::Value(road.ok)) << json::to_compact(answer);
        // The message and the folder have to agree: a folder without the line would mean that some
        // other step made it.
        EXPECT_EQ(has_line(p, making), road.makes_folder);
        EXPECT_EQ(fs::exists(missing), road.makes_folder);
        if (road.makes_folder) {
            EXPECT_EQ(read_file(mod_folder / "addons/a.pbo"), "a");
        }
        p.close_input();
        EXPECT_EQ(p.wait(), 0);
    }
    fs::remove_all(missing);
}

// A command that makes or changes the mod folder (the checks make a missing one) refuses an
// empty or a relative install path, which would name the process's working folder, with
// the text perform_update_v2 gives for a missing one; nothing is made there.
TEST_F(UpdateE2E, WritingCommandsRefuseAnEmptyOrRelativeInstallPath) {
    write_file(src() / "addons/a.pbo", "a");
    build();
    auto p = start();
    // Made for a proper folder, so the lists of files passed below are not empty and the refusal
    // can come from the path alone.
    json::Value plan = value_of(p.call("check_for_updates", install_arg(install())));
    const std::string relative = "zl-relative-mods";
    // The child inherits this working folder, so these names are where it would create something.
    // The cleanup at the end removes both, so the test stops here if one of them exists already.
    ASSERT_FALSE(fs::exists("@Zellwyn"));
    ASSERT_FALSE(fs::exists(relative));
    for (const std::string& path : {std::string(), relative}) {
        SCOPED_TRACE("installPath \"" + path + "\"");
        const std::string at = json_text(path);
        const std::string calls[][2] = {
            {"perform_update", "{\"installPath\":" + at + ",\"files\":" +
                                   json::to_compact(*plan.find("files_to_download")) +
                                   ",\"filesToDelete\":[\"x\"]}"},
            {"perform_full_update", full_update_args(path, plan)},
            {"download_workshop_mods", "{\"installPath\":" + at + ",\"mods\":[]}"},
            {"check_for_updates", "{\"installPath\":" + at + "}"},
            {"verify_installed_files", "{\"installPath\":" + at + "}"},
        };
        // The refusal has to be the same for all five, including download_workshop_mods with an
        // empty list, which has nothing to do in any case.
        for (const auto& [cmd, args] : calls)
            EXPECT_EQ(error_of(p.call(cmd, args)), "Config Error: Mods path not configured") << cmd;

        // The settings' folder: saved, but no folder made; the update refuses it.
        records::Settings s = records::Settings::defaults();
        // save_settings accepts such a path without complaint; the refusal comes when
        // perform_update_v2 uses it.
        s.mod_install_path = path;
        EXPECT_TRUE(value_of(p.call("save_settings",
                                    "{\"settings\":" + records::settings_to_json_bytes(s) + "}"))
                        .is_null());
        EXPECT_EQ(error_of(p.call("perform_update_v2")), "Config Error: Mods path not configured");
    }
    // Noted before the cleanup and checked after it, so the working folder is tidied on failure as
    // well. The error code keeps remove_all from throwing.
    const bool made_here = fs::exists("@Zellwyn") || fs::exists(relative);
    std::error_code ec;
    fs::remove_all("@Zellwyn", ec);
    fs::remove_all(relative, ec);
    EXPECT_FALSE(made_here);
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(UpdateE2E, FailuresOfTheCommands) {
    write_file(src() / "a.bin", "aaaa");
    write_file(src() / "b.bin", "bbbb");
    write_file(src() / "c.bin", "cccc");
    auto manifest = build({{"77", "Needs Steam", "", "", 1, ""}});
    // Steam does not start.
    write_file(steam() / "steam.json", R"({"init":{"result":2,"message":"Steam is not running"}})");
    auto p = start();

    // perform_update_v2 without a mods path: the text, and no event.
    EXPECT_EQ(error_of(p.call("perform_update_v2")), "Config Error: Mods path not configured");
    EXPECT_TRUE(sync_phases(p).empty());

    // A failing download among many: the others land, the command fails with its text.
    json::Value plan = value_of(p.call("check_for_updates", install_arg(install())));
    // Replaced after the check, so the plan still lists b.bin and the failure comes during the
    // transfer.
    server_.route("/zellwyn/files/b.bin.gz", Route{.status = 404, .body = "missing"});
    p.other_lines().clear();
    const std::string failed =
        error_of(p.call("perform_full_update", full_update_args(install(), plan)));
    EXPECT_EQ(failed,
              "API Error: Download failed for b.bin. Server returned Status 404 Not Found. (File "
              "might be missing on CDN)");
    EXPECT_EQ(read_file(mods() / "a.bin"), "aaaa");
    EXPECT_EQ(read_file(mods() / "c.bin"), "cccc");
    EXPECT_FALSE(fs::exists(mods() / "b.bin"));
    // The error event repeats the text of the answer, and nothing follows it: neither the
    // "complete" phase nor the Workshop phase is reached.
    auto phases = sync_phases(p);
    EXPECT_EQ(phases.back(), "error|Error: " + failed + "|0|0");

    // The file phase succeeds, then Steam cannot start: the doubled prefix.
    serve_folder(server_, out());
    p.other_lines().clear();
    const std::string steam_error =
        error_of(p.call("perform_full_update", full_update_args(install(), plan)));
    // Searching backwards from position 0 tests whether the text starts this way; what the
    // simulated Steam adds after it is left open.
    EXPECT_EQ(steam_error.rfind("Steam Error: Steam must be running to download workshop mods. "
                                "Error: Steam Error: Failed to initialize Steam: ",
                                0),
              0u)
        << steam_error;
    // Unlike a failed download, a Steam that cannot start sends no error event: the last one is
    // the start of the Workshop phase. The files stay in place although the command failed.
    phases = sync_phases(p);
    EXPECT_EQ(phases.back(), "workshop|Processing 1 workshop mods...|0|1");
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "complete|CDN files updated!|3|3"), 1);
    expect_matches(manifest);

    // perform_update: the fixed limit of eight whatever the settings say.
    records::Settings s = records::Settings::defaults();
    // Differs from eight, so the line checked below cannot come from the settings.
    s.parallel_downloads = 1;
    value_of(p.call("save_settings", "{\"settings\":" + records::settings_to_json_bytes(s) + "}"));
    p.plain_lines().clear();
    // a.bin belongs to the pack, yet it is deleted: the command does what its list says and does
    // not compare it with the manifest.
    EXPECT_TRUE(
        value_of(p.call("perform_update", "{\"installPath\":" + json_text(install().string()) +
                                              ",\"files\":[],\"filesToDelete\":[\"a.bin\"]}"))
            .is_null());
    EXPECT_TRUE(has_line(p, ">>> [Perform Update] Concurrent downloads: 8"));
    EXPECT_FALSE(fs::exists(mods() / "a.bin"));

    // perform_update_v2 plans and runs on the settings' folder: a.bin comes back.
    s.mod_install_path = install().string();
    // The running process takes up the saved folder without a restart. The command succeeds
    // although Steam still cannot start and the pack names a mod.
    value_of(p.call("save_settings", "{\"settings\":" + records::settings_to_json_bytes(s) + "}"));
    EXPECT_TRUE(value_of(p.call("perform_update_v2")).is_null());
    EXPECT_EQ(read_file(mods() / "a.bin"), "aaaa");

    // A dead distribution server.
    IpcProcess dead({"--dist-base", "http://127.0.0.1:9"},
                    {{"XDG_CONFIG_HOME", (tmp_.path() / "config2").string()}});
    EXPECT_EQ(error_of(dead.call("check_for_updates", install_arg(install())))
                  .rfind("API Error: Connect failed: ", 0),
              0u);
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

}  // namespace

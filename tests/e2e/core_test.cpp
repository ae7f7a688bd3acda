// The application core through the zl-ipc harness: dispatcher texts, settings file,
// simulated sync, start-up failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "e2e/ipc_process.h"
#include "fixtures/files.h"
#include "launcher_version.h"
#include "platform/child_script.h"
#include "records/settings.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::test_support;
namespace fs = std::filesystem;
using test_fixtures::read_file;
using test_fixtures::TempDir;
using test_fixtures::write_file;

namespace {

// EXPECT is used because the ASSERT macros need a function that returns nothing. An absent or
// non-string error comes back as empty text, so the caller's comparison fails with a readable
// difference. The ok key itself has to be present, since it is dereferenced unchecked.
std::string error_of(const json::Value& answer) {
    EXPECT_EQ(*answer.find("ok"), json::Value(false)) << json::to_compact(answer);
    const json::Value* e = answer.find("error");
    return e && e->is_string() ? e->as_string() : "";
}

// Hands back a reference into the answer, or into a static default value when there is no value
// key. With a temporary answer the result therefore has to be used within the same expression.
// Some tests call it just for its check of ok and then compare the text from raw_value.
const json::Value& value_of(const json::Value& answer) {
    EXPECT_EQ(*answer.find("ok"), json::Value(true)) << json::to_compact(answer);
    static const json::Value none;
    const json::Value* v = answer.find("value");
    return v ? *v : none;
}

// The answer's value exactly as written (key order included).
std::string raw_value(const IpcProcess& p) {
    // The slice relies on value being the last key. The marker is 9 characters long and one
    // closing brace is dropped at the end: for {"id":2,"ok":true,"value":null} the marker is at 17
    // and the size is 31, so 31 - 17 - 10 = 4 characters, null.
    const std::string& line = p.last_line();
    auto at = line.find(",\"value\":");
    return at == std::string::npos ? "" : line.substr(at + 9, line.size() - at - 10);
}

// Gives a test its own home folder. Processes started from one Harness share that folder, so a
// later start sees the settings file an earlier one left or the test wrote.
struct Harness {
    TempDir home;
    fs::path config() const { return home.path() / "config" / "com.zellwyn.launcher"; }
    fs::path settings_file() const { return config() / "launcher_settings.json"; }
    // Both variables point below the temporary home, which keeps the real user's settings out of
    // the test and makes config() the folder the process uses.
    IpcProcess start(std::vector<std::string> args = {}) const {
        return IpcProcess(std::move(args), {{"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                            {"HOME", home.path().string()}});
    }
};

// Uses the same serializer whose bytes the tests expect back from get_settings, so a saved record
// can be compared with the answer as text, key order included.
std::string settings_arg(const records::Settings& s) {
    return "{\"settings\":" + records::settings_to_json_bytes(s) + "}";
}

TEST(CoreE2E, DispatcherTexts) {
    Harness h;
    auto p = h.start();
    struct Case {
        std::string cmd, args, error;
    };
    // Command names match exactly: another case or a trailing space makes an unknown command, and
    // the space shows up as two blanks in the message. In the argument cases the other keys are
    // given correctly so that the named one is what fails; a filter, for instance, has to be an
    // array of exactly two elements, so three elements and a map give different errors.
    const Case cases[] = {
        {"Get_settings", "{}", "Command Get_settings not found"},
        {"get_settings ", "{}", "Command get_settings  not found"},
        {"verify_dev_password", "{}", "Command verify_dev_password not found"},
        {"scan_dev_changes", "{}", "Command scan_dev_changes not found"},
        {"submit_build", "{}", "Command submit_build not found"},
        {"publish_launcher_update", "{}", "Command publish_launcher_update not found"},
        {"read_text_file", "{}",
         "invalid args `path` for command `read_text_file`: command read_text_file missing "
         "required key path"},
        {"check_for_updates", "{}",
         "invalid args `installPath` for command `check_for_updates`: command check_for_updates "
         "missing required key installPath"},
        {"open_workshop_mod_folder", R"({"workshopId":"1"})",
         "invalid args `workshopId` for command `open_workshop_mod_folder`: invalid type: string "
         "\"1\", expected u64"},
        {"open_file_dialog", R"({"title":"t","filters":[["a",["x"],"y"]]})",
         "invalid args `filters` for command `open_file_dialog`: invalid length 3, expected fewer "
         "elements in array"},
        {"open_file_dialog", R"({"title":"t","filters":[{"a":1}]})",
         "invalid args `filters` for command `open_file_dialog`: invalid type: map, expected a "
         "tuple of size 2"},
        {"save_settings", R"({"settings":"x"})",
         "invalid args `settings` for command `save_settings`: invalid type: string \"x\", "
         "expected struct Settings"},
        {"perform_full_update",
         R"({"installPath":"/x","files":[{"path":"a","size":1,"compressed_size":1,"url":"u"}]})",
         "invalid args `files` for command `perform_full_update`: missing field `hash`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(p.call(c.cmd, c.args)), c.error) << c.cmd;
    // A command without arguments ignores whatever payload it gets; a numeric id is read.
    EXPECT_TRUE(value_of(p.call("pause_sync", "[1]")).is_null());
    EXPECT_TRUE(value_of(p.call("resume_sync", "7")).is_null());
    // The largest id is read; the command then needs Steam, which this machine lacks.
    const std::string open_error =
        error_of(p.call("open_workshop_mod_folder", R"({"workshopId":18446744073709551615})"));
    // rfind with position 0 matches at the very start or not at all, so this compares the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(open_error.rfind("Steam Error: Steam must be running. Error: ", 0), 0u) << open_error;
    // Neither line can be tied to a command, so both answers carry a null id, even the second,
    // whose request had id 5. In the first, the n is read as the start of null and the o in column
    // 2 breaks it.
    p.send("not json");
    p.send(R"({"id":5})");
    EXPECT_EQ(*p.next_message(),
              R"({"id":null,"ok":false,"error":"expected ident at line 1 column 2"})");
    EXPECT_EQ(*p.next_message(), R"({"id":null,"ok":false,"error":"request has no string `cmd`"})");
    // End of input is the normal way to stop the process, and it has to give status 0 even after
    // the malformed lines.
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

// Puts 21 slower calls in flight and then asks for the version, which has to overtake them. A
// dispatcher that ran commands one after another would answer the version last.
TEST(CoreE2E, VersionAnswersWhileSlowCallsWait) {
    Harness h;
    auto p = h.start();
    // send returns without waiting for an answer, unlike call, so the slow commands are still
    // pending when the version is asked for.
    p.send(R"({"id":"slow","cmd":"authenticate"})");
    // The twenty requests can share one id because their answers are identical and are just
    // counted.
    for (int i = 0; i < 20; ++i)
        p.send(R"({"id":"v","cmd":"verify_files"})");
    auto version = p.call("get_launcher_version");
    EXPECT_EQ(value_of(version), json::Value(kLauncherVersion));
    // The version came first: nothing else has answered yet.
    EXPECT_TRUE(p.other_lines().empty());
    int verified = 0;
    bool authenticated = false;
    // The order among the slow answers is left open; the loop ends after twenty verify answers and
    // the one from authenticate. If a message fails to arrive, the ASSERT ends the test before the
    // empty result is dereferenced.
    while (verified < 20 || !authenticated) {
        auto line = p.next_message();
        ASSERT_TRUE(line);
        auto v = json::parse_value(*line);
        if (*v->find("id") == json::Value("v")) {
            EXPECT_EQ(
                json::to_compact(value_of(*v)),
                R"({"filesChecked":150,"filesCorrupted":[],"filesMissing":[],"filesOk":150,"verified":true})");
            ++verified;
        } else {
            EXPECT_EQ(*v->find("id"), json::Value("slow"));
            EXPECT_EQ(*value_of(*v).find("steam_id"), json::Value("76561190000000001"));
            authenticated = true;
        }
    }
}

// The second start must not begin another run, and the pause must not hold the run back: the full
// series of events still arrives once.
TEST(CoreE2E, SimulatedSyncRunsOncePerProcess) {
    Harness h;
    auto p = h.start();
    EXPECT_TRUE(value_of(p.call("start_sync")).is_null());
    EXPECT_TRUE(value_of(p.call("start_sync")).is_null());
    EXPECT_TRUE(value_of(p.call("pause_sync")).is_null());
    // Events that came in while call was waiting for its answers were set aside. They have to be
    // taken first, or the list would lose its beginning and the indexes below would be wrong.
    std::vector<std::string> events = p.other_lines();
    while (events.empty() || events.back().rfind("{\"event\":\"sync-complete\"", 0) != 0) {
        auto line = p.next_message();
        ASSERT_TRUE(line);
        events.push_back(*line);
    }
    // One hundred progress events and one completion. A second run started by the second call
    // would add to this or mix its events in.
    ASSERT_EQ(events.size(), 101u);
    // In both events checked, filesCompleted is the event's index i while bytesDownloaded already
    // counts the current file, (i + 1) * 1000000: 1000000 at index 0 and 100000000, the full
    // total, at index 99.
    EXPECT_EQ(
        events[0],
        R"({"event":"download-progress","payload":{"status":"downloading","currentFile":"mod_part_0.pbo","filesCompleted":0,"filesTotal":100,"bytesDownloaded":1000000,"bytesTotal":100000000,"speedBytesPerSec":5242880}})");
    EXPECT_EQ(
        events[99],
        R"({"event":"download-progress","payload":{"status":"downloading","currentFile":"mod_part_99.pbo","filesCompleted":99,"filesTotal":100,"bytesDownloaded":100000000,"bytesTotal":100000000,"speedBytesPerSec":5242880}})");
    EXPECT_EQ(events[100], R"({"event":"sync-complete","payload":null})");
    // A later start sends nothing.
    EXPECT_TRUE(value_of(p.call("start_sync")).is_null());
    // Silence can only be tested for a limited time, here 400 ms.
    EXPECT_FALSE(p.next_message(std::chrono::milliseconds(400)));
}

TEST(CoreE2E, FirstStartAndBadSettingsFilesKeepTheDefaults) {
    Harness h;
    const std::string defaults = records::settings_to_json_bytes(records::Settings::defaults());
    {
        // A first start creates the configuration folder but writes no settings file; the defaults
        // exist just in memory until something is saved.
        auto p = h.start();
        value_of(p.call("get_settings"));
        EXPECT_EQ(raw_value(p), defaults);
        EXPECT_TRUE(fs::is_directory(h.config()));
        EXPECT_FALSE(fs::exists(h.settings_file()));
    }
    // An incomplete record is not merged with the defaults: even the one that names a language
    // gives the plain defaults. The other texts are empty, an empty object, one behind a byte
    // order mark, and a byte that is not valid UTF-8.
    for (std::string bad : {"", "{}", "{\"language\":\"de\"}", "\xEF\xBB\xBF{}", "\xFF"}) {
        write_file(h.settings_file(), bad);
        auto p = h.start();
        value_of(p.call("get_settings"));
        EXPECT_EQ(raw_value(p), defaults);
        // The bad file must stay byte for byte as it was, so neither the start nor the read may
        // replace it with defaults.
        EXPECT_EQ(read_file(h.settings_file()), bad);
    }
    fs::remove(h.settings_file());
    // A folder under the file's name makes reading itself fail, unlike the bad contents above, and
    // still must not stop the start.
    fs::create_directory(h.settings_file());
    auto p = h.start();
    value_of(p.call("get_settings"));
    EXPECT_EQ(raw_value(p), defaults);
}

TEST(CoreE2E, SettingsCommands) {
    Harness h;
    auto p = h.start();
    fs::path mods = h.home.path() / "mods";
    fs::create_directory(mods);
    records::Settings s = records::Settings::defaults();
    s.language = "de";
    s.mod_install_path = mods.string();
    EXPECT_TRUE(value_of(p.call("save_settings", settings_arg(s))).is_null());
    // Saving has a side effect outside the configuration: it creates the @Zellwyn folder below the
    // mod path.
    EXPECT_TRUE(fs::is_directory(mods / "@Zellwyn"));
    // The file is compared with serialize_settings, the answer further down with
    // settings_to_json_bytes; the two forms are checked separately.
    EXPECT_EQ(read_file(h.settings_file()), records::serialize_settings(s));
    value_of(p.call("get_settings"));
    EXPECT_EQ(raw_value(p), records::settings_to_json_bytes(s));

    // A file edited by hand is adopted by the next read.
    records::Settings edited = s;
    edited.character_name = "Edited";
    write_file(h.settings_file(), records::serialize_settings(edited));
    EXPECT_EQ(*value_of(p.call("get_settings")).find("characterName"), json::Value("Edited"));

    EXPECT_TRUE(value_of(p.call("accept_tos")).is_null());
    // The flag is read back from the file as well as through get_settings, because accepting has
    // to reach the disk at once.
    EXPECT_TRUE(records::deserialize_settings(read_file(h.settings_file()))->tos_accepted);
    EXPECT_EQ(*value_of(p.call("get_settings")).find("tosAccepted"), json::Value(true));
    EXPECT_TRUE(value_of(p.call("revoke_tos")).is_null());
    EXPECT_FALSE(records::deserialize_settings(read_file(h.settings_file()))->tos_accepted);

    // The configuration folder vanished: made again by the next command.
    fs::remove_all(h.config());
    EXPECT_TRUE(value_of(p.call("accept_tos")).is_null());
    EXPECT_TRUE(fs::exists(h.settings_file()));

    // An empty mod path makes no folder in the working folder.
    records::Settings empty_path = s;
    empty_path.mod_install_path = "";
    EXPECT_TRUE(value_of(p.call("save_settings", settings_arg(empty_path))).is_null());
    EXPECT_FALSE(fs::exists("@Zellwyn"));

    // A folder in the file's place: the write fails, memory keeps the new values.
    fs::remove(h.settings_file());
    // From here on neither writing nor reading the file can succeed, so the answers below can come
    // from memory alone.
    fs::create_directory(h.settings_file());
    records::Settings newer = s;
    newer.character_name = "Newer";
    EXPECT_EQ(error_of(p.call("save_settings", settings_arg(newer))),
              "IO Error: Is a directory (os error 21)");
    EXPECT_EQ(*value_of(p.call("get_settings")).find("characterName"), json::Value("Newer"));
    // accept_tos follows the same rule as a save: the error is reported, yet the flag is already
    // set in memory.
    EXPECT_EQ(error_of(p.call("accept_tos")), "IO Error: Is a directory (os error 21)");
    EXPECT_EQ(*value_of(p.call("get_settings")).find("tosAccepted"), json::Value(true));
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
    // Two of the three saves succeeded, the first and the one with the empty path. The failed save
    // and the accept and revoke calls must not print the line. Counting after wait makes sure the
    // output is complete.
    EXPECT_EQ(
        std::count(p.plain_lines().begin(), p.plain_lines().end(), "Settings saved successfully."),
        2);
}

// Sends fifty saves without waiting in between. Which record wins is left open here; what matters
// is that the file holds one of them in full.
TEST(CoreE2E, ConcurrentSavesLeaveOneWholeRecord) {
    Harness h;
    auto p = h.start();
    std::set<std::string> written;
    for (int i = 0; i < 50; ++i) {
        records::Settings s = records::Settings::defaults();
        // The names grow by 97 characters a step, from no filler up to 4753 characters, so a short
        // record written over a longer one, or a mix of two, would match no entry in the set.
        s.character_name =
            "Player " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 97), 'x');
        written.insert(records::serialize_settings(s));
        p.send("{\"id\":" + std::to_string(i) +
               ",\"cmd\":\"save_settings\",\"args\":" + settings_arg(s) + "}");
    }
    for (int i = 0; i < 50; ++i) {
        auto line = p.next_message();
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("\"ok\":true"), std::string::npos) << *line;
    }
    EXPECT_TRUE(written.count(read_file(h.settings_file())));
    // No temporary file stays behind.
    std::size_t entries = 0;
    for (auto& e : fs::directory_iterator(h.config())) {
        (void)e;
        ++entries;
    }
    // The settings file is the single entry allowed; a leftover temporary would make it two.
    EXPECT_EQ(entries, 1u);
}

// Hundreds of settings calls sent at once take effect in the order they were sent: each
// save replaces the whole record, each accept or revoke sets the flag on the record in
// force, and a read answers the record of the calls before it (or a later one). After each
// round the file, get_settings and the name a launched game is given are the last record.
TEST(CoreE2E, OverlappingSettingsCallsTakeEffectInTheirOrder) {
    Harness h;
    const fs::path game = h.home.path() / "game";
    const fs::path recorded = h.home.path() / "recorded";
    // The fake game is an executable script that records the arguments it was started with, which
    // makes the settings used for a launch visible to the test.
    test::write_file((game / "arma3battleye.exe").string(),
                     test::recording_script(recorded.string()), 0755);
    // Three folders in rotation, so neighbouring saves differ in their mod path: save 4 uses
    // mods-1 and save 5 uses mods-2.
    auto mods = [&](int i) { return h.home.path() / ("mods-" + std::to_string(i % 3)); };
    auto p = h.start();
    constexpr int rounds = 8, saves = 200;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string batch;
        // in_force[k + 1]: the record after call k, as an answer writes it.
        std::vector<std::string> in_force{""};
        std::set<std::size_t> reads;
        records::Settings s;
        // Records the state of s at the moment of the call, so s has to be changed before add is
        // called. A read changes nothing and repeats the record before it, which gives it a slot
        // of its own.
        auto add = [&](const std::string& cmd, const std::string& args) {
            const std::size_t id = in_force.size() - 1;
            if (cmd == "get_settings") reads.insert(id);
            batch += "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args +
                     "}\n";
            in_force.push_back(records::settings_to_json_bytes(s));
        };
        // A round makes 300 calls: 200 saves, 25 accepts, 25 revokes and 50 reads. Save 11 has the
        // flag off (11 % 3 = 2) and is then accepted (11 % 8 = 3); save 15 has it on and is then
        // revoked. The last calls are save 199 and a revoke.
        for (int i = 0; i < saves; ++i) {
            s = records::Settings::defaults();
            s.character_name = "s-" + std::to_string(round) + "-" + std::to_string(i);
            s.arma_path = game.string();
            s.mod_install_path = mods(i).string();
            s.tos_accepted = i % 3 == 0;
            add("save_settings", settings_arg(s));
            if (i % 8 == 3 || i % 8 == 7) {
                s.tos_accepted = i % 8 == 3;
                add(s.tos_accepted ? "accept_tos" : "revoke_tos", "{}");
            }
            if (i % 4 == 1) add("get_settings", "{}");
        }
        // send ends the line itself, so the batch's last line break is dropped to avoid an extra
        // empty request.
        batch.pop_back();
        p.send(batch);
        int stale_reads = 0;
        // Answers may come in any order, so they are matched by id; the loop just counts as many
        // as there were calls.
        for (std::size_t answered = 0; answered + 1 < in_force.size(); ++answered) {
            auto line = p.next_message();
            ASSERT_TRUE(line) << "no answer";
            auto v = json::parse_value(*line);
            ASSERT_TRUE(v && v->find("id")) << *line;
            ASSERT_EQ(*v->find("ok"), json::Value(true)) << *line;
            const std::size_t id = v->find("id")->as_number().u;
            if (!reads.count(id)) continue;
            // The same cut as in raw_value, but at already lies behind the marker, so only the
            // closing brace is taken off.
            const auto at = line->find(",\"value\":") + 9;
            const std::string value = line->substr(at, line->size() - at - 1);
            // The search starts at the call's own slot. Read 2, sent after saves 0 and 1, may
            // answer the entry at index 3 or a later one, but the record of save 0 at index 1
            // counts as stale.
            const auto from = in_force.begin() + static_cast<std::ptrdiff_t>(id + 1);
            // Just the first stale read is reported in detail, to keep the output short; the total
            // is checked after the loop.
            if (std::find(from, in_force.end(), value) == in_force.end() && stale_reads++ == 0)
                ADD_FAILURE() << "call " << id << " read an older record: " << value;
        }
        EXPECT_EQ(stale_reads, 0);
        EXPECT_EQ(read_file(h.settings_file()), records::serialize_settings(s));
        value_of(p.call("get_settings"));
        EXPECT_EQ(raw_value(p), in_force.back());
        EXPECT_TRUE(value_of(p.call("launch_game")).is_null());
        // The launch answer does not mean the script has finished writing, so the test waits for
        // its file.
        auto args = test::wait_for_file(recorded.string());
        ASSERT_TRUE(args) << "the game never ran";
        // Without this the next round would find the old file at once and compare the previous
        // launch's arguments.
        fs::remove(recorded);
        auto fields = test::split_nul(*args);
        // Whole arguments are compared, so the name s-0-19 could not pass for s-0-199.
        EXPECT_NE(std::find(fields.begin(), fields.end(), "-name=" + s.character_name),
                  fields.end());
        EXPECT_NE(std::find(fields.begin(), fields.end(),
                            "-mod=" + (fs::path(*s.mod_install_path) / "@Zellwyn").string()),
                  fields.end());
    }
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
    // All 1600 saves have to report success, even those whose record was replaced a moment later.
    EXPECT_EQ(
        std::count(p.plain_lines().begin(), p.plain_lines().end(), "Settings saved successfully."),
        rounds * saves);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(fs::is_directory(mods(i) / "@Zellwyn"));
}

TEST(CoreE2E, StaleSettingsTemporariesAreRemovedAtStartUp) {
    Harness h;
    // Left by a save whose process ended before its rename; one of a running writer (this
    // test's process) stays.
    const fs::path stale = h.config() / ".launcher_settings.json.tmp-999999999-3";
    const fs::path running =
        h.config() / (".launcher_settings.json.tmp-" + std::to_string(::getpid()) + "-0");
    write_file(stale, "{\"cut");
    write_file(running, "{\"being written");
    auto p = h.start();
    // An answer shows that start-up is over, so the files can be checked without a race.
    value_of(p.call("get_settings"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
}

TEST(CoreE2E, ReadTextFile) {
    Harness h;
    auto p = h.start();
    // The accented letter, line break and quotes have to survive the escaping in the answer.
    write_file(h.home.path() / "a.txt", "h\xC3\xA9llo\n\"q\"");
    write_file(h.home.path() / "bad.txt", "\xFF\xFE");
    EXPECT_EQ(value_of(p.call("read_text_file",
                              R"({"path":")" + (h.home.path() / "a.txt").string() + "\"}")),
              json::Value("h\xC3\xA9llo\n\"q\""));
    // Invalid bytes are an error; they are not swapped for replacement characters.
    EXPECT_EQ(error_of(p.call("read_text_file",
                              R"({"path":")" + (h.home.path() / "bad.txt").string() + "\"}")),
              "IO Error: stream did not contain valid UTF-8");
    EXPECT_EQ(error_of(p.call("read_text_file", R"({"path":")" + h.home.path().string() + "\"}")),
              "IO Error: Is a directory (os error 21)");
    EXPECT_EQ(error_of(p.call("read_text_file", R"({"path":"/nonexistent/x"})")),
              "IO Error: No such file or directory (os error 2)");
}

TEST(CoreE2E, DialogsAnswerFromTheFake) {
    Harness h;
    // The fake takes one line per dialog. The first call gets the path, the second the empty line,
    // which means no choice, and the third finds no line left and gives null too.
    write_file(h.home.path() / "answers", "/games/Arma 3\n\n");
    auto p = h.start({"--dialog-answers", (h.home.path() / "answers").string()});
    EXPECT_EQ(value_of(p.call("open_folder_dialog", R"({"title":"Pick"})")),
              json::Value("/games/Arma 3"));
    EXPECT_TRUE(
        value_of(p.call("open_file_dialog", R"({"title":"Pick","filters":[["Arma 3",["exe"]]]})"))
            .is_null());
    EXPECT_TRUE(value_of(p.call("open_folder_dialog", R"({"title":"Pick"})")).is_null());
    p.close_input();
    EXPECT_EQ(p.wait(), 0);
    // Read after the process has ended, so the log is complete.
    std::string err = p.stderr_text();
    EXPECT_NE(
        err.find("Opening folder dialog...\nReturning path to frontend: Some(\"/games/Arma 3\")\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("Returning path to frontend: None\n"), std::string::npos);
}

TEST(CoreE2E, CloseAppAnswersThenExits) {
    Harness h;
    auto p = h.start();
    p.send(R"({"id":1,"cmd":"verify_files"})");
    p.send(R"({"id":2,"cmd":"close_app"})");
    // The verification sent first is still running, and close_app must not wait for it.
    EXPECT_EQ(*p.next_message(), R"({"id":2,"ok":true,"value":null})");
    // The input is still open here, so the exit comes from the command itself and has to happen
    // within 1500 ms.
    EXPECT_EQ(p.wait(std::chrono::milliseconds(1500)), 0);
}

TEST(CoreE2E, SetupFailuresEndWithStatus101) {
    TempDir home;
    write_file(home.path() / "file", "x");
    {
        // The configuration home is a regular file, so no folder can be made below it. Harness is
        // not used because these cases need an environment that start() does not offer.
        IpcProcess p({}, {{"XDG_CONFIG_HOME", (home.path() / "file").string()},
                          {"HOME", home.path().string()}});
        p.close_input();
        EXPECT_EQ(p.wait(), 101);
        EXPECT_EQ(p.stderr_text(),
                  "Failed to setup app: error encountered during setup hook: Not a directory (os "
                  "error 20)\n");
    }
    // With neither variable given a value there is nothing to derive the configuration folder
    // from, which gives a different message but the same status.
    IpcProcess p({}, {{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
    p.close_input();
    EXPECT_EQ(p.wait(), 101);
    EXPECT_EQ(p.stderr_text(),
              "Failed to setup app: error encountered during setup hook: unknown path\n");
}

}  // namespace

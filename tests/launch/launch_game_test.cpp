/*
 * Runs launch_game_with from settings to a started process and checks what the child receives,
 * what is printed and which error comes back. Tests of a real start use the system starter and a
 * shell script in place of the game; the script writes its folder and arguments to a file, which
 * launch_and_record waits for and takes apart. The others use a fake starter that keeps the
 * requests, to show that nothing was started or what exactly was asked for. Together they fix the
 * order of a launch: path check, printed line, start.
 */
#include "launch/launch_game.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/child_script.h"
#include "platform/fake_process_starter.h"

namespace zellwyn_launcher::launch {
namespace {

using Args = std::vector<std::string>;

// A game folder with a fake arma3battleye.exe that records its working folder and
// arguments; launches go through the real process starter.
class LaunchGame : public ::testing::Test {
  protected:
    // write_file also creates the game folder, and the script needs the execute bits of 0755 to be
    // startable.
    void SetUp() override { test::write_file(exe_, test::recording_script(out_), 0755); }

    struct Recorded {
        std::string cwd;
        Args args;
    };

    // Launches and waits for the fake game to report.
    Recorded launch_and_record(const LaunchSettings& settings) {
        std::ostringstream printed;
        auto launched = launch_game_with(settings, platform::system_process_starter(), printed);
        EXPECT_TRUE(launched) << launched.error().text();
        // Stored before the early returns, so the printed line is there for a test even when the
        // launch failed.
        last_line_ = printed.str();
        if (!launched) return {};
        // The launch returns without waiting for the child, so the record is polled for. It
        // appears by a rename and is therefore complete once it can be read.
        const auto data = test::wait_for_file(out_);
        EXPECT_TRUE(data) << "the fake game never ran";
        if (!data) return {};
        // Without this, the next launch in the same test would find the old record and return it
        // at once.
        std::filesystem::remove(out_);
        // The script writes its folder before any argument, so a first field exists even for a
        // launch without arguments.
        auto fields = test::split_nul(*data);
        Recorded r{fields.front(), {}};
        r.args.assign(fields.begin() + 1, fields.end());
        return r;
    }

    LaunchSettings settings(std::string fixed, std::string params, std::string name,
                            std::optional<std::string> mods = std::nullopt) const {
        // The fields are filled by position, game folder, mod folder, name, parameters, fixed
        // arguments, which is not the order of this helper's own parameters.
        return LaunchSettings{game_, std::move(mods), std::move(name), std::move(params),
                              std::move(fixed)};
    }

    // Members are initialised in the order they are declared, and each path below is built from
    // one above it, so root_ has to stay first.
    test::TempDir root_;
    const std::string game_ = root_ / "Arma 3";
    const std::string exe_ = game_ + "/arma3battleye.exe";
    const std::string out_ = root_ / "recorded";
    std::string last_line_;
};

TEST_F(LaunchGame, TheGameReceivesExactlyTheBuiltArguments) {
    struct Case {
        const char* what;
        LaunchSettings settings;
        Args expected;
    };
    const Case cases[] = {
        {"blank in the name",
         settings("-name={{character_name}} -noSplash", "", "Max Mustermann"),
         {"-name=Max%20Mustermann", "-noSplash"}},
        {"non-ASCII name",
         settings("-name={{character_name}}", "", "J\xc3\xbcrgen"),
         {"-name=J%C3%BCrgen"}},
        {"empty name",
         settings("-name={{character_name}} {{character_name}} -x", "", ""),
         {"-name=", "-x"}},
        {"quoted path with a blank",
         settings("\"-profiles=/home/u/My Profiles\" -noSplash", "", "a"),
         {"-profiles=/home/u/My Profiles", "-noSplash"}},
        {"unclosed quote", settings("-a \"b c", "", "a"), {"-a", "b c"}},
        {"tab inside a word",
         settings("-world=empty\t-noLogs", "", "a"),
         {"-world=empty\t-noLogs"}},
        {"Unicode spaces in the parameters",
         settings("", " -noPause\t-skipIntro\xc2\xa0-x\xe3\x80\x80\"/My Path\"\n", "a"),
         {"-noPause", "-skipIntro", "-x", "\"/My", "Path\""}},
        {"mod folder with a trailing separator",
         settings("-s", "-mod=/extra", "a", "/srv/mods/"),
         {"-s", "-mod=/extra", "-mod=/srv/mods/@Zellwyn"}},
        {"mod folder with a blank",
         settings("", "", "a", "/srv/My Mods"),
         {"-mod=/srv/My Mods/@Zellwyn"}},
        {"everything empty", settings("", "", ""), {}},
    };
    for (const auto& c : cases) {
        const auto r = launch_and_record(c.settings);
        // The child must run in the game folder, not in the one the tests were started from.
        EXPECT_EQ(r.cwd, game_) << c.what;
        EXPECT_EQ(r.args, c.expected) << c.what;
    }
}

TEST_F(LaunchGame, PrintsTheLaunchLineBeforeTheStart) {
    // The result is not needed, only last_line_; the helper still waits for the child, so the
    // folder is not deleted under a running script.
    launch_and_record(settings("-name={{character_name}} -noSplash", "", "Max Mustermann", "/m"));
    EXPECT_EQ(last_line_,
              "Launching Arma 3: " + exe_ +
                  R"( with args ["-name=Max%20Mustermann", "-noSplash", "-mod=/m/@Zellwyn"])"
                  "\n");
}

TEST_F(LaunchGame, MissingPathOrExecutableStartsNothingAndPrintsNothing) {
    // One starter and one stream serve all three failures, so the two checks at the end cover each
    // of them.
    platform::FakeProcessStarter starter;
    std::ostringstream printed;

    LaunchSettings unset = settings("", "", "");
    // An unset path is an error of its own; an empty string is a valid setting that means the
    // current folder.
    unset.arma_path.reset();
    auto not_configured = launch_game_with(unset, starter, printed);
    ASSERT_FALSE(not_configured);
    EXPECT_EQ(not_configured.error().text(), "Config Error: Arma 3 path not configured");

    const std::string empty_game = root_ / "Empty Game";
    std::filesystem::create_directories(empty_game);
    LaunchSettings missing = settings("", "", "");
    // The trailing slash shows that the message names the joined path, with a single separator.
    missing.arma_path = empty_game + "/";
    auto not_found = launch_game_with(missing, starter, printed);
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().text(),
              "Launch Failed: Arma 3 executable not found at " + empty_game + "/arma3battleye.exe");

    missing.arma_path = root_ / "No Such Folder";
    EXPECT_FALSE(launch_game_with(missing, starter, printed));

    EXPECT_EQ(printed.str(), "");
    EXPECT_TRUE(starter.started().empty());
}

TEST_F(LaunchGame, AFolderNamedLikeTheExecutablePassesTheCheckButFailsToStart) {
    const std::string folder_game = root_ / "Folder Game";
    // The check asks only whether something exists at that path, so a folder gets through. The
    // system then refuses to execute it, with error 13, after the line was printed.
    std::filesystem::create_directories(folder_game + "/arma3battleye.exe");
    std::ostringstream printed;
    LaunchSettings s = settings("-x", "", "");
    s.arma_path = folder_game;
    auto launched = launch_game_with(s, platform::system_process_starter(), printed);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().text(), "Launch Failed: Permission denied (os error 13)");
    EXPECT_EQ(printed.str(),
              "Launching Arma 3: " + folder_game + "/arma3battleye.exe with args [\"-x\"]\n");
}

TEST_F(LaunchGame, ANulByteFailsTheStartAfterTheLine) {
    std::ostringstream printed;
    // The length is given because a plain literal would end at the NUL and leave just "-a".
    auto launched = launch_game_with(settings("", std::string("-a\0b", 4), ""),
                                     platform::system_process_starter(), printed);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().text(), "Launch Failed: nul byte found in provided data");
    EXPECT_EQ(printed.str(), "Launching Arma 3: " + exe_ +
                                 R"( with args ["-a\0b"])"
                                 "\n");

    // The NUL can also arrive through the mod folder, inside the -mod argument. The stream already
    // holds the first line, so it is not compared again.
    auto in_mods = launch_game_with(settings("", "", "", std::string("/m\0x", 4)),
                                    platform::system_process_starter(), printed);
    ASSERT_FALSE(in_mods);
    EXPECT_EQ(in_mods.error().text(), "Launch Failed: nul byte found in provided data");
}

TEST_F(LaunchGame, AnEmptyGamePathIsTheLaunchersWorkingFolder) {
    const auto before = std::filesystem::current_path();
    // The current folder belongs to the whole test process. It is put back before the checks, so
    // later tests don't inherit it and root_ is not removed while it is current.
    std::filesystem::current_path(game_);
    const auto r = launch_and_record(LaunchSettings{"", std::nullopt, "a", "", "-x"});
    std::filesystem::current_path(before);
    EXPECT_EQ(r.cwd, game_);
    EXPECT_EQ(r.args, Args{"-x"});
    EXPECT_EQ(last_line_, "Launching Arma 3: arma3battleye.exe with args [\"-x\"]\n");
}

TEST_F(LaunchGame, HandsTheStarterThePathsAsConfigured) {
    platform::FakeProcessStarter starter;
    std::ostringstream printed;
    LaunchSettings s = settings("-a", "", "");
    // The slash is kept in the working folder passed on, while the program path is joined without
    // doubling it.
    s.arma_path = game_ + "/";
    ASSERT_TRUE(launch_game_with(s, starter, printed));
    const auto started = starter.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, exe_);
    EXPECT_EQ(started[0].args, Args{"-a"});
    EXPECT_EQ(started[0].working_dir, game_ + "/");

    // The executable exists, so the path check passes and this error can come only from the
    // starter; its text is reported behind the usual prefix.
    starter.fail_with(IoError::from_errno(ENOENT));
    auto failed = launch_game_with(s, starter, printed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Launch Failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zellwyn_launcher::launch

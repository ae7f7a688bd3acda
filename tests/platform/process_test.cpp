#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/child_script.h"

namespace zellwyn_launcher::platform {
namespace {

using test::TempDir;

TEST(PosixProcessStarter, PassesEachArgumentAndTheWorkingFolder) {
    TempDir dir;
    test::write_file(dir / "work dir/.keep", "");
    test::write_file(dir / "prog", test::recording_script(dir / "out"), 0755);

    const std::vector<std::string> args = {
        "plain",     "two words",   "",      "quote\"d", "back\\slash",
        "tab\there", "line\nbreak", "$HOME", "*",        "-x=\xff"};
    auto started = system_process_starter().start({dir / "prog", args, dir / "work dir"});
    ASSERT_TRUE(started) << started.error().text();

    const auto out = test::wait_for_file(dir / "out");
    ASSERT_TRUE(out);
    auto recorded = test::split_nul(*out);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.front(), dir / "work dir");
    recorded.erase(recorded.begin());
    // The empty argument is written as an empty field before the next NUL.
    EXPECT_EQ(recorded, args);
}

TEST(PosixProcessStarter, RelativeProgramAndEmptyWorkingFolderUseTheLaunchersFolder) {
    TempDir dir;
    test::write_file(dir / "bin/prog", test::recording_script(dir / "out"), 0755);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto started = system_process_starter().start({"bin/prog", {"a"}, ""});
    std::filesystem::current_path(before);
    ASSERT_TRUE(started) << started.error().text();

    const auto out = test::wait_for_file(dir / "out");
    ASSERT_TRUE(out);
    EXPECT_EQ(test::split_nul(*out), (std::vector<std::string>{dir.path(), "a"}));
}

TEST(PosixProcessStarter, ReportsTheSystemError) {
    TempDir dir;
    test::write_file(dir / "not-executable", "#!/bin/sh\n", 0644);
    std::filesystem::create_directory(dir / "a-folder");
    struct Case {
        ProcessRequest request;
        std::string text;
    };
    const Case cases[] = {
        {{dir / "missing", {}, ""}, "No such file or directory (os error 2)"},
        {{dir / "a-folder", {}, ""}, "Permission denied (os error 13)"},
        {{dir / "not-executable", {}, ""}, "Permission denied (os error 13)"},
        {{"/bin/true", {}, dir / "no-such-folder"}, "No such file or directory (os error 2)"},
        {{"/bin/true", {std::string("a\0b", 3)}, ""}, "nul byte found in provided data"},
        {{std::string("/bin/true\0x", 11), {}, ""}, "nul byte found in provided data"},
        {{"/bin/true", {}, std::string("/tmp\0x", 6)}, "nul byte found in provided data"},
    };
    for (const auto& c : cases) {
        auto started = system_process_starter().start(c.request);
        ASSERT_FALSE(started) << c.request.program;
        EXPECT_EQ(started.error().text(), c.text) << c.request.program;
    }
}

// The child must not hold the launcher's other descriptors (a held pipe end or socket
// would keep the launcher's resources alive as long as the game runs) and must start with
// default signal handling and nothing blocked.
TEST(PosixProcessStarter, ChildGetsOnlyStandardDescriptorsAndDefaultSignals) {
    TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
    const int leaked_read = ::dup2(fds[0], 40);
    const int leaked_write = ::dup2(fds[1], 41);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_EQ(leaked_read, 40);
    ASSERT_EQ(leaked_write, 41);

    // Ignored and blocked signals would otherwise be inherited across exec.
    struct sigaction ignore {};
    struct sigaction old_usr1 {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGUSR1, &ignore, &old_usr1);
    sigset_t block;
    sigset_t old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    // `ls` lists the shell's descriptors from outside, so its own do not show. It writes to
    // a file of its own: in a pipeline the shell itself would hold a pipe end for a moment.
    // The shell resets its signal mask, so the signal state is read by a plain program.
    test::write_file(dir / "prog",
                     test::script_writing(dir / "fds",
                                          "  ls /proc/$$/fd > \"$out.raw\"\n"
                                          "  tr '\\n' ' ' < \"$out.raw\""),
                     0755);
    auto fds_started = system_process_starter().start({dir / "prog", {}, ""});
    auto status_started =
        system_process_starter().start({"/bin/cp", {"/proc/self/status", dir / "status.tmp"}, ""});

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::close(leaked_read);
    ::close(leaked_write);
    ASSERT_TRUE(fds_started) << fds_started.error().text();
    ASSERT_TRUE(status_started) << status_started.error().text();

    const auto fd_line = test::wait_for_file(dir / "fds");
    ASSERT_TRUE(fd_line);
    std::set<int> child_fds;
    std::istringstream fd_words(*fd_line);
    for (int fd; fd_words >> fd;)
        child_fds.insert(fd);
    EXPECT_TRUE(child_fds.count(0) && child_fds.count(1) && child_fds.count(2)) << *fd_line;
    EXPECT_FALSE(child_fds.count(40)) << *fd_line;
    EXPECT_FALSE(child_fds.count(41)) << *fd_line;
    // The shell keeps its script open on a descriptor of 10 or above; nothing else.
    for (const int fd : child_fds)
        EXPECT_TRUE(fd <= 2 || fd >= 10) << *fd_line;

    // cp writes while it copies; wait until it has ended (reaped, so /proc knows it no more
    // as running) by polling for a complete copy: the status text ends with a line feed
    // after its last field.
    std::optional<std::string> status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        status = test::read_file(dir / "status.tmp");
        if (status && status->find("nonvoluntary_ctxt_switches") != std::string::npos &&
            status->back() == '\n') {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(status);
    std::istringstream lines(*status);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
        const bool blocked = line.rfind("SigBlk:", 0) == 0;
        const bool ignored = line.rfind("SigIgn:", 0) == 0;
        if (!blocked && !ignored) continue;
        ++seen;
        auto mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        // Signals 32 and 33 are the C library's own (below SIGRTMIN); it ignores them in
        // every child it spawns and no program may use them.
        if (ignored) mask &= ~((1ull << 31) | (1ull << 32));
        EXPECT_EQ(mask, 0u) << line;
    }
    EXPECT_EQ(seen, 2) << *status;
}

// The game writes where the launcher writes; a program whose output is none of the
// launcher's gets the null device for all three.
TEST(PosixProcessStarter, StandardStreamsAreSharedOrTheNullDevice) {
    std::vector<std::string> own;
    for (int fd = 0; fd < 3; ++fd) {
        std::error_code closed;  // a stream the test was started without reads as ""
        own.push_back(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), closed));
    }
    struct Case {
        ProcessRequest::Streams streams;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {ProcessRequest::Streams::Shared, own},
        {ProcessRequest::Streams::Null, {"/dev/null", "/dev/null", "/dev/null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streams == ProcessRequest::Streams::Null ? "null" : "shared");
        TempDir dir;
        // Read before any redirection of the script's own.
        const std::string out = dir / "fds";
        test::write_file(dir / "prog",
                         "#!/bin/sh\n"
                         "a=$(readlink /proc/$$/fd/0)\n"
                         "b=$(readlink /proc/$$/fd/1)\n"
                         "c=$(readlink /proc/$$/fd/2)\n"
                         "printf '%s\\0%s\\0%s\\0' \"$a\" \"$b\" \"$c\" > '" +
                             out + ".tmp'\n" + "mv '" + out + ".tmp' '" + out + "'\n",
                         0755);
        auto started = system_process_starter().start({dir / "prog", {}, "", c.streams});
        ASSERT_TRUE(started) << started.error().text();
        const auto fds = test::wait_for_file(out);
        ASSERT_TRUE(fds);
        EXPECT_EQ(test::split_nul(*fds), c.expected);
    }
}

TEST(PosixProcessStarter, EndedChildIsReapedWithoutBeingWaitedFor) {
    TempDir dir;
    test::write_file(dir / "prog", test::script_writing(dir / "out", "  echo $$"), 0755);
    ASSERT_TRUE(system_process_starter().start({dir / "prog", {}, ""}));
    const auto out = test::wait_for_file(dir / "out");
    ASSERT_TRUE(out);
    const std::string stat_path = "/proc/" + std::to_string(std::stoi(*out)) + "/stat";

    // A child that ended but was never reaped stays in the table as a zombie.
    bool gone = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        gone = !test::read_file(stat_path).has_value();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << test::read_file(stat_path).value_or("");
}

TEST(FindInPath, FindsExecutableFilesInAbsoluteFolders) {
    TempDir dir;
    test::write_file(dir / "a/tool", "#!/bin/sh\n", 0644);  // not executable
    test::write_file(dir / "b/tool", "#!/bin/sh\n", 0755);
    std::filesystem::create_directories(dir / "c/dir-tool");
    const std::string list = "::" + (dir / "a") + ":relative:" + (dir / "c") + ":" + (dir / "b/");
    EXPECT_EQ(find_in_path("tool", list), dir / "b/tool");
    EXPECT_EQ(find_in_path("dir-tool", list), "");
    EXPECT_EQ(find_in_path("b/tool", dir.path()), "");
    EXPECT_EQ(find_in_path("missing", list), "");
}

}  // namespace
}  // namespace zellwyn_launcher::platform

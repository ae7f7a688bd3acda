// Reads that only ever take a regular file, and the stale-temporary clean-up beside a file
// written by write_file_atomic.
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zellwyn_launcher::platform::Links;
using zellwyn_launcher::platform::open_regular_file;
using zellwyn_launcher::platform::read_file_to_string;
using zellwyn_launcher::platform::remove_stale_temporaries;
using zellwyn_launcher::platform::write_file_atomic;

// Opening a pipe for reading normally blocks until a writer appears. Nobody writes to this one, so
// the test would hang if open_regular_file waited.
TEST(OpenRegularFile, OtherKindsAnswerAtOnceAsUnreadable) {
    std::string tmpl = (fs::temp_directory_path() / "zl-kinds-XXXXXX").string();
    // mkdtemp replaces the X characters in tmpl itself, which is why the string must be writable.
    const fs::path dir = ::mkdtemp(tmpl.data());
    std::ofstream(dir / "plain") << "text";
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (dir / "sock").string();
    // sun_path is a small fixed array and the copy includes the closing NUL, so the path has to be
    // shorter than the array.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    // Binding is what creates the socket file in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_symlink(dir / "plain", dir / "to-plain");
    fs::create_symlink(dir / "pipe", dir / "to-pipe");

    const std::string unreadable = "No such device or address (os error 6)";
    struct Case {
        fs::path path;
        Links links;
        std::string answer;  // the content, or the error text after "error: "
    };
    // With Follow a link is judged by its target, so one to a pipe fails as the pipe does. With
    // Refuse even a link to a regular file fails. A folder has its own error, unlike the pipe,
    // socket and device, which share one.
    const Case cases[] = {
        {dir / "plain", Links::Follow, "text"},
        {dir / "to-plain", Links::Follow, "text"},
        {dir / "to-plain", Links::Refuse, "error: Too many levels of symbolic links (os error 40)"},
        {dir, Links::Follow, "error: Is a directory (os error 21)"},
        {dir / "pipe", Links::Follow, "error: " + unreadable},
        {dir / "to-pipe", Links::Follow, "error: " + unreadable},
        {dir / "sock", Links::Follow, "error: " + unreadable},
        {"/dev/null", Links::Follow, "error: " + unreadable},
        {dir / "missing", Links::Follow, "error: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto fd = open_regular_file(c.path.string(), c.links);
        std::string got;
        if (fd) {
            char buf[16];
            // A failed read leaves got empty, which matches none of the expected answers.
            const ssize_t n = ::read(fd->get(), buf, sizeof buf);
            got.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else {
            got = "error: " + fd.error().text();
        }
        EXPECT_EQ(got, c.answer) << c.path;
    }
    // The whole-file read is the same gate.
    auto piped = read_file_to_string((dir / "pipe").string());
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error().text(), unreadable);
    ::close(sock);
    fs::remove_all(dir);
}

TEST(StaleTemporaries, OnlyThoseOfEndedWritersGo) {
    std::string tmpl = (fs::temp_directory_path() / "zl-stale-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    const std::string prefix = ".settings.json.tmp-";
    // A temporary is named after the file, then the writer's process id and a number. It goes if
    // that process no longer runs or the id is our own; the parent is alive, so its file stays.
    // Both parts must be digits, and 12345678901 is too large for a process id, so that name is
    // not taken as one.
    const std::vector<std::pair<std::string, bool>> cases = {
        {prefix + "999999999-3", true},                        // no such process
        {prefix + std::to_string(::getpid()) + "-7", true},    // an earlier holder of our id
        {prefix + std::to_string(::getppid()) + "-0", false},  // a running writer
        {prefix + "notes", false},                             // not the pattern
        {prefix + "12-", false},
        {prefix + "-12", false},
        {prefix + "1x-2", false},
        {prefix + "12345678901-2", false},
        {".other.json.tmp-999999999-3", false},  // another file's
        {"settings.json.tmp-999999999-3", false},
    };
    for (const auto& [name, gone] : cases)
        std::ofstream(dir / name) << "x";
    // This name and the link's both match the pattern with an ended process, so only their kind
    // keeps them.
    fs::create_directory(dir / (prefix + "999999998-0"));  // a folder is never removed
    fs::create_symlink(dir / "target", dir / (prefix + "999999997-0"));
    std::ofstream(dir / "target") << "t";

    // Two is the number of rows marked true; the folder and the link must not be counted.
    EXPECT_EQ(remove_stale_temporaries((dir / "settings.json").string()), 2u);
    for (const auto& [name, gone] : cases)
        EXPECT_EQ(fs::exists(dir / name), !gone) << name;
    EXPECT_TRUE(fs::is_directory(dir / (prefix + "999999998-0")));
    // is_symlink looks at the link itself, where exists would look at its target.
    EXPECT_TRUE(fs::is_symlink(dir / (prefix + "999999997-0")));
    EXPECT_TRUE(fs::exists(dir / "target"));

    // The writer's own temporaries never stay behind it.
    ASSERT_TRUE(write_file_atomic((dir / "settings.json").string(), "{}"));
    // A leftover under our own id would count as stale, so zero shows that the write left none.
    EXPECT_EQ(remove_stale_temporaries((dir / "settings.json").string()), 0u);
    fs::remove_all(dir);
}

/*
 * Follows an address from the check on its form to the start of the desktop's opener. The first
 * two tests are plain string tables for is_openable_address and file_address; the third gives
 * XdgOpener a starter that records requests, and the fourth runs a real script through the system
 * starter. Both XdgOpener tests change PATH for the whole process, so they put it back before the
 * first ASSERT that could leave the test early.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/child_script.h"
#include "platform/fake_process_starter.h"

namespace zellwyn_launcher::platform {
namespace {

TEST(Opener, OpensOnlyWebMailTelephoneAndVoiceChatAddresses) {
    for (const char* ok : {"http://a", "https://zellwyn.example/x?y=1", "HTTPS://A",
                           "HTTP://example.com", "Https://x", "mailto:a@b.c", "mailto:a@b",
                           "tel:+49123", "ts3server://ts.zellwyn.example"}) {
        EXPECT_TRUE(is_openable_address(ok)) << ok;
    }
    for (const char* bad :
         {"", "https", "https:/x", "https://", "mailto:", "ftp://x", "file:///x", "file://",
          "file:///home/u/Arma%203", "ts3server:x", "https://x\ny", "https://a b",
          "data:text/html,x", "javascript:alert(1)", "/home/u", "--help"}) {
        EXPECT_FALSE(is_openable_address(bad)) << bad;
    }
}

TEST(Opener, FileAddressEncodesThePath) {
    EXPECT_EQ(file_address("/home/u/Arma 3/@Zellwyn"), "file:///home/u/Arma%203/%40Zellwyn");
    // The two bytes of ü, C3 BC, are escaped one by one. A % in the name becomes %25, as "%x"
    // would otherwise read as an escape, and a bare # or ? would begin a fragment or a query.
    EXPECT_EQ(file_address("/a/J\xc3\xbcrgen/%x#?"), "file:///a/J%C3%BCrgen/%25x%23%3F");
}

TEST(Opener, StartsXdgOpenFromPathWithTheAddressAsItsOneArgument) {
    test::TempDir dir;
    test::write_file(dir / "bin/xdg-open", "#!/bin/sh\n", 0755);
    const char* old = std::getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("PATH", (dir / "bin").c_str(), 1);

    FakeProcessStarter starter;
    XdgOpener opener(starter);
    auto ok = opener.open("https://zellwyn.example/a%20b");
    auto folder = opener.open_folder("/home/u/Arma 3");
    // Passed on, a text with a leading dash would reach the program as an option instead of an
    // address.
    auto refused = opener.open("-e /bin/sh");
    auto no_folder = opener.open_folder("");
    ::setenv("PATH", (dir / "nothing").c_str(), 1);
    auto missing = opener.open("https://zellwyn.example/");
    ::setenv("PATH", saved.c_str(), 1);

    ASSERT_TRUE(ok);
    ASSERT_TRUE(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invalid argument (os error 22)");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().text(), "Invalid argument (os error 22)");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    const auto started = starter.started();
    // Five calls leave two requests: the refused address, the empty folder and the program not
    // found in PATH end before the starter is asked.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].program, dir / "bin/xdg-open");
    EXPECT_EQ(started[0].args, std::vector<std::string>{"https://zellwyn.example/a%20b"});
    EXPECT_EQ(started[1].args, std::vector<std::string>{"file:///home/u/Arma%203"});
}

// The desktop's opener and the browser it starts print freely; none of it may reach the
// launcher's output, whose lines are its commands' own.
TEST(Opener, TheOpenedProgramWritesNothingIntoTheLaunchersOutput) {
    test::TempDir dir;
    const std::string done = dir / "done";
    // The marker is renamed into place after both echoes, so once it exists the noise has been
    // written. touch and mv are why PATH below keeps /usr/bin and /bin behind the test's folder.
    test::write_file(dir / "bin/xdg-open",
                     "#!/bin/sh\n"
                     "echo 'opener noise on stdout'\n"
                     "echo 'opener noise on stderr' >&2\n"
                     "touch '" +
                         done + ".tmp' && mv '" + done + ".tmp' '" + done + "'\n",
                     0755);
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    ::setenv("PATH", ((dir / "bin") + ":/usr/bin:/bin").c_str(), 1);
    XdgOpener opener(system_process_starter());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto opened = opener.open("https://zellwyn.example/");
    // The wait has to come before the captures end; otherwise late output would be missed and the
    // test would pass without showing anything.
    const bool ended = test::wait_for_file(done).has_value();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::setenv("PATH", saved.c_str(), 1);

    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(ended);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace zellwyn_launcher::platform

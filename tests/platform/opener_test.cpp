#include "platform/opener.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/child_script.h"
#include "platform/fake_process_starter.h"

namespace zellwyn_launcher::platform {
namespace {

TEST(Opener, AcceptsOnlyFileAndWebAddresses) {
    for (const char* ok : {"file:///home/u/Arma%203", "https://zellwyn.example/tos",
                           "HTTP://example.com", "Https://x"}) {
        EXPECT_TRUE(is_openable_address(ok)) << ok;
    }
    for (const char* bad : {"", "/home/u", "--help", "ftp://x", "javascript:alert(1)", "https://",
                            "file://", "https://x\ny", "mailto:a@b"}) {
        EXPECT_FALSE(is_openable_address(bad)) << bad;
    }
}

TEST(Opener, FileAddressEncodesThePath) {
    EXPECT_EQ(file_address("/home/u/Arma 3/@Zellwyn"), "file:///home/u/Arma%203/%40Zellwyn");
    EXPECT_EQ(file_address("/a/J\xc3\xbcrgen/%x#?"), "file:///a/J%C3%BCrgen/%25x%23%3F");
}

TEST(Opener, StartsXdgOpenFromPathWithTheAddressAsItsOneArgument) {
    test::TempDir dir;
    test::write_file(dir / "bin/xdg-open", "#!/bin/sh\n", 0755);
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    ::setenv("PATH", (dir / "bin").c_str(), 1);

    FakeProcessStarter starter;
    XdgOpener opener(starter);
    auto ok = opener.open("https://zellwyn.example/a b");
    auto refused = opener.open("-e /bin/sh");
    ::setenv("PATH", (dir / "nothing").c_str(), 1);
    auto missing = opener.open("https://zellwyn.example/");
    ::setenv("PATH", saved.c_str(), 1);

    ASSERT_TRUE(ok);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invalid argument (os error 22)");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    const auto started = starter.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, dir / "bin/xdg-open");
    EXPECT_EQ(started[0].args, std::vector<std::string>{"https://zellwyn.example/a b"});
}

}  // namespace
}  // namespace zellwyn_launcher::platform

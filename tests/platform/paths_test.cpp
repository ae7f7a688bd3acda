// The safe relative path test over a table of outside paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"

using zellwyn_launcher::platform::is_safe_relative_path;
using zellwyn_launcher::platform::normal_relative_path;
using zellwyn_launcher::platform::relative_components;

// Both slashes separate components, so "a\\..\\b" is refused just like "a/../b". Only a whole
// component of two dots is refused; "..a", "a..b" and "..." are ordinary names. Something must
// remain once empty and "." components are dropped: "./" fails, "./.a" passes.
TEST(SafeRelativePath, Table) {
    // A leading letter with a colon is refused even without a slash, as in "c:a", while "1:a" has
    // no drive letter. The NUL case gives its length, since the bare literal would end at "a" and
    // test a safe path.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"addons/a.pbo", true},
        {"addons\\a.pbo", true},
        {"a", true},
        {"./a", true},
        {"a/./b", true},
        {"a..b/c", true},
        {"..a", true},
        {"a/b..", true},
        {"...", true},
        {"a//b", true},
        {"a/", true},
        {".", false},  // names nothing
        {"./", false},
        {"././/.", false},
        {"./.a", true},
        {"", false},
        {"..", false},
        {"../a", false},
        {"a/..", false},
        {"a/../b", false},
        {"a\\..\\b", false},
        {"a/..\\b", false},
        {"/etc/passwd", false},
        {"\\server\\share", false},
        {"C:", false},
        {"c:a", false},
        {"C:\\a", false},
        {"z:/a", false},
        {"1:a", true},
        {":a", true},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(is_safe_relative_path(path), safe) << "\"" << path << "\"";
}

TEST(NormalRelativePath, Table) {
    // For example ".\\addons\\\\.\\a.pbo/" splits into ".", "addons", "", ".", "a.pbo" and "";
    // without the empty and "." parts, "addons/a.pbo" is left.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"addons/a.pbo", "addons/a.pbo"},
        {"./addons/a.pbo", "addons/a.pbo"},
        {"addons//a.pbo", "addons/a.pbo"},
        {"addons/./a.pbo", "addons/a.pbo"},
        {"addons\\a.pbo", "addons/a.pbo"},
        {".\\addons\\\\.\\a.pbo/", "addons/a.pbo"},
        {"addons/a.pbo/.", "addons/a.pbo"},
        {"..a/.b/...", "..a/.b/..."},      // only "." itself is dropped
        {"Addons/A.PBO", "Addons/A.PBO"},  // letter case counts
        {".", ""},
        {"", ""},
    };
    for (const auto& [path, normal] : cases) {
        EXPECT_EQ(normal_relative_path(path), normal) << "\"" << path << "\"";
        // The components joined by single slashes must give the same text, so the two functions
        // cannot drift apart; for "." there are none and the text stays empty.
        std::string joined;
        for (const auto& part : relative_components(path))
            joined += (joined.empty() ? "" : "/") + part;
        EXPECT_EQ(joined, normal) << "\"" << path << "\"";
    }
}

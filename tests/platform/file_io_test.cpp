// The stale-temporary clean-up beside a file written by write_file_atomic.
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zellwyn_launcher::platform::remove_stale_temporaries;
using zellwyn_launcher::platform::write_file_atomic;

TEST(StaleTemporaries, OnlyThoseOfEndedWritersGo) {
    std::string tmpl = (fs::temp_directory_path() / "zl-stale-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    const std::string prefix = ".settings.json.tmp-";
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
    fs::create_directory(dir / (prefix + "999999998-0"));  // a folder is never removed
    fs::create_symlink(dir / "target", dir / (prefix + "999999997-0"));
    std::ofstream(dir / "target") << "t";

    EXPECT_EQ(remove_stale_temporaries((dir / "settings.json").string()), 2u);
    for (const auto& [name, gone] : cases)
        EXPECT_EQ(fs::exists(dir / name), !gone) << name;
    EXPECT_TRUE(fs::is_directory(dir / (prefix + "999999998-0")));
    EXPECT_TRUE(fs::is_symlink(dir / (prefix + "999999997-0")));
    EXPECT_TRUE(fs::exists(dir / "target"));

    // The writer's own temporaries never stay behind it.
    ASSERT_TRUE(write_file_atomic((dir / "settings.json").string(), "{}"));
    EXPECT_EQ(remove_stale_temporaries((dir / "settings.json").string()), 0u);
    fs::remove_all(dir);
}

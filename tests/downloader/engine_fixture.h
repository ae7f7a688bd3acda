#pragma once
// Shared pieces of the update engine tests: a temporary install folder, file helpers, the
// event recorder and a captured standard output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/event_log.h"
#include "fixtures/files.h"
#include "json/json.h"
#include "services/event_payloads/event_sink.h"

namespace zellwyn_launcher::engine_testing {

namespace fs = std::filesystem;
using test_fixtures::EventLog;
using test_fixtures::read_file;
using test_fixtures::TempDir;
using test_fixtures::write_file;

inline void set_mtime(const fs::path& p, std::int64_t seconds) {
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Standard output of the test binary while it lives, split into lines.
class CapturedLines {
  public:
    CapturedLines() { ::testing::internal::CaptureStdout(); }
    ~CapturedLines() {
        if (!done_) ::testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> take() {
        done_ = true;
        std::string text = ::testing::internal::GetCapturedStdout();
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

  private:
    bool done_ = false;
};

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace zellwyn_launcher::engine_testing

#pragma once
// Shared pieces of the update engine tests: a temporary install folder, file helpers, an
// event recorder and a captured standard output. A namespace of their own: the Workshop
// fixture, also used in this binary, has classes of the same names.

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

#include "fixtures/files.h"
#include "json/json.h"
#include "services/event_payloads/event_sink.h"

namespace zellwyn_launcher::engine_testing {

namespace fs = std::filesystem;
using test_fixtures::read_file;
using test_fixtures::TempDir;
using test_fixtures::write_file;

inline void set_mtime(const fs::path& p, std::int64_t seconds) {
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

struct Event {
    std::string name;
    json::Value payload;
    std::string phase() const {
        const json::Value* v = payload.find("phase");
        return v && v->is_string() ? v->as_string() : "";
    }
    std::string message() const {
        const json::Value* v = payload.find("message");
        return v && v->is_string() ? v->as_string() : "";
    }
    std::uint64_t number(std::string_view key) const {
        const json::Value* v = payload.find(key);
        return v && v->is_number() && v->as_number().kind == json::Number::Kind::U64
                   ? v->as_number().u
                   : ~0ull;
    }
};

class EventLog {
  public:
    services::EventSink sink() {
        return [this](std::string_view name, std::string payload) {
            std::lock_guard lock(m_);
            list_.push_back({std::string(name), *json::parse_value(payload)});
        };
    }
    std::vector<Event> all() {
        std::lock_guard lock(m_);
        return list_;
    }
    // "phase|message|current|total" of every "sync-phase" event.
    std::vector<std::string> phases() {
        std::vector<std::string> out;
        for (const auto& e : all()) {
            if (e.name != "sync-phase") continue;
            out.push_back(e.phase() + "|" + e.message() + "|" +
                          std::to_string(e.number("current")) + "|" +
                          std::to_string(e.number("total")));
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(m_);
        list_.clear();
    }

  private:
    std::mutex m_;
    std::vector<Event> list_;
};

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

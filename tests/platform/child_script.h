#pragma once
// Test helpers for started children: temporary folders, a recording script, waiting for
// what the child writes.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zellwyn_launcher::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zl-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // The recorded working folder is the resolved one; compare against the same form.
        path_ = std::filesystem::canonical(pattern).string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The child runs on its own; wait (generously, for slow machines) until its output lands.
inline std::optional<std::string> wait_for_file(
    const std::string& path, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto content = read_file(path)) return content;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

inline std::vector<std::string> split_nul(const std::string& data) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin < data.size()) {
        const std::size_t end = data.find('\0', begin);
        if (end == std::string::npos) {
            parts.push_back(data.substr(begin));
            break;
        }
        parts.push_back(data.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// A shell script that writes its resolved working folder and then each argument, each
// followed by a NUL, to `out_path` (written aside and renamed, so a reader never sees half).
inline std::string recording_script(const std::string& out_path) {
    return "#!/bin/sh\n"
           "out='" +
           out_path +
           "'\n"
           "{\n"
           "  printf '%s\\0' \"$(pwd -P)\"\n"
           "  for a in \"$@\"; do printf '%s\\0' \"$a\"; done\n"
           "} > \"$out.tmp\"\n"
           "mv \"$out.tmp\" \"$out\"\n";
}

// A shell script that runs `body` with its output going to `out_path` (renamed into place).
inline std::string script_writing(const std::string& out_path, const std::string& body) {
    return "#!/bin/sh\n"
           "out='" +
           out_path +
           "'\n"
           "{\n" +
           body +
           "\n} > \"$out.tmp\"\n"
           "mv \"$out.tmp\" \"$out\"\n";
}

}  // namespace zellwyn_launcher::test

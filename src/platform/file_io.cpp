#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/text.h"

namespace zellwyn_launcher::platform {

namespace {

IoError last_error() {
    return IoError::from_errno(errno);
}

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

IoError nul_error() {
    return IoError::custom("file name contained an unexpected NUL byte");
}

}  // namespace

BasicResult<std::string, IoError> read_file_to_string(const std::string& path) {
    if (has_nul(path)) return make_err(nul_error());
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_err(last_error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            IoError e = last_error();
            ::close(fd);
            return make_err(std::move(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(out)) return make_err(IoError::custom("stream did not contain valid UTF-8"));
    return out;
}

BasicResult<void, IoError> write_file_atomic(const std::string& path, std::string_view content) {
    if (has_nul(path)) return make_err(nul_error());
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path target(path);
    std::string tmp = (target.parent_path() /
                       ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                        "-" + std::to_string(counter.fetch_add(1))))
                          .string();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return make_err(last_error());
    auto fail = [&](IoError e) -> BasicResult<void, IoError> {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return make_err(std::move(e));
    };
    if (auto written = write_all(fd, content); !written) return fail(written.error());
    if (::fsync(fd) != 0) return fail(last_error());
    if (::close(fd) != 0) {
        fd = -1;
        return fail(last_error());
    }
    fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());
    return {};
}

BasicResult<void, IoError> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_err(last_error());
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

BasicResult<void, IoError> create_dir_all(const std::string& path) {
    if (has_nul(path)) return make_err(nul_error());
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return make_err(IoError::from_error_code(ec));
    return {};
}

}  // namespace zellwyn_launcher::platform

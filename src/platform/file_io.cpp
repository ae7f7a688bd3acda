/*
 * Reads, replaces and checks files through POSIX calls, reporting most failures as IoError values.
 * Reads go through open_regular_file, which admits only regular files. write_file_atomic builds a
 * temporary file beside the target and renames it over the target; remove_stale_temporaries
 * recognises leftovers by the same name pattern, so temporary_prefix, the suffix and writer_of
 * must change together.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "text/utf8.h"

namespace zellwyn_launcher::platform {

namespace {

IoError last_error() {
    // Must run right after the failed call, since a later call may overwrite errno.
    return IoError::from_errno(errno);
}

bool has_nul(std::string_view s) {
    // The system calls stop at the first NUL, so such a path would silently name a different file.
    return s.find('\0') != std::string_view::npos;
}

IoError nul_error() {
    return IoError::custom("file name contained an unexpected NUL byte");
}

// ".<name>.tmp-": the start of every temporary name of write_file_atomic for `name`.
std::string temporary_prefix(const std::string& name) {
    return "." + name + ".tmp-";
}

// The writer's process id of a name "<prefix><pid>-<n>", or 0 when it is no such name.
pid_t writer_of(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return 0;
    std::string_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    // Both numbers must be present: for prefix ".a.tmp-", the name ".a.tmp-123-4" gives 123, while
    // ".a.tmp-123-" gives 0.
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
    auto digits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // At most nine digits keeps the number within a 32-bit pid_t and std::stol from throwing.
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)) || dash > 9) return 0;
    return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
}

}  // namespace

BasicResult<UniqueFd, IoError> open_regular_file(const std::string& path, Links links) {
    if (has_nul(path)) return make_err(nul_error());
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check below
    // then rejects it.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Applies to the last path component only; links in parent folders are still followed.
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) return make_err(last_error());
    struct stat st {};
    // Examines the opened descriptor rather than the path, so the checked file is the one that
    // will be read even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return make_err(last_error());
    if (S_ISDIR(st.st_mode)) return make_err(IoError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return make_err(IoError::from_errno(ENXIO));
    return fd;
}

BasicResult<std::string, IoError> read_file_bytes(const std::string& path) {
    auto fd = open_regular_file(path);
    if (!fd) return make_err(std::move(fd).error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_err(last_error());
        }
        // Zero means end of file, so the size need not be known beforehand and a file that grows
        // is read to its current end.
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

BasicResult<std::string, IoError> read_file_to_string(const std::string& path) {
    auto out = read_file_bytes(path);
    if (out && !text::is_valid_utf8(*out))
        return make_err(IoError::custom("stream did not contain valid UTF-8"));
    return out;
}

BasicResult<void, IoError> write_file_atomic(const std::string& path, std::string_view content) {
    if (has_nul(path)) return make_err(nul_error());
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path target(path);
    // Same folder as the target because rename cannot cross file systems. The process id separates
    // processes and the counter separates writes within one.
    std::string tmp = (target.parent_path() /
                       (temporary_prefix(target.filename().string()) + std::to_string(::getpid()) +
                        "-" + std::to_string(counter.fetch_add(1))))
                          .string();
    // O_EXCL refuses an existing name instead of writing into it. The target ends up with this new
    // file's mode, not its former one.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return make_err(last_error());
    // Callers evaluate the error argument first, so the close and unlink here cannot change the
    // errno being reported.
    auto fail = [&](IoError e) -> BasicResult<void, IoError> {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return make_err(std::move(e));
    };
    if (auto written = write_all(fd, content); !written) return fail(written.error());
    // Content is flushed before the rename, so that a crash does not leave the target name on data
    // that never reached the disk.
    if (::fsync(fd) != 0) return fail(last_error());
    if (::close(fd) != 0) {
        // The descriptor counts as released even when close fails; closing it again could hit one
        // another thread has just opened.
        fd = -1;
        return fail(last_error());
    }
    fd = -1;
    // Replaces the target in one step: a reader opening it gets the old content or the new, never
    // a part.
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

std::size_t remove_stale_temporaries(const std::string& path) {
    if (has_nul(path)) return 0;
    const std::filesystem::path target(path);
    const std::string prefix = temporary_prefix(target.filename().string());
    // A bare file name has an empty parent path, which opendir would reject.
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::size_t removed = 0;
    while (dirent* e = ::readdir(dir)) {
        const pid_t writer = writer_of(e->d_name, prefix);
        // Zero marks a foreign name and must not reach kill, where it would address the whole
        // process group.
        if (writer <= 0) continue;
        // Only ESRCH proves that the writer has ended; EPERM means it runs under another user.
        // This process's own files count as left over, so no write to the same path may be under
        // way here.
        const bool gone = writer == ::getpid() || (::kill(writer, 0) != 0 && errno == ESRCH);
        struct stat st {};
        if (!gone || ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        // Only successful removals count; a file that cannot be deleted is passed over.
        if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

BasicResult<void, IoError> create_dir_all(const std::string& path) {
    if (has_nul(path)) return make_err(nul_error());
    std::error_code ec;
    // Folders that already exist are no error.
    std::filesystem::create_directories(path, ec);
    if (ec) return make_err(IoError::from_error_code(ec));
    return {};
}

namespace {

bool stat_path(std::string_view path, struct stat& st) {
    if (path.find('\0') != std::string_view::npos) return false;
    // A string_view need not end in NUL, which stat requires, hence the copy.
    const std::string text(path);
    return ::stat(text.c_str(), &st) == 0;
}

}  // namespace

bool path_exists(std::string_view path) {
    struct stat st;
    // stat follows links, so a dangling link counts as absent, as does a path that cannot be
    // examined.
    return stat_path(path, st);
}

bool is_directory(std::string_view path) {
    struct stat st;
    // st is filled only when stat succeeds, so the order of the two tests matters.
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

}  // namespace zellwyn_launcher::platform

/*
 * Finds the running program's file, tests whether a file starts with a suitable ELF header, and
 * swaps a new program file into place. The swap copies into a temporary file beside the target and
 * renames it only after the content is flushed and the mode set. replace_executable does not look
 * at the header itself, so a caller that wants that test must make it first.
 */
#include "services/updater/self_install.h"

#include <elf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::services::updater {

namespace {

using platform::UniqueFd;

// Reads errno, so it must be called directly after the failing call, before another one can
// overwrite it.
Err<IoError> os_error() {
    return make_err(IoError::from_errno(errno));
}

BasicResult<void, IoError> copy_fd(int from, int to) {
    std::vector<char> buffer(1024 * 1024);
    while (true) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error();
        if (n == 0) return {};
        auto written =
            platform::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!written) return written;
    }
}

}  // namespace

// Call it before replacing the file: once the running file has been renamed over, Linux shows the
// link's target with " (deleted)" appended.
std::string running_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

BasicResult<bool, IoError> is_launcher_executable(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return os_error();
    Elf64_Ehdr header{};
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&header);
    // A read may return fewer bytes than asked for, so it continues until the header is full. A
    // file that ends earlier is answered with false, not an error.
    while (got < sizeof header) {
        ssize_t n = ::read(fd.get(), bytes + got, sizeof header - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error();
        if (n == 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
           header.e_ident[EI_VERSION] == EV_CURRENT &&
           (header.e_type == ET_EXEC || header.e_type == ET_DYN) && header.e_machine == EM_X86_64;
}

BasicResult<void, IoError> replace_executable(const std::string& package,
                                              const std::string& target) {
    std::filesystem::path target_path(target);
    std::string folder = target_path.parent_path().string();
    // A bare file name such as "run" has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";

    mode_t mode = 0755;
    // Only the permission bits are carried over; set-user-id, set-group-id and sticky bits are
    // dropped.
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;

    UniqueFd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return os_error();

    // Same folder as the target, so the rename stays on one file system and is atomic.
    std::string temp = folder + "/." + target_path.filename().string() + ".update-XXXXXX";
    // mkostemp writes the chosen name back into `temp`, which the rename and the cleanup use. It
    // creates the file readable and writable by the owner alone, so the mode has to be set below.
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) return os_error();
    auto written = [&]() -> BasicResult<void, IoError> {
        if (auto c = copy_fd(in.get(), out.get()); !c) return c;
        if (::fsync(out.get()) != 0) return os_error();
        if (::fchmod(out.get(), mode) != 0) return os_error();
        // Closed before anything may start it: an open writer makes exec fail (ETXTBSY).
        if (::close(out.release()) != 0) return os_error();
        if (::rename(temp.c_str(), target.c_str()) != 0) return os_error();
        return {};
    }();
    if (!written) {
        // Does nothing if the descriptor was already released for closing. The error was captured
        // in `written`, so this cleanup cannot change it.
        out.reset();
        ::unlink(temp.c_str());
        return written;
    }
    // The rename reaches the disk with the folder's entry.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return {};
}

}  // namespace zellwyn_launcher::services::updater

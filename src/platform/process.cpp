/*
 * Starts child processes with posix_spawn and finds programs in a PATH text. start refuses NUL
 * bytes, makes the program path absolute, gathers signal, folder and descriptor settings in a
 * SpawnSetup, spawns, and leaves the waiting to a detached thread. The setup calls share rc: the
 * first failure skips the later ones, so a single check before the spawn covers them all.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace zellwyn_launcher::platform {

namespace {

// A C string ends at its first NUL, so the system would act on a shortened text.
bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The child changes its folder before the program is executed, so a relative path would otherwise
// be looked up in the request's working folder. The texts are joined as they are: "./game" in /opt
// gives "/opt/./game".
BasicResult<std::string, IoError> absolute_program(const std::string& program) {
    if (!program.empty() && program.front() == '/') return program;
    std::string cwd(256, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        // ERANGE means the buffer is too small, so it doubles (256, 512, ...); other errors, such
        // as a deleted working folder, end the start.
        if (errno != ERANGE) return make_err(IoError::from_errno(errno));
        cwd.resize(cwd.size() * 2);
    }
    // Cuts the buffer to the text getcwd wrote; the rest is NUL padding.
    cwd.resize(cwd.find('\0'));
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + program;
}

// Keeps the spawn attributes and file actions released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    // A copy would destroy the same spawn objects twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

void reap_in_background(pid_t pid) {
    try {
        // pid is captured by value because the thread outlives this call. The exit status is read
        // only to release the child and is then dropped.
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child still runs; it stays a zombie only until the
        // launcher ends, which is better than failing a start that already happened.
    }
}

}  // namespace

BasicResult<void, IoError> PosixProcessStarter::start(const ProcessRequest& request) {
    bool nul = holds_nul(request.program) || holds_nul(request.working_dir);
    for (const auto& arg : request.args)
        nul = nul || holds_nul(arg);
    if (nul) return make_err(IoError::custom("nul byte found in provided data"));

    auto program = absolute_program(request.program);
    if (!program) return make_err(std::move(program).error());

    // Holds bare pointers into program and request.args, which must stay unchanged until
    // posix_spawn returns. The two extra places are for the program path and the closing null.
    std::vector<char*> argv;
    argv.reserve(request.args.size() + 2);
    argv.push_back(program->data());
    for (const auto& arg : request.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask survive an exec, so both are reset explicitly. These
    // functions return the error number instead of setting errno, which is why rc goes to
    // from_errno.
    int rc = ::posix_spawnattr_setsigdefault(&setup.attr_, &all);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attr_, &none);
    if (rc == 0) {
        // Without these flags posix_spawn ignores the two sets stored above.
        rc = ::posix_spawnattr_setflags(&setup.attr_,
                                        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    if (rc == 0 && !request.working_dir.empty()) {
        rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions_, request.working_dir.c_str());
    }
    if (request.streams == ProcessRequest::Streams::Null) {
        const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
        // Descriptor 0 is opened for reading, 1 and 2 for writing.
        for (int fd = 0; fd < 3 && rc == 0; ++fd)
            rc = ::posix_spawn_file_actions_addopen(&setup.actions_, fd, "/dev/null", modes[fd], 0);
    }
    // Descriptors opened elsewhere in the launcher without close-on-exec must not leak
    // into the child; 0-2 are the ones the request chose.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
    if (rc != 0) return make_err(IoError::from_errno(rc));

    pid_t pid = 0;
    rc = ::posix_spawn(&pid, program->c_str(), &setup.actions_, &setup.attr_, argv.data(), environ);
    if (rc != 0) return make_err(IoError::from_errno(rc));
    reap_in_background(pid);
    return {};
}

ProcessStarter& system_process_starter() {
    // Created on first use, which the language makes thread-safe; the starter itself holds no
    // state.
    static PosixProcessStarter starter;
    return starter;
}

// The first match in list order wins: "/usr/bin:bin:/bin" tries /usr/bin, skips "bin", then tries
// /bin.
std::string find_in_path(std::string_view name, std::string_view path_list) {
    if (name.empty() || name.find('/') != std::string_view::npos || holds_nul(name)) return {};
    std::size_t begin = 0;
    while (begin <= path_list.size()) {
        std::size_t end = path_list.find(':', begin);
        if (end == std::string_view::npos) end = path_list.size();
        const std::string_view folder = path_list.substr(begin, end - begin);
        // Only absolute folders: a relative PATH entry would depend on the working folder.
        if (!folder.empty() && folder.front() == '/' && !holds_nul(folder)) {
            std::string candidate(folder);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            struct stat st;
            // The regular-file test is needed because X_OK also succeeds on a folder that may be
            // searched.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        begin = end + 1;
    }
    return {};
}

}  // namespace zellwyn_launcher::platform

/*
 * Starts zl-ipc with its three standard streams on pipes and lets a test talk to it line by line.
 * A call writes a request under a fresh number, then reads until the answer with that id comes,
 * setting aside other messages and plain text in two lists. Output bytes wait in a buffer until a
 * newline completes a line; standard error is drained after each such read and while waiting for
 * the end. A test ends the child by closing its input and then waiting; the destructor kills a
 * child whose end was not seen.
 */
#include "e2e/ipc_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zellwyn_launcher::test_support {

std::string zl_ipc_path() {
    return ZL_IPC_PATH;
}

IpcProcess::IpcProcess(std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env) {
    int in[2], out[2], err[2];
    // Close-on-exec leaves the child just the copies dup2 makes on 0, 1 and 2. Otherwise it would
    // hold the write end of its own input and not see the end of input after close_input().
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) {
        if (v) {
            vars[k] = *v;
        } else {
            vars.erase(k);
        }
    }
    std::vector<std::string> env_strings;
    for (auto& [k, v] : vars)
        env_strings.push_back(k + "=" + v);
    // The pointers lead into env_strings, so that vector must be complete first: growing it would
    // move the strings. All of this happens before the fork, because another thread may hold the
    // allocator's lock at that moment.
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = zl_ipc_path();
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached when execve fails; wait() then returns 127.
        _exit(127);
    }
    // The parent must drop the child's ends, or reading the output would not report its end once
    // the child is gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    fcntl(err_, F_SETFL, O_NONBLOCK);
    // Writing to a child that has ended then fails with an error, on which send() returns, instead
    // of killing the test program.
    signal(SIGPIPE, SIG_IGN);
}

IpcProcess::~IpcProcess() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
        if (fd >= 0) close(fd);
    }
}

void IpcProcess::send(const std::string& line) {
    std::string l = line + "\n";
    const char* p = l.data();
    std::size_t left = l.size();
    while (left > 0) {
        ssize_t n = write(in_, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void IpcProcess::close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void IpcProcess::drain_stderr() {
    char buf[4096];
    for (;;) {
        ssize_t n = read(err_, buf, sizeof buf);
        if (n <= 0) return;
        err_buf_.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> IpcProcess::read_line(std::chrono::milliseconds limit) {
    test_fixtures::Deadline deadline(limit);
    return read_line_by(deadline);
}

std::optional<std::string> IpcProcess::read_line_by(test_fixtures::Deadline& deadline) {
    for (;;) {
        auto nl = out_buf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = out_buf_.substr(0, nl);
            out_buf_.erase(0, nl + 1);
            return line;
        }
        auto left = deadline.left();
        if (left.count() <= 0) return std::nullopt;
        // Short polls, so a deadline that grows with the load is seen.
        pollfd pfd{out_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) continue;
        char buf[65536];
        ssize_t n = read(out_, buf, sizeof buf);
        // End of output gives up at once, without waiting for the deadline; an unfinished last
        // line stays in the buffer.
        if (n <= 0) return std::nullopt;
        out_buf_.append(buf, static_cast<std::size_t>(n));
        drain_stderr();
    }
}

std::optional<std::string> IpcProcess::next_message(std::chrono::milliseconds limit) {
    test_fixtures::Deadline deadline(limit);
    return next_message_by(deadline);
}

std::optional<std::string> IpcProcess::next_message_by(test_fixtures::Deadline& deadline) {
    for (;;) {
        auto line = read_line_by(deadline);
        if (!line || (!line->empty() && (*line)[0] == '{')) return line;
        plain_.push_back(*line);
    }
}

json::Value IpcProcess::call(const std::string& cmd, const std::string& args_json,
                             std::chrono::milliseconds limit) {
    int id = next_id_++;
    send("{\"id\":" + std::to_string(id) + ",\"cmd\":" + json::to_compact(json::Value(cmd)) +
         ",\"args\":" + args_json + "}");
    // One deadline covers all the lines passed over, so a chatty child cannot prolong the wait.
    test_fixtures::Deadline deadline(limit);
    for (;;) {
        auto line = next_message_by(deadline);
        if (!line) throw std::runtime_error("no answer to " + cmd);
        auto v = json::parse_value(*line);
        if (v && v->is_object()) {
            const json::Value* got = v->find("id");
            if (got && *got == json::Value(id)) {
                last_ = *line;
                return *v;
            }
        }
        others_.push_back(*line);
    }
}

int IpcProcess::wait(std::chrono::milliseconds limit) {
    if (exited_) return status_;
    test_fixtures::Deadline deadline(limit);
    while (!deadline.passed()) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // An end by a signal is reported as shells do: signal 9 gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // Keep what is left on the pipes.
            char buf[65536];
            fcntl(out_, F_SETFL, O_NONBLOCK);
            for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) {
                out_buf_.append(buf, static_cast<std::size_t>(n));
            }
            drain_stderr();
            return status_;
        }
        drain_stderr();
        usleep(10000);
    }
    return -1;
}

std::string IpcProcess::stderr_text() {
    drain_stderr();
    return err_buf_;
}

}  // namespace zellwyn_launcher::test_support

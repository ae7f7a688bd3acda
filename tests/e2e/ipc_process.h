#pragma once
// Runs build/bin/zl-ipc as a child process with pipes, for end-to-end tests: write request
// lines, read answer and event lines with a deadline. Every `limit` is the time on an idle
// machine of a plain build; the wait stretches it for the sanitizers and the load
// (fixtures/deadline.h).

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/deadline.h"
#include "json/json.h"

namespace zellwyn_launcher::test_support {

class IpcProcess {
  public:
    // `env` entries replace or add variables ("" value with unset=true removes one).
    IpcProcess(std::vector<std::string> args,
               std::map<std::string, std::optional<std::string>> env);
    ~IpcProcess();

    void send(const std::string& line);
    void close_input();
    // The next line on standard output, or none when the deadline passes or output ends.
    std::optional<std::string> read_line(
        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The next line that is a JSON message (answers and events start with '{'); the
    // back end's plain diagnostic lines met on the way are kept in plain_lines().
    std::optional<std::string> next_message(
        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Sends one request and waits for the answer with that id, keeping the other lines.
    json::Value call(const std::string& cmd, const std::string& args_json = "{}",
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for the process to end; its exit status (or -1 after the deadline).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Everything written on standard error so far (after wait(), all of it).
    std::string stderr_text();
    // Messages read but not consumed by call().
    std::vector<std::string>& other_lines() { return others_; }
    std::vector<std::string>& plain_lines() { return plain_; }
    int pid() const { return pid_; }
    // The answer line of the last call(), as written.
    const std::string& last_line() const { return last_; }

  private:
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_buf_, err_buf_;
    std::vector<std::string> others_, plain_;
    std::string last_;
    int next_id_ = 1000;
    int status_ = -1;
    bool exited_ = false;
    void drain_stderr();
    std::optional<std::string> read_line_by(test_fixtures::Deadline& deadline);
    std::optional<std::string> next_message_by(test_fixtures::Deadline& deadline);
};

std::string zl_ipc_path();

}  // namespace zellwyn_launcher::test_support

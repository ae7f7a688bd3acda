#pragma once
// Starting child processes that run on their own (the game, the system opener).

#include <string>
#include <vector>

#include "error/launcher_error.h"
#include "error/result.h"

namespace zellwyn_launcher::platform {

struct ProcessRequest {
    std::string program;            // the program's path; a relative one is taken from the
                                    // launcher's working folder
    std::vector<std::string> args;  // each element reaches the child as exactly one argument
    std::string working_dir;        // the child's working folder; empty: the launcher's own
    // The child's standard input, output and error: the launcher's own (the game, the
    // launcher started again after an update), or the null device for a program whose
    // output is none of the launcher's (the desktop opener and the browser it starts).
    enum class Streams { Shared, Null };
    Streams streams = Streams::Shared;
};

// Starts a process and answers as soon as it runs (or failed to start); never waits for it.
// Implementations are safe to call from several threads at once.
class ProcessStarter {
  public:
    virtual ~ProcessStarter() = default;
    // Errors: the system's error ("No such file or directory (os error 2)", "Permission
    // denied (os error 13)") or "nul byte found in provided data" when the program, an
    // argument or the working folder holds a NUL byte.
    virtual BasicResult<void, IoError> start(const ProcessRequest& request) = 0;
};

// The real starter (posix_spawn). The child gets the launcher's environment, standard
// input, output and error (or /dev/null for each, as the request says), and no other
// descriptor; default handling for every signal and an empty signal mask; the working
// folder of the request. The program is started by its absolute path (no PATH search). A
// background thread reaps the child when it ends, so no zombie stays; the child keeps
// running when the launcher ends.
class PosixProcessStarter final : public ProcessStarter {
  public:
    BasicResult<void, IoError> start(const ProcessRequest& request) override;
};

// The process-wide real starter.
ProcessStarter& system_process_starter();

// The absolute path of `name` found in the folders of `path_list` (PATH form, ':'
// separated; empty entries are skipped); empty when no executable file of that name is
// there. A name holding '/' is not searched.
std::string find_in_path(std::string_view name, std::string_view path_list);

}  // namespace zellwyn_launcher::platform

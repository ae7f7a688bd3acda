#pragma once
// Opening a folder or an address with the desktop's default program, and the one rule for
// the addresses that may leave the launcher (links of the page, its navigation, commands).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.h"
#include "error/result.h"
#include "platform/process.h"

namespace zellwyn_launcher::platform {

// The addresses the launcher hands to the system: http, https and the community's
// voice-chat scheme ts3server, each followed by "//" and at least one character; mailto and
// tel followed by at least one character; the scheme in any case. No control character or
// blank anywhere. Anything else stays closed.
bool is_openable_address(std::string_view address);

// The file:// address of an absolute path: bytes other than unreserved characters and '/'
// percent-encoded.
std::string file_address(std::string_view absolute_path);

class Opener {
  public:
    virtual ~Opener() = default;
    // Hands the address to the desktop and answers at once, without waiting for the program
    // it starts. Errors: "Invalid argument (os error 22)" for an address that
    // is_openable_address refuses; the starter's errors otherwise. Thread-safe.
    virtual BasicResult<void, IoError> open(std::string_view address) = 0;
    // Shows a folder in the desktop's file manager, as its file_address. Errors: "Invalid
    // argument (os error 22)" for an empty path; the starter's errors otherwise. Thread-safe.
    virtual BasicResult<void, IoError> open_folder(std::string_view absolute_path) = 0;
};

// `xdg-open <address>`: found in PATH, started by absolute path with the address as its
// one argument and /dev/null for its standard input, output and error; no shell is
// involved.
class XdgOpener final : public Opener {
  public:
    explicit XdgOpener(ProcessStarter& starter) : starter_(starter) {}
    BasicResult<void, IoError> open(std::string_view address) override;
    BasicResult<void, IoError> open_folder(std::string_view absolute_path) override;

  private:
    BasicResult<void, IoError> start(std::string address);

    ProcessStarter& starter_;
};

// Records the addresses it is given (a folder as its file_address); answers `error` when
// set. For one thread only.
class FakeOpener final : public Opener {
  public:
    BasicResult<void, IoError> open(std::string_view address) override {
        opened.emplace_back(address);
        if (error) return make_err(*error);
        return {};
    }
    BasicResult<void, IoError> open_folder(std::string_view absolute_path) override {
        return open(file_address(absolute_path));
    }

    std::vector<std::string> opened;
    std::optional<IoError> error;
};

}  // namespace zellwyn_launcher::platform

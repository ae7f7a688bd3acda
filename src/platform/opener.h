#pragma once
// Opening a folder or a web page with the desktop's default program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.h"
#include "error/result.h"
#include "platform/process.h"

namespace zellwyn_launcher::platform {

// True for the addresses an opener accepts: "file://", "http://" or "https://" (scheme
// in any case) followed by at least one character, with no control character anywhere.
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
};

// `xdg-open <address>`: found in PATH, started by absolute path with the address as its
// one argument; no shell is involved.
class XdgOpener final : public Opener {
  public:
    explicit XdgOpener(ProcessStarter& starter) : starter_(starter) {}
    BasicResult<void, IoError> open(std::string_view address) override;

  private:
    ProcessStarter& starter_;
};

// Records the addresses it is given; answers `error` when set. For one thread only.
class FakeOpener final : public Opener {
  public:
    BasicResult<void, IoError> open(std::string_view address) override {
        opened.emplace_back(address);
        if (error) return make_err(*error);
        return {};
    }

    std::vector<std::string> opened;
    std::optional<IoError> error;
};

}  // namespace zellwyn_launcher::platform

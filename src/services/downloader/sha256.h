#pragma once
// SHA-256 with lower-case hexadecimal output (OpenSSL EVP). Thread-safe.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "error/launcher_error.h"

namespace zellwyn_launcher::services::downloader {

// Incremental digest, for data hashed on its way to disk.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const unsigned char> data);
    std::string hex();  // ends the digest

  private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

std::string to_hex(std::span<const unsigned char> bytes);

// The digest of an in-memory text.
std::string sha256_hex(std::string_view data);

// The digest of the file's content as 64 lower-case hex digits, read in 128 KiB pieces;
// LauncherError::Io with the system's error when it cannot be opened or read, and
// "not a regular file" for anything else. A link is refused (ELOOP), not followed, and a
// pipe or device never blocks the call.
Result<std::string> sha256_file_hex(const std::string& path);

}  // namespace zellwyn_launcher::services::downloader

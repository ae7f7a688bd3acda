/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and writes them as lower-case hex. Both
 * the in-memory and the file form run on one Sha256 object: construction starts the digest, update
 * feeds it bytes in order, and hex ends it, so hex comes last and once. The text goes in as a
 * single update, while the file is fed one read at a time until end of file.
 */
#include "services/downloader/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/file_io.h"

namespace zellwyn_launcher::services::downloader {

struct Sha256::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const unsigned char> data) {
    EVP_DigestUpdate(ctx_->md, data.data(), data.size());
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, digest, &len);
    return to_hex(std::span<const unsigned char>(digest, len));
}

std::string to_hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High half first, and a zero half still gives a digit: 0x0A becomes "0a", so the text is
        // exactly two characters per byte.
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    Sha256 sha;
    sha.update(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    return sha.hex();
}

Result<std::string> sha256_file_hex(const std::string& path) {
    // Never blocks on a pipe or a device and never reads through a link.
    auto opened = platform::open_regular_file(path, platform::Links::Refuse);
    if (!opened) {
        const int e = opened.error().os_error();
        // These codes become the fixed message; others, such as ELOOP for a link, keep the
        // system's error.
        if (e == EISDIR || e == ENXIO)
            return fail(LauncherError::io(IoError::custom("not a regular file")));
        return fail(LauncherError::io(std::move(opened).error()));
    }
    const int fd = opened->get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 sha;
    // Pieces small enough to stay in the core's own cache between the copy and the digest,
    // in one buffer per thread, reused for every file and never cleared.
    constexpr std::size_t piece = 128 * 1024;
    thread_local const auto buf = std::make_unique_for_overwrite<unsigned char[]>(piece);
    for (;;) {
        ssize_t n = ::read(fd, buf.get(), piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(LauncherError::io(IoError::from_errno(errno)));
        }
        if (n == 0) break;
        // Only the first n bytes belong to this read; after a short one the rest of the buffer
        // still holds older data.
        sha.update(std::span<const unsigned char>(buf.get(), static_cast<std::size_t>(n)));
    }
    return sha.hex();
}

}  // namespace zellwyn_launcher::services::downloader

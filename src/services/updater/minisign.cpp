/*
 * Turns Base64 text of minisign key and signature files into fixed-size structs, then checks a
 * file on disk against them. Both parsers decode twice: the outer text gives the lines, and the
 * key and signature lines are Base64 again. Decoded lengths are checked before bytes are copied
 * out by offset. Verification takes the two parsed structs, compares key ids, checks the file's
 * signature in the form the struct names, and last checks the signature that covers the trusted
 * comment. Failures come back as text, and the first one ends the work.
 */
#include "services/updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "error/launcher_error.h"
#include "platform/unique_fd.h"

namespace zellwyn_launcher::services::updater {

namespace {

// Matched only as line prefixes. The trusted one includes its trailing space, because what follows
// it is the exact text the global signature covers.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void init_sodium() {
    // Idempotent and safe from several threads; it only fails when no entropy source exists,
    // which verification does not need.
    static const int once = sodium_init();
    (void)once;
}

// Decodes the whole text or nothing. No characters are ignored, so a line break or space inside
// the text makes it fail. libsodium reports where it stopped through `end` instead of failing on
// leftovers, hence the comparison with the end of the text.
std::optional<std::string> from_base64(std::string_view text) {
    // Decoded data is shorter than its Base64 text, so the text's size is enough room; the string
    // is cut to the real length afterwards.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// The lines of a file, without their line ends ("\n" or "\r\n"); no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    // Blank lines in the middle are kept and count: "a\r\nb\n" gives two lines, "a\n\nb" gives
    // three. The parsers rely on this for their exact line counts.
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        begin = end + 1;
    }
    return lines;
}

// Does no bounds check: the caller must already know that `from` holds at least offset + N bytes.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& to, const std::string& from, std::size_t offset) {
    std::memcpy(to.data(), from.data() + offset, N);
}

bool verify(const std::array<unsigned char, 64>& sig, const unsigned char* message,
            std::size_t length, const MinisignPublicKey& key) {
    return crypto_sign_verify_detached(sig.data(), message, length, key.key.data()) == 0;
}

std::string io_text(int error) {
    return IoError::from_errno(error).text();
}

// The BLAKE2b-512 hash of the file, read in 1 MiB pieces.
BasicResult<std::array<unsigned char, 64>, std::string> hash_file(int fd) {
    crypto_generichash_state state;
    // No key, and a 64-byte output; the length given here must agree with the one passed to the
    // final call.
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<unsigned char> buffer(1024 * 1024);
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal has consumed nothing, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_err("cannot read the package: " + io_text(errno));
        if (n == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, 64> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

}  // namespace

std::string key_id_hex(const std::array<unsigned char, 8>& key_id) {
    // Stored little-endian; minisign prints the number in hex without leading zeros.
    std::uint64_t n = 0;
    // Walks from the last byte to the first, so the last one ends up most significant: bytes 01 02
    // followed by six zeros give 0x0201, printed as "201".
    for (std::size_t i = key_id.size(); i-- > 0;)
        n = (n << 8) | key_id[i];
    // Sixteen hex digits for 64 bits, plus the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%" PRIX64, n);
    return text;
}

BasicResult<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_file) {
    init_sodium();
    auto file = from_base64(base64_file);
    if (!file) return make_err(std::string("it is no Base64 text"));
    auto lines = lines_of(*file);
    if (lines.size() != 2 || lines[0].rfind(kUntrusted, 0) != 0) {
        return make_err(std::string("it is no minisign public key file"));
    }
    auto raw = from_base64(lines[1]);
    // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key, which is where the offsets
    // 2 and 10 below come from.
    if (!raw || raw->size() != 42) return make_err(std::string("the key line is malformed"));
    if (raw->compare(0, 2, "Ed") != 0) return make_err(std::string("unknown key algorithm"));
    MinisignPublicKey key;
    copy_into(key.key_id, *raw, 2);
    copy_into(key.key, *raw, 10);
    return key;
}

BasicResult<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_file) {
    init_sodium();
    auto file = from_base64(base64_file);
    if (!file) return make_err(std::string("it is no Base64 text"));
    auto lines = lines_of(*file);
    if (lines.size() != 4 || lines[0].rfind(kUntrusted, 0) != 0 ||
        lines[2].rfind(kTrusted, 0) != 0) {
        return make_err(std::string("it is no minisign signature file"));
    }
    auto raw = from_base64(lines[1]);
    // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature.
    if (!raw || raw->size() != 74) return make_err(std::string("the signature line is malformed"));
    MinisignSignature sig;
    // The two tags differ only in the case of the second letter, and the comparison is
    // case-sensitive.
    if (raw->compare(0, 2, "ED") == 0) {
        sig.prehashed = true;
    } else if (raw->compare(0, 2, "Ed") == 0) {
        sig.prehashed = false;
    } else {
        return make_err(std::string("unknown signature algorithm"));
    }
    copy_into(sig.key_id, *raw, 2);
    copy_into(sig.signature, *raw, 10);
    sig.trusted_comment = lines[2].substr(kTrusted.size());
    auto global = from_base64(lines[3]);
    if (!global || global->size() != 64) {
        return make_err(std::string("the global signature is malformed"));
    }
    copy_into(sig.global_signature, *global, 0);
    return sig;
}

BasicResult<void, std::string> verify_minisign_file(const std::string& path,
                                                    const MinisignSignature& signature,
                                                    const MinisignPublicKey& key) {
    init_sodium();
    // Tested before the file is opened, so a signature from a different key gets a message naming
    // both ids rather than a plain mismatch.
    if (signature.key_id != key.key_id) {
        return make_err("it was made with another key (key id " + key_id_hex(signature.key_id) +
                        ", expected " + key_id_hex(key.key_id) + ")");
    }
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return make_err("cannot open the package: " + io_text(errno));

    bool matches = false;
    if (signature.prehashed) {
        auto hash = hash_file(fd.get());
        if (!hash) return make_err(hash.error());
        matches = verify(signature.signature, hash->data(), hash->size(), key);
    } else {
        // The legacy form signs the whole file: map it rather than hold it on the heap.
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return make_err("cannot read the package: " + io_text(errno));
        auto size = static_cast<std::size_t>(st.st_size);
        // mmap refuses a length of zero, so an empty file is verified as an empty message without
        // a mapping.
        if (size == 0) {
            matches = verify(signature.signature, nullptr, 0, key);
        } else {
            void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
            if (map == MAP_FAILED) return make_err("cannot read the package: " + io_text(errno));
            matches =
                verify(signature.signature, static_cast<const unsigned char*>(map), size, key);
            ::munmap(map, size);
        }
    }
    if (!matches) return make_err(std::string("the signature does not match the package"));

    // The signed message is the 64 raw signature bytes followed directly by the comment, without
    // prefix or line end. It is verified as it stands, not hashed first, even when the file's
    // signature is of the prehashed form.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (!verify(signature.global_signature, reinterpret_cast<const unsigned char*>(global.data()),
                global.size(), key)) {
        return make_err(std::string("the trusted comment does not match its signature"));
    }
    return {};
}

}  // namespace zellwyn_launcher::services::updater

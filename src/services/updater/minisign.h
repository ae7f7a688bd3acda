#pragma once
// Verification of minisign signatures (Ed25519 with libsodium), for launcher updates.
//
// The public key is given as the Base64 text of the whole public-key file (a comment line,
// then the key line); the signature as the Base64 text of the whole signature file
// (untrusted comment, signature line, trusted comment, global signature). Both the
// prehashed form ("ED": the signature covers the BLAKE2b-512 hash of the file) and the
// legacy form ("Ed": it covers the file itself) are accepted. A signature passes only when
// its key id is the key's, it matches the file, and the global signature over the
// signature and the trusted comment matches too, so a changed comment is refused.
//
// Thread rules: pure functions, any thread; verify_minisign_file reads the file (blocking
// I/O: call it off the runtime's workers). Errors: a short English text saying what is
// wrong, for the updater to put behind its own words.

#include <array>
#include <string>
#include <string_view>

#include "error/result.h"

namespace zellwyn_launcher::services::updater {

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // without the "trusted comment: " prefix
    std::array<unsigned char, 64> global_signature{};
};

// The key id as minisign shows it: upper-case hex, no leading zeros.
std::string key_id_hex(const std::array<unsigned char, 8>& key_id);

BasicResult<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file);
BasicResult<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_file);

// Checks the file at `path` against the signature and the key.
BasicResult<void, std::string> verify_minisign_file(const std::string& path,
                                                    const MinisignSignature& signature,
                                                    const MinisignPublicKey& key);

}  // namespace zellwyn_launcher::services::updater

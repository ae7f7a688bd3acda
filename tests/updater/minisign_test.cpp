// minisign verification against signatures made by the `minisign` command.

#include <gtest/gtest.h>

#include "fixtures/signing.h"
#include "services/updater/minisign.h"

namespace zellwyn_launcher::services::updater {
namespace {

using namespace test_fixtures;

// Signs files with real key pairs, then compares what the parser and verifier answer for good
// input, a wrong key, changed bytes and malformed text. Keys and signatures travel as the Base64
// of a whole file, so a test that alters a signature reads the .minisig file that sign() leaves
// beside the signed one, edits its text and encodes it again. check() runs parsing and
// verification in turn and reduces them to one text, where empty means accepted.
class MinisignTest : public SigningKeysTest {
  protected:
    // A key that does not parse records a failure without stopping the test and yields an empty
    // key, so the comparison that follows still runs and reports.
    static MinisignPublicKey key(const MinisignKey& k) {
        auto parsed = parse_minisign_public_key(k.pubkey());
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : MinisignPublicKey{};
    }

    // Verifies `file` with the signature text; the error text, or empty when it passes.
    static std::string check(const std::filesystem::path& file, const std::string& signature,
                             const MinisignKey& k) {
        // The prefix keeps a parse failure apart from a verification failure, so a test that
        // expects a verifier's message cannot pass on a signature that was never read.
        auto sig = parse_minisign_signature(signature);
        if (!sig) return "unreadable: " + sig.error();
        auto r = verify_minisign_file(file.string(), *sig, key(k));
        return r ? std::string() : r.error();
    }
};

TEST_F(MinisignTest, KeyIdIsTheOneMinisignNames) {
    // minisign's comment line names the key id in hex.
    for (const MinisignKey* k : {trusted_, other_}) {
        std::string comment = read_file(k->public_file);
        std::string hex = key_id_hex(key(*k).key_id);
        // The first line is cut at its newline and compared whole, so the fixed words count as
        // well as the id.
        EXPECT_EQ(comment.substr(0, comment.find('\n')),
                  "untrusted comment: minisign public key " + hex);
    }
    // The id's bytes are read from last to first and a leading zero is dropped: 0x0E, 0x53 ...
    // 0x28 gives 15 digits starting with E, not 16 starting with 0E.
    EXPECT_EQ(key_id_hex({0x28, 0x4D, 0xA2, 0x19, 0x83, 0x59, 0x53, 0x0E}), "E53598319A24D28");
}

TEST_F(MinisignTest, AcceptsBothFormsAndRefusesOtherKeysAndChanges) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto file = keys_dir_->path() / (legacy ? "legacy.bin" : "prehashed.bin");
        // 200 KiB with a varying byte pattern (3, 10, 17 and so on), so the content is neither
        // tiny nor uniform.
        std::string content(200 * 1024, '\0');
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 7 + 3);
        write_file(file, content);
        std::string signature = trusted_->sign(file, legacy, "timestamp:1 file:package");
        auto parsed = parse_minisign_signature(signature);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:package");

        EXPECT_EQ(check(file, signature, *trusted_), "");

        // The file and signature are intact here, so the mismatch of key ids is what gets
        // reported, with both ids in the text.
        EXPECT_EQ(check(file, signature, *other_),
                  "it was made with another key (key id " + key_id_hex(key(*trusted_).key_id) +
                      ", expected " + key_id_hex(key(*other_).key_id) + ")");

        auto flipped = keys_dir_->path() / "flipped.bin";
        std::string changed = content;
        // Flips the lowest bit of byte 102400, from 3 to 2. The length stays the same, so nothing
        // but the content can give the change away.
        changed[changed.size() / 2] ^= 0x01;
        write_file(flipped, changed);
        EXPECT_EQ(check(flipped, signature, *trusted_), "the signature does not match the package");

        auto longer = keys_dir_->path() / "longer.bin";
        // The signed bytes are all still there as a prefix, so this fails only if the appended
        // byte is covered too.
        write_file(longer, content + "x");
        EXPECT_EQ(check(longer, signature, *trusted_), "the signature does not match the package");

        // The trusted comment is covered by the global signature.
        std::string sig_file = read_file(file.string() + ".minisig");
        auto at = sig_file.find("timestamp:1");
        ASSERT_NE(at, std::string::npos);
        // Swaps 11 characters for 11 others and leaves the file's own signature valid, which is
        // why the error names the comment and not the package.
        sig_file.replace(at, 11, "timestamp:2");
        EXPECT_EQ(check(file, base64(sig_file), *trusted_),
                  "the trusted comment does not match its signature");
    }
}

TEST_F(MinisignTest, AcceptsWindowsLineEnds) {
    auto file = keys_dir_->path() / "crlf.bin";
    write_file(file, "payload");
    // The returned Base64 is dropped because the line ends have to be changed in the plain text
    // first.
    trusted_->sign(file);
    std::string text = read_file(file.string() + ".minisig"), crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(check(file, base64(crlf), *trusted_), "");
}

TEST_F(MinisignTest, RefusesMalformedKeysAndSignatureFiles) {
    std::string pub = read_file(trusted_->public_file);
    // Takes the second line of the public key file, without its newline.
    std::string key_line = pub.substr(pub.find('\n') + 1);
    key_line = key_line.substr(0, key_line.find('\n'));
    struct Case {
        const char* name;
        std::string input;
        const char* error;
    };
    // Each input gets one step further than a cruder one would: the bare key line is valid Base64
    // but lacks the comment line, and "Xx" plus 40 bytes has the full 42 bytes of a key, so the
    // algorithm is what is wrong.
    const Case keys[] = {
        {"no Base64", "not base64!", "it is no Base64 text"},
        {"the bare key line", key_line, "it is no minisign public key file"},
        {"comment only", base64("untrusted comment: x\n"), "it is no minisign public key file"},
        {"short key", base64("untrusted comment: x\nRWQAAAA=\n"), "the key line is malformed"},
        {"other algorithm", base64("untrusted comment: x\n" + base64("Xx" + std::string(40, 'k'))),
         "unknown key algorithm"},
    };
    for (const Case& c : keys) {
        auto r = parse_minisign_public_key(c.input);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // The unaltered file passes, so the refusals above come from the inputs and not from a parser
    // that refuses everything.
    EXPECT_TRUE(parse_minisign_public_key(base64(pub)));

    // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature. The values are
    // made up, which is enough because these cases parse and never verify.
    const std::string sig_line = base64("ED" + std::string(72, 's'));
    const std::string global = base64(std::string(64, 'g'));
    // The cases reuse the well-formed lines and spoil one part at a time, so the expected message
    // points at that part.
    const Case sigs[] = {
        {"no Base64", "%%%", "it is no Base64 text"},
        {"three lines", base64("untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n"),
         "it is no minisign signature file"},
        {"no trusted comment",
         base64("untrusted comment: x\n" + sig_line + "\ncomment: t\n" + global + "\n"),
         "it is no minisign signature file"},
        {"short signature",
         base64("untrusted comment: x\n" + base64("ED") + "\ntrusted comment: t\n" + global),
         "the signature line is malformed"},
        {"other algorithm",
         base64("untrusted comment: x\n" + base64("EX" + std::string(72, 's')) +
                "\ntrusted comment: t\n" + global),
         "unknown signature algorithm"},
        {"short global signature",
         base64("untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + base64("g")),
         "the global signature is malformed"},
    };
    for (const Case& c : sigs) {
        auto r = parse_minisign_signature(c.input);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace zellwyn_launcher::services::updater

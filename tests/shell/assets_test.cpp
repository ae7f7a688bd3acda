/*
 * Checks how a request path becomes an embedded file with its type and, for pages, a content
 * security policy. Most tests use small tables built in memory with Brotli-compressed data; the
 * last ones read the table compiled into the build and compare it with the folder it was made
 * from. Expected policies are put together here from the configured one plus script hashes
 * computed with OpenSSL, independently of the code under test.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/core/app_config.h"
#include "shell/core/assets.h"

namespace zellwyn_launcher::shell {
namespace {

namespace fs = std::filesystem;

std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    // Goes in as the room available and comes out as the length written, hence the resize below.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// Gives the form a policy's script-src uses for an allowed script: the digest in base64, with the
// single quotes as part of the source.
std::string sha256_source(const std::string& data) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) +
           "'";
}

// Opened as binary so that line ends are not translated and the bytes can be compared exactly.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A table owned by the test, built the way the build step builds the real one.
struct OwnedTable {
    std::vector<std::pair<std::string, std::string>> files;  // key, compressed
    std::vector<std::string> keys;
    std::vector<AssetEntry> entries;
    std::vector<std::string_view> hashes;
    std::string hash_text;
    AssetTable table;

    OwnedTable(std::vector<std::pair<std::string, std::string>> plain, std::string script_hash) {
        hash_text = std::move(script_hash);
        for (auto& [key, data] : plain)
            files.emplace_back(key, brotli(data));
        // A second loop, because `files` must be complete before pointers into it are taken:
        // growing the vector moves its strings, and short ones carry their bytes with them.
        for (std::size_t i = 0; i < files.size(); ++i) {
            entries.push_back(AssetEntry{
                files[i].first, reinterpret_cast<const unsigned char*>(files[i].second.data()),
                files[i].second.size(), plain[i].second.size(), ""});
        }
        hashes.push_back(hash_text);
        table = AssetTable{entries, hashes, {}};
    }
};

const std::string kPage =
    "<!doctype html><html><head><title>Zellwyn Launcher</title></head><body></body></html>";
const std::string kScript = "console.log('zellwyn');";
// The explicit length keeps just the four signature bytes. The total, 4 + 732880 = 732884, is what
// the size check in the path test expects; the PNG below likewise gives 8 + 28741 = 28749.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(732880, 'j');
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(28741, 'p');

OwnedTable& sample() {
    // Static, so it is compressed once and shared by the tests, which must only read it.
    static OwnedTable t({{"/index.html", kPage},
                         {"/assets/index-CKro5Z66.js", kScript},
                         {"/assets/index-Bq9Btj5Y.css", "body{}"},
                         {"/assets/1-B1Hg-n9E.jpg", kJpeg},
                         {"/assets/zellwyn_new-COs0_ee0.png", kPng},
                         {"/about.html", "<html>about</html>"},
                         {"/docs/index.html", "<html>docs</html>"},
                         {"/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
                         {"/nonce.html", "<script nonce=\"{{ZELLWYN_SCRIPT_NONCE}}\"></script>"}},
                        sha256_source(kScript));
    return t;
}

// Builds the policy expected for a page: the hashes go after the configured script-src sources, in
// the order given, and the other directives stay as they are.
std::string page_policy(const std::vector<std::string>& hashes) {
    auto csp = build_app_config({}).csp;
    for (auto& [name, sources] : csp) {
        if (name == "script-src") sources.insert(sources.end(), hashes.begin(), hashes.end());
    }
    return csp_to_string(csp);
}

TEST(ServeAsset, PathRulesAndFallbacks) {
    const auto& t = sample().table;
    const auto csp = build_app_config({}).csp;
    struct Case {
        const char* path;
        const char* key;
        const char* type;
    };
    // Extra slashes are ignored and %2D or %2d is decoded. "/about" finds "/about.html" and
    // "/docs" finds "/docs/index.html". What matches nothing, such as "/settings", the malformed
    // "/%zz" or a missing script, answers the start page as text/html and not an error, so the
    // interface can handle its own routes.
    for (const Case& c : {
             Case{"/", "/index.html", "text/html"},
             Case{"", "/index.html", "text/html"},
             Case{"/index.html", "/index.html", "text/html"},
             Case{"/settings", "/index.html", "text/html"},
             Case{"/play/", "/index.html", "text/html"},
             Case{"/INDEX.HTML", "/index.html", "text/html"},
             Case{"/assets/index-CKro5Z66.js", "/assets/index-CKro5Z66.js", "text/javascript"},
             Case{"/assets/index-Bq9Btj5Y.css", "/assets/index-Bq9Btj5Y.css", "text/css"},
             Case{"/assets/1-B1Hg-n9E.jpg/", "/assets/1-B1Hg-n9E.jpg", "image/jpeg"},
             Case{"/assets/1%2DB1Hg%2dn9E.jpg", "/assets/1-B1Hg-n9E.jpg", "image/jpeg"},
             Case{"//assets//1-B1Hg-n9E.jpg", "/assets/1-B1Hg-n9E.jpg", "image/jpeg"},
             Case{"/assets/zellwyn_new-COs0_ee0.png", "/assets/zellwyn_new-COs0_ee0.png",
                  "image/png"},
             Case{"/about", "/about.html", "text/html"},
             Case{"/docs", "/docs/index.html", "text/html"},
             Case{"/docs/", "/docs/index.html", "text/html"},
             Case{"/logo.svg", "/logo.svg", "image/svg+xml"},
             Case{"/%zz", "/index.html", "text/html"},
             Case{"/assets/missing.js", "/index.html", "text/html"},
         }) {
        auto s = serve_asset(t, csp, c.path);
        ASSERT_TRUE(s) << c.path;
        EXPECT_EQ(s->key, c.key) << c.path;
        EXPECT_EQ(s->mime_type, c.type) << c.path;
        // Goes by the key found, not the path asked for: "/settings" carries a policy because it
        // answers a page.
        bool page = std::string_view(c.key).ends_with(".html");
        EXPECT_EQ(s->csp.has_value(), page) << c.path;
    }
    EXPECT_EQ(serve_asset(t, csp, "/assets/1-B1Hg-n9E.jpg")->bytes.size(), 732884u);
    EXPECT_EQ(serve_asset(t, csp, "/assets/zellwyn_new-COs0_ee0.png")->bytes.size(), 28749u);
    EXPECT_EQ(serve_asset(t, csp, "/assets/index-CKro5Z66.js")->bytes, kScript);
    EXPECT_EQ(*serve_asset(t, csp, "/settings")->csp, page_policy({sha256_source(kScript)}));
}

TEST(ServeAsset, NoncePlaceholdersBecomeNumbersInPageAndPolicy) {
    auto s = serve_asset(sample().table, build_app_config({}).csp, "/nonce.html");
    ASSERT_TRUE(s);
    // Skips the seven characters of nonce=" to reach the value, which ends at the next quote.
    auto start = s->bytes.find("nonce=\"") + 7;
    std::string nonce = s->bytes.substr(start, s->bytes.find('"', start) - start);
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos);
    // The policy must name the very number written into the page, or a browser would refuse the
    // script. It stands after the configured 'self' and before the hashes.
    EXPECT_NE(s->csp->find("script-src 'self' 'nonce-" + nonce + "' 'sha256-"), std::string::npos)
        << *s->csp;
}

TEST(ServeAsset, CorruptStreamIsMissingAndNothingAnswersWithoutAPage) {
    static const unsigned char garbage[] = {1, 2, 3, 4, 5};
    std::string page = brotli("<html></html>");
    AssetEntry entries[] = {
        {"/broken.js", garbage, sizeof garbage, 100, ""},
        {"/index.html", reinterpret_cast<const unsigned char*>(page.data()), page.size(), 13, ""},
    };
    AssetTable t{entries, {}, {}};
    // Data that fails to decompress counts as a missing file, so serving it falls back to the
    // start page like any unknown path.
    EXPECT_FALSE(lookup_asset(t, "/broken.js"));
    auto s = serve_asset(t, {}, "/broken.js");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->key, "/index.html");
    EXPECT_EQ(s->csp, "") << "no configured policy, no hashes";

    AssetTable empty{};
    // Without a start page there is nothing to fall back to. The error names the path without its
    // leading slash.
    auto none = serve_asset(empty, {}, "/x");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "asset not found: x");
}

// The table compiled into this build: every file of the embedded folder answers its exact
// bytes and type, and pages carry the policy with the hash of the built script.
TEST(EmbeddedAssets, EveryFileAnswersAsBuilt) {
    const fs::path dist = ZL_TEST_EMBEDDED_DIST;
    ASSERT_TRUE(fs::is_directory(dist)) << dist;
    const auto& table = embedded_assets();
    const auto csp = build_app_config({}).csp;

    std::vector<std::string> script_hashes;
    std::size_t files = 0;
    for (const auto& f : fs::recursive_directory_iterator(dist)) {
        if (!f.is_regular_file()) continue;
        ++files;
        // generic_string gives forward slashes on Windows too, as the keys have them.
        std::string key = "/" + fs::relative(f.path(), dist).generic_string();
        std::string data = read_file(f.path());
        if (key.ends_with(".js")) script_hashes.push_back(sha256_source(data));

        auto s = serve_asset(table, csp, key);
        ASSERT_TRUE(s) << key;
        EXPECT_EQ(s->key, key);
        EXPECT_EQ(s->bytes.size(), data.size()) << key;
        // Compared inside EXPECT_TRUE, so a mismatch prints the key and not the whole content of
        // both files.
        EXPECT_TRUE(s->bytes == data) << key;
        std::string ext = f.path().extension().string();
        if (ext == ".js") {
            EXPECT_EQ(s->mime_type, "text/javascript") << key;
        }
        if (ext == ".css") {
            EXPECT_EQ(s->mime_type, "text/css") << key;
        }
        if (ext == ".png") {
            EXPECT_EQ(s->mime_type, "image/png") << key;
        }
        if (ext == ".jpg") {
            EXPECT_EQ(s->mime_type, "image/jpeg") << key;
        }
        if (ext == ".html") {
            EXPECT_EQ(s->mime_type, "text/html") << key;
        } else {
            EXPECT_FALSE(s->csp) << key;
        }
    }
    // The loop shows that each file is in the table; equal counts show that the table holds
    // nothing beyond them.
    EXPECT_EQ(files, table.entries.size());
    ASSERT_FALSE(script_hashes.empty()) << "the interface has a script";
    // A directory is walked in no fixed order, while page_script_hashes is expected to answer
    // sorted hashes.
    std::sort(script_hashes.begin(), script_hashes.end());
    EXPECT_EQ(page_script_hashes(table, "/index.html"), script_hashes);
    // A 32-byte digest takes 44 base64 characters; with "sha256-" and two quotes that makes 7 + 44
    // + 2 = 53.
    for (const auto& h : script_hashes)
        EXPECT_EQ(h.size(), 53u);

    const std::string policy = page_policy(script_hashes);
    for (const char* path :
         {"/", "/index.html", "/settings", "/play", "/downloads", "/no/such/file.png"}) {
        auto s = serve_asset(table, csp, path);
        ASSERT_TRUE(s) << path;
        EXPECT_EQ(s->key, "/index.html") << path;
        EXPECT_EQ(s->mime_type, "text/html") << path;
        EXPECT_EQ(s->csp, policy) << path;
    }
}

TEST(EmbeddedAssets, IconsAreCompiledIn) {
    EXPECT_EQ(default_window_icon_rgba().size(), 32u * 32u * 4u);
    auto png = window_icon_png();
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()), 8), "\x89PNG\r\n\x1A\n");
    // PNG stores numbers with the highest byte first: 0, 0, 2, 0 reads as 512. After the 8-byte
    // signature come the header chunk's length and name, 4 bytes each, which puts the width at 16
    // and the height at 20.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
               (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    };
    EXPECT_EQ(be32(16), 512u);
    EXPECT_EQ(be32(20), 512u);
    // Bit depth is at 24 and colour type at 25, where 6 means colour with alpha.
    EXPECT_EQ(png[25], 6) << "RGBA";
}

}  // namespace
}  // namespace zellwyn_launcher::shell

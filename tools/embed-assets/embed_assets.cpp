// Build step: compresses the built web interface into a C++ table that is compiled into
// the launcher, so nothing is read from disk at run time. The bytes go in through the
// assembler's .incbin, which keeps multi-megabyte photographs out of the C++ parser.
//
// zl-embed-assets --dist DIR --out FILE.cpp --work DIR [--blob NAME=FILE]...
//   every file under DIR becomes an entry keyed "/<relative path>"; each --blob becomes
//   `std::span<const unsigned char> NAME()` with the file's bytes as they are.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/assets.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Writes only when the content changed, so unchanged inputs do not recompile.
void update_file(const fs::path& p, const std::string& data) {
    std::error_code ec;
    if (fs::exists(p, ec)) {
        try {
            if (read_file(p) == data) return;
        } catch (const std::exception&) {
        }
    }
    write_file(p, data);
}

bool compressible(const std::string& type) {
    return type.rfind("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml" ||
           type == "application/wasm";
}

std::string brotli(const std::string& data, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string sha256_base64(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr)) {
        throw std::runtime_error("sha256 failed");
    }
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The assembler's own string syntax for the .incbin path, inside a C++ string literal.
std::string asm_path(const fs::path& p) {
    std::string out;
    for (char c : p.string()) {
        if (c == '\\') {
            out += R"(\\\\)";
        } else if (c == '"') {
            out += R"(\\\")";
        } else {
            out += c;
        }
    }
    return out;
}

std::string incbin(const std::string& symbol, const fs::path& file) {
    std::ostringstream s;
    s << "asm(\".section .rodata\\n\"\n"
      << "    \".balign 16\\n\"\n"
      << "    \".globl " << symbol << "\\n\"\n"
      << "    \".hidden " << symbol << "\\n\"\n"
      << "    \".type " << symbol << ", @object\\n\"\n"
      << "    \"" << symbol << ":\\n\"\n"
      << "    \".incbin \\\"" << asm_path(file) << "\\\"\\n\"\n"
      << "    \".byte 0\\n\"\n"
      << "    \".previous\\n\");\n"
      << "extern \"C\" const unsigned char " << symbol << "[];\n";
    return s.str();
}

struct Entry {
    std::string key, type;
    std::size_t original = 0, stored = 0;
    fs::path blob;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path dist, out, work;
    std::vector<std::pair<std::string, fs::path>> blobs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
            return argv[++i];
        };
        try {
            if (a == "--dist") {
                dist = value();
            } else if (a == "--out") {
                out = value();
            } else if (a == "--work") {
                work = value();
            } else if (a == "--blob") {
                std::string v = value();
                auto eq = v.find('=');
                if (eq == std::string::npos) throw std::runtime_error("--blob wants NAME=FILE");
                blobs.emplace_back(v.substr(0, eq), v.substr(eq + 1));
            } else {
                throw std::runtime_error("unknown argument " + a);
            }
        } catch (const std::exception& e) {
            std::cerr << "zl-embed-assets: " << e.what() << "\n";
            return 2;
        }
    }
    if (dist.empty() || out.empty() || work.empty()) {
        std::cerr << "usage: zl-embed-assets --dist DIR --out FILE.cpp --work DIR [--blob "
                     "NAME=FILE]...\n";
        return 2;
    }

    try {
        fs::create_directories(work);
        std::vector<Entry> entries;
        std::vector<std::string> hashes;
        for (const auto& f : fs::recursive_directory_iterator(dist)) {
            if (!f.is_regular_file()) continue;
            std::string rel = fs::relative(f.path(), dist).generic_string();
            Entry e;
            e.key = "/" + rel;
            std::string data = read_file(f.path());
            e.type = zellwyn_launcher::shell::mime_type_for(data, rel);
            e.original = data.size();
            std::string packed = brotli(data, compressible(e.type) ? BROTLI_MAX_QUALITY : 5);
            e.stored = packed.size();
            e.blob = fs::absolute(work / ("asset_" + std::to_string(entries.size()) + ".br"));
            update_file(e.blob, packed);
            if (rel.size() > 3 && rel.substr(rel.size() - 3) == ".js") {
                hashes.push_back("'sha256-" + sha256_base64(data) + "'");
            }
            entries.push_back(std::move(e));
        }
        if (std::none_of(entries.begin(), entries.end(),
                         [](const Entry& e) { return e.key == "/index.html"; })) {
            throw std::runtime_error("no index.html in " + dist.string());
        }
        std::sort(hashes.begin(), hashes.end());

        std::ostringstream s;
        s << "// Generated by zl-embed-assets from " << dist.generic_string() << "; do not edit.\n"
          << "#include <span>\n#include <string_view>\n\n#include \"shell/core/assets.h\"\n\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            s << incbin("zl_embedded_asset_" + std::to_string(i), entries[i].blob);
        }
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            s << incbin("zl_embedded_blob_" + std::to_string(i), fs::absolute(blobs[i].second));
        }
        s << "\nnamespace zellwyn_launcher::shell {\n\nnamespace {\n\n"
          << "const AssetEntry kEntries[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            s << "    {" << cpp_string(e.key) << ", zl_embedded_asset_" << i << ", " << e.stored
              << ", " << e.original << ", " << cpp_string(e.type) << "},\n";
        }
        s << "};\n\nconst std::string_view kGlobalScriptHashes[] = {\n";
        for (const auto& h : hashes)
            s << "    " << cpp_string(h) << ",\n";
        if (hashes.empty()) s << "    \"\",\n";
        s << "};\n\nconst PageHashes kPageHashes[] = {\n";
        for (const auto& e : entries) {
            if (e.key.size() > 5 && e.key.substr(e.key.size() - 5) == ".html") {
                s << "    {" << cpp_string(e.key) << ", {}, {}},\n";
            }
        }
        s << "};\n\n}  // namespace\n\n"
          << "const AssetTable& embedded_assets() {\n"
          << "    static const AssetTable table{kEntries, std::span(kGlobalScriptHashes, "
          << hashes.size() << "), kPageHashes};\n"
          << "    return table;\n}\n\n";
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            auto size = fs::file_size(blobs[i].second);
            s << "std::span<const unsigned char> " << blobs[i].first << "() {\n"
              << "    return {zl_embedded_blob_" << i << ", " << size << "};\n}\n\n";
        }
        s << "}  // namespace zellwyn_launcher::shell\n";
        update_file(out, s.str());
    } catch (const std::exception& e) {
        std::cerr << "zl-embed-assets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

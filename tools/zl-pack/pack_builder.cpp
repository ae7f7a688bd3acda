/*
 * Compresses a folder file by file and describes the result in JSON. build_pack lists and sorts
 * the source paths, then for each one writes the .gz and records sizes, hash, URL and modification
 * time in the manifest. The manifest and version list are written last, so a failure on any file
 * leaves them untouched. Both gzip functions drive the same Deflater, which passes its output to a
 * callback, so one streams to disk and the other appends to a string.
 */
#include "tools/zl-pack/pack_builder.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "json/json.h"
#include "services/downloader/sha256.h"

namespace zellwyn_launcher::tools {

namespace fs = std::filesystem;

namespace {

// Percent-encodes a path for a URL, keeping '/' and the unreserved characters.
std::string url_path(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned so that those from 0x80 up give valid table indexes. A space
    // (0x20) becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

struct Deflater {
    // Zeroed so that zlib uses its default allocators.
    z_stream z{};
    explicit Deflater(int level) {
        // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer
        // instead of its own.
        if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
    }
    ~Deflater() { deflateEnd(&z); }
    // Feeds one piece of input and passes on the output as it appears. Pieces go in with
    // Z_NO_FLUSH, and the last call must use Z_FINISH to write the trailer.
    template <class Out>
    void run(const char* data, std::size_t n, int flush, Out&& out) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(n);
        char buf[65536];
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = deflate(&z, flush);
            out(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
};

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

void gzip_file(const std::string& from, const std::string& to, int level) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) throw std::runtime_error("cannot gzip " + from);
    Deflater d(level);
    std::vector<char> buf(1 << 20);
    auto sink = [&](const char* p, std::size_t n) {
        out.write(p, static_cast<std::streamsize>(n));
    };
    // The last read usually comes up short and puts the stream in a failed state, but gcount()
    // still gives the bytes it got. A file of 2.5 MiB is read as 1, 1 and 0.5 MiB; an empty file
    // still gets a valid gzip stream from the finishing call.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        d.run(buf.data(), static_cast<std::size_t>(in.gcount()), Z_NO_FLUSH, sink);
    }
    d.run(nullptr, 0, Z_FINISH, sink);
    if (!out) throw std::runtime_error("cannot write " + to);
}

std::string gzip_bytes(const std::string& data, int level) {
    std::string out;
    Deflater d(level);
    d.run(data.data(), data.size(), Z_FINISH,
          [&](const char* p, std::size_t n) { out.append(p, n); });
    return out;
}

records::Manifest build_pack(const std::string& dir, const std::string& out,
                             const PackOptions& options) {
    std::vector<std::string> paths;
    // The list is complete before anything is written, so files made by this run are not picked up
    // even if OUT lies inside DIR.
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) paths.push_back(fs::relative(e.path(), dir).generic_string());
    }
    // Directory iteration has no fixed order; sorting keeps the manifest's order the same between
    // runs.
    std::sort(paths.begin(), paths.end());

    std::string base = options.base_url;
    // Trailing slashes are dropped because the file URLs add their own.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    records::Manifest m;
    m.version = options.version;
    m.timestamp = options.timestamp;
    m.description = options.description;
    m.workshop_mods = options.workshop_mods;
    for (const auto& rel : paths) {
        fs::path src = fs::path(dir) / rel;
        fs::path gz = fs::path(out) / "zellwyn" / "files" / (rel + ".gz");
        fs::create_directories(gz.parent_path());
        gzip_file(src.string(), gz.string(), options.gzip_level);
        struct stat st {};
        if (::stat(src.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + src.string());
        // The size and hash describe the uncompressed source; only compressed_size refers to the
        // .gz file.
        auto hash = services::downloader::sha256_file_hex(src.string());
        if (!hash) throw std::runtime_error(hash.error().text());
        records::ManifestFile f;
        f.path = rel;
        f.size = static_cast<std::uint64_t>(st.st_size);
        f.compressed_size = fs::file_size(gz);
        f.hash = *hash;
        // Only the URL is percent-encoded; the path and the name on disk keep the original
        // characters, so "a b.txt" is listed as such and fetched as "a%20b.txt.gz".
        f.url = base + "/zellwyn/files/" + url_path(rel) + ".gz";
        f.modified_at = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        m.files.push_back(std::move(f));
    }
    std::string manifest_json = records::manifest_to_json_bytes(m);
    write_text(fs::path(out) / "zellwyn" / "manifest.json", manifest_json);
    write_text(fs::path(out) / "zellwyn" / "manifests" / (options.version + ".json"),
               manifest_json);
    // The list holds just this version and replaces an earlier versions.json, while manifests of
    // other versions stay in their folder.
    json::Value::Object entry;
    entry.emplace("version", json::Value(options.version));
    entry.emplace("timestamp", json::Value(options.timestamp));
    entry.emplace("description", json::Value(options.description));
    json::Value::Object versions;
    versions.emplace("versions", json::Value(json::Value::Array{json::Value(std::move(entry))}));
    write_text(fs::path(out) / "zellwyn" / "versions.json",
               json::to_pretty(json::Value(std::move(versions))));
    return m;
}

}  // namespace zellwyn_launcher::tools

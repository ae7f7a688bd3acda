// zl-bench-update: generated packs for the update engine's benchmarks (bench/update/run.py
// drives it; the engine itself is measured through zl-ipc).
//
//   zl-bench-update generate DIR FILES TOTAL_MIB [SEED] [BIG_COUNT] [BIG_MIB]
//       FILES files summing to about TOTAL_MIB MiB under nested folders: BIG_COUNT of them
//       BIG_MIB MiB each under addons/big/ (so they sit next to each other in a sorted
//       manifest), the others spread log-uniform from 4 KiB to eight even shares.
//   zl-bench-update manifest DIR OUT_JSON [SHUFFLE_SEED]
//       the manifest of DIR (SHA-256 and modification second of every file), in path order
//       or, with a seed, shuffled.
//   zl-bench-update shuffle IN_JSON OUT_JSON SEED
//       the same manifest with its files in a shuffled order.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "platform/file_io.h"
#include "records/manifest.h"
#include "services/downloader/sha256.h"

using namespace zellwyn_launcher;
namespace fs = std::filesystem;
namespace downloader = services::downloader;

namespace {

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

// Bytes of a 16-symbol alphabet: about half of it survives gzip, like packed game data.
void write_data(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> buf(1 << 20);
    std::uint64_t x = mix(seed) | 1;
    while (size > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, buf.size()));
        for (std::size_t i = 0; i < n; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            for (std::size_t k = 0; k < 8 && i + k < n; ++k)
                buf[i + k] = static_cast<char>('a' + ((x >> (4 * k)) & 15));
        }
        out.write(buf.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

int generate(const std::string& dir, std::uint64_t files, std::uint64_t total_mib,
             std::uint64_t seed, std::uint64_t big_count, std::uint64_t big_mib) {
    big_count = std::min(big_count, files);
    const std::uint64_t big = big_mib << 20;
    std::uint64_t total = total_mib << 20;
    total = total > big_count * big ? total - big_count * big : 0;
    const std::uint64_t rest = files - big_count;
    const std::uint64_t min_size = 4096;
    const std::uint64_t max_size =
        rest ? std::max<std::uint64_t>(min_size * 2, total / rest * 8) : min_size;
    std::vector<double> weights(rest);
    double sum = 0;
    for (std::uint64_t i = 0; i < rest; ++i) {
        const double u = static_cast<double>(mix(seed * 1000003 + i) % 1000000) / 1000000.0;
        const double lo = std::log(static_cast<double>(min_size));
        const double hi = std::log(static_cast<double>(max_size));
        weights[i] = std::exp(lo + u * (hi - lo));
        sum += weights[i];
    }
    // Written in parallel: a pack of 100,000 files takes long enough one at a time.
    tbb::parallel_for(std::uint64_t{0}, files, [&](std::uint64_t i) {
        if (i < big_count) {
            write_data(fs::path(dir) / "addons" / "big" / ("big_" + std::to_string(i) + ".pbo"),
                       big, seed * 7919 + i);
            return;
        }
        const std::uint64_t k = i - big_count;
        const auto size = static_cast<std::uint64_t>(weights[k] / sum * static_cast<double>(total));
        const fs::path p = fs::path(dir) / "addons" / ("d" + std::to_string(k % 40)) /
                           ("e" + std::to_string(k % 7)) / ("file_" + std::to_string(k) + ".pbo");
        write_data(p, std::max<std::uint64_t>(size, 1), seed * 7919 + i);
    });
    return 0;
}

void shuffle_files(records::Manifest& m, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::shuffle(m.files.begin(), m.files.end(), rng);
}

int write_manifest(const records::Manifest& m, const std::string& out) {
    auto written = platform::write_file_atomic(out, records::manifest_to_json_bytes(m));
    if (!written) {
        std::fprintf(stderr, "manifest: %s\n", written.error().text().c_str());
        return 1;
    }
    return 0;
}

int make_manifest(const std::string& dir, const std::string& out, std::uint64_t shuffle_seed) {
    std::vector<std::string> paths;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) paths.push_back(fs::relative(e.path(), dir).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    records::Manifest m;
    m.version = "bench";
    m.timestamp = "2026-01-01T00:00:00Z";
    m.description = "bench";
    m.files.resize(paths.size());
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
        const std::string full = (fs::path(dir) / paths[i]).string();
        struct stat st {};
        ::stat(full.c_str(), &st);
        auto h = downloader::sha256_file_hex(full);
        m.files[i] = {paths[i],
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::uint64_t>(st.st_size),
                      h ? *h : "",
                      "http://unused/" + paths[i],
                      static_cast<std::int64_t>(st.st_mtim.tv_sec)};
    });
    if (shuffle_seed) shuffle_files(m, shuffle_seed);
    return write_manifest(m, out);
}

int shuffle(const std::string& in, const std::string& out, std::uint64_t seed) {
    auto text = platform::read_file_to_string(in);
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", in.c_str(), text.error().text().c_str());
        return 1;
    }
    auto m = records::deserialize_manifest(*text);
    if (!m) {
        std::fprintf(stderr, "%s: %s\n", in.c_str(), m.error().message.c_str());
        return 1;
    }
    shuffle_files(*m, seed);
    return write_manifest(*m, out);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: see the comment at the top of update_bench.cpp\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    auto arg_u64 = [&](int i, std::uint64_t fallback) {
        return argc > i ? std::strtoull(argv[i], nullptr, 10) : fallback;
    };
    if (mode == "generate" && argc >= 5) {
        return generate(argv[2], arg_u64(3, 0), arg_u64(4, 0), arg_u64(5, 1), arg_u64(6, 0),
                        arg_u64(7, 0));
    }
    if (mode == "manifest" && (argc == 4 || argc == 5))
        return make_manifest(argv[2], argv[3], arg_u64(4, 0));
    if (mode == "shuffle" && argc == 5) return shuffle(argv[2], argv[3], arg_u64(4, 1));
    usage();
}

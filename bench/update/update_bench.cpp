// zl-bench-update: the update engine's figures on generated packs. Run by bench/update/run.sh.
//
//   zl-bench-update generate DIR FILES TOTAL_MIB [SEED] [BIG_MIB]
//       FILES files summing to about TOTAL_MIB MiB under nested folders: with BIG_MIB, two
//       of that size; the others spread log-uniform from 4 KiB to eight even shares.
//   zl-bench-update manifest DIR OUT_JSON
//       the manifest of DIR (SHA-256 and modification second of every file).
//   zl-bench-update verify MANIFEST_JSON DIR [REPEAT]
//       full verification of DIR against the manifest, served on loopback.
//   zl-bench-update quick MANIFEST_JSON DIR [REPEAT]
//       the update check of an up-to-date DIR: the whole command, and its local work alone
//       with the bytes the process read meanwhile.
//   zl-bench-update update BASE_URL INSTALL PARALLEL
//       update check and update run of INSTALL against a served pack.
//
// Results go to standard error, one line each; the engine's own lines go to standard output.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/block_on.h"
#include "fixtures/loopback_server.h"
#include "platform/file_io.h"
#include "services/downloader/orphan_scan.h"
#include "services/downloader/sha256.h"
#include "services/downloader/update_check.h"
#include "services/downloader/update_run.h"

using namespace zellwyn_launcher;
namespace fs = std::filesystem;
namespace downloader = services::downloader;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

// Bytes read through read(2) and friends by this process so far (page cache hits included).
std::uint64_t bytes_read() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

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
             std::uint64_t seed, std::uint64_t big_mib) {
    // Two files of big_mib (when asked for) within the total, so that memory is seen to stay
    // flat whatever the file sizes; the rest log-uniform from 4 KiB to eight even shares.
    const std::uint64_t big_count = big_mib && files > 2 ? 2 : 0;
    const std::uint64_t big = big_mib << 20;
    std::uint64_t total = total_mib << 20;
    total = total > big_count * big ? total - big_count * big : 0;
    const std::uint64_t rest = files - big_count;
    const std::uint64_t min_size = 4096;
    const std::uint64_t max_size = std::max<std::uint64_t>(min_size * 2, total / rest * 8);
    std::vector<double> weights(rest);
    double sum = 0;
    for (std::uint64_t i = 0; i < rest; ++i) {
        const double u = static_cast<double>(mix(seed * 1000003 + i) % 1000000) / 1000000.0;
        const double lo = std::log(static_cast<double>(min_size));
        const double hi = std::log(static_cast<double>(max_size));
        weights[i] = std::exp(lo + u * (hi - lo));
        sum += weights[i];
    }
    for (std::uint64_t i = 0; i < files; ++i) {
        const std::uint64_t size = i < big_count
                                       ? big
                                       : static_cast<std::uint64_t>(weights[i - big_count] / sum *
                                                                    static_cast<double>(total));
        const fs::path p = fs::path(dir) / "addons" / ("d" + std::to_string(i % 40)) /
                           ("e" + std::to_string(i % 7)) / ("file_" + std::to_string(i) + ".pbo");
        write_data(p, std::max<std::uint64_t>(size, 1), seed * 7919 + i);
    }
    return 0;
}

int make_manifest(const std::string& dir, const std::string& out) {
    std::vector<std::string> paths;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) paths.push_back(fs::relative(e.path(), dir).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    records::Manifest m;
    m.version = "bench";
    m.timestamp = "2026-01-01T00:00:00Z";
    m.description = "bench";
    for (const auto& p : paths) {
        const std::string full = (fs::path(dir) / p).string();
        struct stat st {};
        ::stat(full.c_str(), &st);
        m.files.push_back({p, static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::uint64_t>(st.st_size), "", "http://unused/" + p,
                           static_cast<std::int64_t>(st.st_mtim.tv_sec)});
    }
    // The hashes on the oneTBB pool, like the verification itself.
    std::vector<downloader::FileCheck> all = downloader::make_file_checks(m.files, dir);
    tbb::parallel_for(std::size_t{0}, all.size(), [&](std::size_t i) {
        auto h = downloader::sha256_file_hex(*all[i].local_path);
        m.files[i].hash = h ? *h : "";
    });
    auto written = platform::write_file_atomic(out, records::manifest_to_json_bytes(m));
    if (!written) {
        std::fprintf(stderr, "manifest: %s\n", written.error().text().c_str());
        return 1;
    }
    return 0;
}

struct Served {
    test_fixtures::LoopbackServer server;
    records::Manifest manifest;
    explicit Served(const std::string& manifest_json) {
        auto text = platform::read_file_to_string(manifest_json);
        if (!text) {
            std::fprintf(stderr, "%s: %s\n", manifest_json.c_str(), text.error().text().c_str());
            std::exit(1);
        }
        manifest = *records::deserialize_manifest(*text);
        server.route("/zellwyn/manifest.json", test_fixtures::Route{.body = *text});
    }
    downloader::CheckContext context() { return {{server.base_url(), ""}, {}}; }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int verify(const std::string& manifest_json, const std::string& dir, int repeat) {
    Served served(manifest_json);
    std::uint64_t bytes = 0;
    for (const auto& f : served.manifest.files)
        bytes += f.size;
    runtime::Runtime rt;
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        auto start = Clock::now();
        auto plan = test_fixtures::block_on(
            rt, downloader::verify_install_full(served.context(), dir), std::chrono::seconds(3600));
        times.push_back(seconds_since(start));
        if (!plan || !plan->files_to_download.empty()) {
            std::fprintf(stderr, "verify: the folder does not match its manifest\n");
            return 1;
        }
    }
    const double best = *std::min_element(times.begin(), times.end());
    std::fprintf(
        stderr, "verify: %zu files, %.1f MiB, best %.3f s (median %.3f s of %d), %.1f MiB/s\n",
        served.manifest.files.size(), mib(bytes), best, median(times), repeat, mib(bytes) / best);
    return 0;
}

int quick(const std::string& manifest_json, const std::string& dir, int repeat) {
    Served served(manifest_json);
    std::uint64_t bytes = 0;
    for (const auto& f : served.manifest.files)
        bytes += f.size;
    runtime::Runtime rt;
    std::vector<double> whole, local;
    std::uint64_t read_in_local = 0;
    for (int i = 0; i < repeat; ++i) {
        auto start = Clock::now();
        auto plan = test_fixtures::block_on(
            rt, downloader::check_update_plan(served.context(), dir), std::chrono::seconds(600));
        whole.push_back(seconds_since(start));
        if (!plan || plan->files_up_to_date.size() != served.manifest.files.size()) {
            std::fprintf(stderr, "quick: the folder is not up to date with its manifest\n");
            return 1;
        }

        // The check's own work after the manifest arrived: the orphan walk and the per-file
        // checks, with the bytes read meanwhile.
        const std::uint64_t read_before = bytes_read();
        start = Clock::now();
        auto orphans = downloader::scan_orphan_files(dir, served.manifest, {}, false);
        auto checks = downloader::make_file_checks(served.manifest.files, dir);
        downloader::CheckShared shared;
        shared.total = checks.size();
        auto results = downloader::run_file_checks(checks, shared, downloader::check_local_file);
        local.push_back(seconds_since(start));
        read_in_local = std::max(read_in_local, bytes_read() - read_before);
        if (!orphans.empty()) return 1;
    }
    std::fprintf(stderr,
                 "quick: %zu files (%.1f MiB), whole check best %.1f ms (median %.1f ms), local "
                 "work best %.1f ms (median %.1f ms) of %d, bytes read during local work %llu\n",
                 served.manifest.files.size(), mib(bytes),
                 1000 * *std::min_element(whole.begin(), whole.end()), 1000 * median(whole),
                 1000 * *std::min_element(local.begin(), local.end()), 1000 * median(local), repeat,
                 static_cast<unsigned long long>(read_in_local));
    return 0;
}

int update(const std::string& base_url, const std::string& install, std::uint32_t parallel) {
    runtime::Runtime rt;
    const std::string root = (fs::path(install) / "@Zellwyn").string();
    auto start = Clock::now();
    auto plan = test_fixtures::block_on(
        rt, downloader::check_update_plan({{base_url, ""}, {}}, root), std::chrono::seconds(600));
    if (!plan) {
        std::fprintf(stderr, "update: %s\n", plan.error().text().c_str());
        return 1;
    }
    const double check_s = seconds_since(start);
    std::uint64_t compressed = 0;
    for (const auto& f : plan->files_to_download)
        compressed += f.compressed_size;
    const std::uint64_t unpacked = plan->total_size;
    const std::size_t n = plan->files_to_download.size();
    start = Clock::now();
    auto done = test_fixtures::block_on(
        rt,
        downloader::run_update({{}, {}}, root, std::move(plan->files_to_download),
                               downloader::file_status_paths(plan->files_to_delete), parallel,
                               true),
        std::chrono::seconds(3600));
    const double run_s = seconds_since(start);
    if (!done) {
        std::fprintf(stderr, "update: %s\n", done.error().text().c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "update: check %.2f s; %zu files, %.1f MiB compressed, %.1f MiB unpacked in "
                 "%.2f s: %.1f MiB/s unpacked, %.1f MiB/s compressed\n",
                 check_s, n, mib(compressed), mib(unpacked), run_s, mib(unpacked) / run_s,
                 mib(compressed) / run_s);
    return 0;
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
        return generate(argv[2], arg_u64(3, 0), arg_u64(4, 0), arg_u64(5, 1), arg_u64(6, 0));
    }
    if (mode == "manifest" && argc == 4) return make_manifest(argv[2], argv[3]);
    if (mode == "verify" && argc >= 4) {
        return verify(argv[2], argv[3], static_cast<int>(arg_u64(4, 3)));
    }
    if (mode == "quick" && argc >= 4)
        return quick(argv[2], argv[3], static_cast<int>(arg_u64(4, 5)));
    if (mode == "update" && argc == 5) {
        return update(argv[2], argv[3], static_cast<std::uint32_t>(arg_u64(4, 8)));
    }
    usage();
}

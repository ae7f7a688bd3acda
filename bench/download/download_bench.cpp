// zl-bench-download: downloads, unpacks and verifies every file of a served pack with the
// launcher's per-file pipeline and a bounded number of transfers, and prints the figures.
//
//   zl-bench-download generate DIR BIG_COUNT BIG_MIB SMALL_COUNT
//   zl-bench-download urls MANIFEST_URL            (one file URL per line)
//   zl-bench-download run MANIFEST_URL DEST PARALLEL
//   zl-bench-download stress MANIFEST_URL DEST PARALLEL RUNS LIMIT_S [BUFFER_BYTES]
//
// stress: RUNS update runs one after the other into an emptied DEST, each with a client of
// its own like the update commands (BUFFER_BYTES: the client's buffer per transfer, smaller
// than the default to make transfers pause for their reader more often). A run that has not
// ended LIMIT_S seconds after its start counts as hung: the files still in flight are
// printed, "HANG" goes to standard error and the process waits (so a debugger can be
// attached) until it is killed. Exit status 0 when every run ended without failures.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/unordered_tasks.h"
#include "services/cdn/dist_fetch.h"
#include "services/downloader/pipeline.h"

using namespace zellwyn_launcher;
namespace fs = std::filesystem;

namespace {

// Fills a file with bytes of a 16-symbol alphabet: about half of it survives gzip, like
// the packed game data of a mod.
void write_data(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    while (size > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, buf.size()));
        for (std::size_t i = 0; i < n; i += 2) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            buf[i] = static_cast<char>('a' + (x & 15));
            if (i + 1 < n) buf[i + 1] = static_cast<char>('a' + ((x >> 8) & 15));
        }
        out.write(buf.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

int generate(const std::string& dir, int big_count, int big_mib, int small_count) {
    for (int i = 0; i < big_count; ++i) {
        write_data(fs::path(dir) / "addons" / ("big_" + std::to_string(i) + ".pbo"),
                   static_cast<std::uint64_t>(big_mib) << 20, static_cast<std::uint64_t>(i) + 1);
    }
    for (int i = 0; i < small_count; ++i) {
        write_data(fs::path(dir) / "addons" / ("small" + std::to_string(i % 20)) /
                       ("part_" + std::to_string(i) + ".pbo"),
                   4096 + static_cast<std::uint64_t>(i) * 7919 % 200000,
                   static_cast<std::uint64_t>(1000 + i));
    }
    return 0;
}

records::Manifest fetch(runtime::Runtime& rt, const std::string& url) {
    std::promise<records::Manifest> p;
    auto f = p.get_future();
    auto task = [](std::string u, std::promise<records::Manifest>& out) -> runtime::Task<void> {
        services::cdn::HttpClient client;
        auto m = co_await services::cdn::get_manifest(client, u);
        if (!m) {
            std::fprintf(stderr, "manifest: %s\n", m.error().http.text().c_str());
            std::exit(1);
        }
        out.set_value(std::move(*m));
    };
    rt.spawn(task(url, p));
    return f.get();
}

// One update run of the whole manifest with a client of its own; answers the number of
// failed files. Prints the files still in flight and blocks for good when the run outlives
// `limit`.
std::size_t run_once(runtime::Runtime& rt, const records::Manifest& manifest,
                     const std::string& dest, std::size_t parallel, std::chrono::seconds limit,
                     int run_number, services::cdn::HttpClientOptions options = {}) {
    services::cdn::HttpClient client(options);
    services::downloader::DownloadCounters counters;
    std::uint64_t compressed = 0;
    for (const auto& f : manifest.files)
        compressed += f.compressed_size;
    services::downloader::BatchContext batch{client,    dest, counters, {}, manifest.files.size(),
                                             compressed};
    std::mutex m;
    std::set<std::size_t> in_flight;
    std::promise<std::size_t> failures;
    auto done = failures.get_future();
    auto run = [&]() -> runtime::Task<void> {
        auto one = [&](std::size_t i) -> runtime::Task<Result<void>> {
            {
                std::lock_guard lock(m);
                in_flight.insert(i);
            }
            auto r =
                co_await services::downloader::download_manifest_file(batch, manifest.files[i]);
            std::lock_guard lock(m);
            in_flight.erase(i);
            co_return r;
        };
        auto results = co_await runtime::run_unordered_tasks<Result<void>>(manifest.files.size(),
                                                                           parallel, one);
        std::size_t bad = 0;
        for (auto& r : results) {
            auto v = r.take();
            if (!v) {
                std::fprintf(stderr, "%s\n", v.error().text().c_str());
                ++bad;
            }
        }
        failures.set_value(bad);
    };
    rt.spawn(run());
    if (done.wait_for(limit) == std::future_status::ready) return done.get();
    {
        std::lock_guard lock(m);
        std::fprintf(stderr, "HANG in run %d after %lld s, pid %d; %zu files in flight:\n",
                     run_number, static_cast<long long>(limit.count()),
                     static_cast<int>(::getpid()), in_flight.size());
        for (std::size_t i : in_flight) {
            std::error_code ec;
            std::string temp_sizes;
            fs::path target = fs::path(dest) / manifest.files[i].path;
            for (auto& e : fs::directory_iterator(target.parent_path(), ec)) {
                if (e.path().filename().string().find(".zl-part-") != std::string::npos) {
                    temp_sizes += " " + e.path().filename().string() + "=" +
                                  std::to_string(fs::file_size(e.path(), ec));
                }
            }
            std::fprintf(stderr, "  %s (size %llu, gzip %llu)%s\n", manifest.files[i].path.c_str(),
                         static_cast<unsigned long long>(manifest.files[i].size),
                         static_cast<unsigned long long>(manifest.files[i].compressed_size),
                         temp_sizes.c_str());
        }
    }
    std::fprintf(stderr, "HANG\n");
    std::fflush(stderr);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

int stress(runtime::Runtime& rt, const std::string& manifest_url, const std::string& dest,
           std::size_t parallel, int runs, std::chrono::seconds limit,
           services::cdn::HttpClientOptions options) {
    auto manifest = fetch(rt, manifest_url);
    std::size_t bad_runs = 0;
    for (int k = 1; k <= runs; ++k) {
        fs::remove_all(dest);
        auto start = std::chrono::steady_clock::now();
        std::size_t bad = run_once(rt, manifest, dest, parallel, limit, k, options);
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("run %d: %zu files, %.2f s, failures %zu\n", k, manifest.files.size(), secs,
                    bad);
        std::fflush(stdout);
        if (bad) ++bad_runs;
    }
    std::printf("%d runs, %zu with failures, none hung\n", runs, bad_runs);
    return bad_runs == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 6) {
        return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    runtime::Runtime rt;
    if (mode == "urls" && argc == 3) {
        for (const auto& f : fetch(rt, argv[2]).files)
            std::printf("%s\n", f.url.c_str());
        return 0;
    }
    if (mode == "stress" && (argc == 7 || argc == 8)) {
        services::cdn::HttpClientOptions options;
        if (argc == 8) options.max_buffered_bytes = std::strtoull(argv[7], nullptr, 10);
        return stress(rt, argv[2], argv[3], static_cast<std::size_t>(std::atoi(argv[4])),
                      std::atoi(argv[5]), std::chrono::seconds(std::atoi(argv[6])), options);
    }
    if (mode != "run" || argc != 5) {
        std::fprintf(stderr, "usage: see the comment at the top of download_bench.cpp\n");
        return 2;
    }
    auto manifest = fetch(rt, argv[2]);
    std::string dest = argv[3];
    std::size_t parallel = static_cast<std::size_t>(std::atoi(argv[4]));
    std::uint64_t compressed = 0, unpacked = 0;
    for (const auto& f : manifest.files) {
        compressed += f.compressed_size;
        unpacked += f.size;
    }

    auto start = std::chrono::steady_clock::now();
    // The buffers the update commands give their clients.
    services::cdn::HttpClientOptions options;
    options.max_buffered_bytes = services::downloader::body_buffer_bytes;
    options.receive_buffer_bytes = services::downloader::receive_buffer_bytes;
    std::size_t bad = run_once(rt, manifest, dest, parallel, std::chrono::hours(24), 1, options);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "files %zu, compressed %.1f MiB, unpacked %.1f MiB, %.2f s, %.1f MiB/s unpacked, "
        "%.1f MiB/s compressed, failures %zu\n",
        manifest.files.size(), compressed / 1048576.0, unpacked / 1048576.0, secs,
        unpacked / 1048576.0 / secs, compressed / 1048576.0 / secs, bad);
    return bad == 0 ? 0 : 1;
}

#pragma once
// The per-file download pipeline: one manifest file fetched, unpacked and verified.
//
// The body streams through the gzip decoder and SHA-256 on its way into a uniquely named
// temporary file beside the target (".zl-part-<pid>-<n>", short whatever the target's
// name); only a file whose digest matches the manifest is renamed onto the target, and its
// modification time is set to the entry's modified_at when it has one. The target is the
// entry's path in normal form (platform::normal_relative_path) below the sync root; its
// folders are made and entered without following a link, so an entry whose way passes a
// link (or a file) fails and nothing outside the sync root is created or changed. A failed, cut or
// refused download therefore never leaves a partial or unverified file at the target, and two
// transfers of one target cannot mix their bytes. Memory per transfer stays bounded whatever the
// size: decoding stops once the output exceeds the entry's size (the integrity failure).
//
// Thread rules: tasks of one batch run concurrently on the runtime; they share the client,
// the counters (atomics) and the context, which must outlive them. Decoding, and hashing
// with writing, run on the blocking pool as two stages per file that overlap; a body of at
// most body_buffer_bytes is unpacked by one job at its end, and a small file (at most
// task_finish_bytes, packed and unpacked) by its own task.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "error/launcher_error.h"
#include "records/manifest.h"
#include "runtime/runtime.h"
#include "services/cdn/http_client.h"
#include "services/downloader/unpacker.h"
#include "services/event_payloads/event_sink.h"

namespace zellwyn_launcher::services::downloader {

// The shared progress of one batch; only ever added to.
struct DownloadCounters {
    std::atomic<std::uint64_t> downloaded_bytes{0};
    std::atomic<std::uint64_t> files_completed{0};
};

// What a transfer's client reads from its connection at a time (HttpClientOptions::
// receive_buffer_bytes): a 1 GiB pack in a few thousand reads rather than 65,000.
inline constexpr std::size_t receive_buffer_bytes = 512 << 10;

// A file at most this large, packed and unpacked, is unpacked, verified and put in place
// by its task on the runtime's thread, not by a job on the blocking pool: for a small file
// the hand-over and the wake-ups back cost more than the work (10,000 files of 2 KB: three
// quarters of the update's context switches, and on a machine busy with the window most
// of the engine's waits for a core). Bounded work: decoding stops past the file's size.
inline constexpr std::uint64_t task_finish_bytes = 64 << 10;

// A byte-progress event goes out once more than this many bytes less one arrived.
inline constexpr std::uint64_t progress_step_bytes = 32768;

struct BatchContext {
    const cdn::HttpClient& client;
    std::string sync_root;  // the @Zellwyn folder
    DownloadCounters& counters;
    EventSink events;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_total = 0;  // sum of compressed_size over the batch (saturating)
};

// Fetches, unpacks and verifies one file. Errors (LauncherError): Api for an unsafe path
// (nothing created, no request), "Network error for {}: {}", "Download failed for {}. Server
// returned Status {}. (File might be missing on CDN)", "Stream error for {}: {}" and
// "Integrity Check Failed for {}: Expected {}, got {}"; Io for folders and files that
// cannot be made or written ("Cannot write {}: {} is a link or not a folder" for a link on
// the way) and for the gzip failures ("invalid gzip header", ...).
runtime::Task<Result<void>> download_manifest_file(const BatchContext& batch,
                                                   records::ManifestFile file);

}  // namespace zellwyn_launcher::services::downloader

#include "services/downloader/pipeline.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/console.h"
#include "platform/paths.h"
#include "runtime/blocking.h"
#include "services/event_payloads/progress_events.h"

namespace zellwyn_launcher::services::downloader {

namespace {

LauncherError api(std::string text) {
    return LauncherError::api(std::move(text));
}
LauncherError io_errno(int e) {
    return LauncherError::io(IoError::from_errno(e));
}

}  // namespace

runtime::Task<Result<void>> download_manifest_file(const BatchContext& batch,
                                                   records::ManifestFile file) {
    const std::string& path = file.path;
    if (!platform::is_safe_relative_path(path)) {
        co_return fail(
            api("Refusing to download " + path + ": the path leads outside the mod folder"));
    }
    // Entries that differ only in "." and empty components name one file.
    const std::vector<std::string> parts = platform::relative_components(path);
    auto folder = open_target_folder(batch.sync_root, path, parts);
    if (!folder) co_return fail(std::move(folder).error());

    auto response = co_await batch.client.get(file.url);
    if (!response) {
        co_return fail(api("Network error for " + path + ": " + response.error().text()));
    }
    if (!response->is_success()) {
        platform::print_line("   [Error] Download Failed: " + path +
                             " | Status: " + response->status_text() + " | URL: " + file.url);
        co_return fail(api("Download failed for " + path + ". Server returned Status " +
                           response->status_text() + ". (File might be missing on CDN)"));
    }
    const std::uint64_t expected_size = response->content_length().value_or(file.compressed_size);

    runtime::Runtime* rt = runtime::Runtime::current();
    if (!rt) throw std::logic_error("download_manifest_file called outside the runtime");
    asio::thread_pool& pool = rt->blocking_pool();
    auto unpacker = std::make_shared<Unpacker>(pool, file.size);
    // Whatever way the task ends, nothing of it stays on disk but a verified target.
    struct DiscardAtEnd {
        std::shared_ptr<Unpacker> u;
        ~DiscardAtEnd() { u->discard(); }
    } discard_at_end{unpacker};
    if (auto opened = unpacker->open_temp(std::move(*folder)); !opened)
        co_return fail(std::move(opened).error());

    // A body the client can hold at once is unpacked in one go at its end; one that turns
    // out larger than announced goes through the stages from then on.
    bool small = expected_size <= body_buffer_bytes;
    std::uint64_t received = 0, reported = 0;
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
            // What came before the cut is unpacked first: a failure in it is the one to report.
            auto drain = [unpacker] { unpacker->drain(); };
            co_await runtime::run_blocking(pool, std::move(drain));
            std::lock_guard lock(unpacker->mutex);
            if (!unpacker->failure() && !unpacker->too_large) {
                co_return fail(api("Stream error for " + path + ": " + chunk.error().text()));
            }
            break;
        }
        if (chunk->empty()) break;
        received += chunk->size();
        if (received - reported > progress_step_bytes - 1) {
            std::uint64_t current = batch.counters.downloaded_bytes.fetch_add(received - reported) +
                                    (received - reported);
            reported = received;
            emit_event(batch.events, download_progress_event,
                       download_progress_payload(
                           {batch.bytes_total, current, path, received, expected_size,
                            batch.counters.files_completed.load(), batch.files_total}));
        }
        // A finished member still reads the body to its end, so a cut transfer is an error;
        // past a failure or the size limit the rest of the body changes nothing.
        if (received > body_buffer_bytes) small = false;
        const Unpacker::Added added = unpacker->add_piece(std::move(*chunk), !small);
        if (added == Unpacker::Added::stopped) break;
        if (added == Unpacker::Added::full) {
            auto wait = [unpacker] { unpacker->wait_for_room(); };
            co_await runtime::run_blocking(pool, std::move(wait));
        }
    }
    if (received != reported) batch.counters.downloaded_bytes.fetch_add(received - reported);

    auto position = [&] { return batch.counters.files_completed.load() + 1; };
    emit_sync_phase(batch.events, "extracting", "Extracting: " + path, position(),
                    batch.files_total);
    // One last job: what is left decoded, hashed and written, the digest, and a verified
    // file given the manifest's time and put in place.
    struct Ending {
        std::string digest;
        std::optional<std::string> stream_error;  // the member did not end
        std::optional<int> install_error;
    };
    auto finish = [unpacker, hash = file.hash, name = parts.back(),
                   modified_at = file.modified_at]() -> Ending {
        Unpacker& u = *unpacker;
        u.drain();
        Ending end;
        end.digest = u.sha.hex();
        std::lock_guard lock(u.mutex);
        if (u.failure()) return end;
        if (!u.too_large) end.stream_error = u.decoder.finish();
        if (end.stream_error || u.too_large || end.digest != hash) return end;
        end.install_error = u.install(name, modified_at);
        return end;
    };
    const Ending end = co_await runtime::run_blocking(pool, std::move(finish));
    if (auto& failure = unpacker->failure()) co_return fail(std::move(*failure));
    if (end.stream_error) co_return fail(LauncherError::io(IoError::custom(*end.stream_error)));

    emit_sync_phase(batch.events, "verifying", "Verifying: " + path, position(), batch.files_total);
    if (unpacker->too_large || end.digest != file.hash) {
        platform::print_line("   [Integrity Error] Hash mismatch for " + path +
                             ". Expected: " + file.hash + ", Got: " + end.digest);
        co_return fail(api("Integrity Check Failed for " + path + ": Expected " + file.hash +
                           ", got " + end.digest));
    }
    if (end.install_error) co_return fail(io_errno(*end.install_error));

    std::uint64_t done = batch.counters.files_completed.fetch_add(1) + 1;
    emit_event(batch.events, download_progress_event,
               download_progress_payload({batch.bytes_total, batch.counters.downloaded_bytes.load(),
                                          path, received, expected_size, done, batch.files_total}));
    co_return Result<void>{};
}

}  // namespace zellwyn_launcher::services::downloader

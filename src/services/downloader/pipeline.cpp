#include "services/downloader/pipeline.h"

#include <memory>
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

// The body streamed into the unpacker, with byte progress on the way; the bytes received.
// Errors: "Stream error for {}: {}" for a cut body, unless what came before it already
// failed, which finish then tells.
runtime::Task<Result<std::uint64_t>> stream_body(const BatchContext& batch, const std::string& path,
                                                 cdn::HttpResponse& response,
                                                 std::uint64_t expected_size,
                                                 std::shared_ptr<Unpacker> unpacker,
                                                 asio::thread_pool& pool) {
    // A body the client can hold at once is unpacked in one go at its end; one that turns
    // out larger than announced goes through the stages from then on.
    bool small = expected_size <= body_buffer_bytes;
    std::uint64_t received = 0, reported = 0;
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) {
            // What came before the cut is unpacked first: a failure in it is the one to report.
            auto drain = [unpacker] { return unpacker->drain(); };
            if (!co_await runtime::run_blocking(pool, std::move(drain))) {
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
    co_return received;
}

// The end of the body: one last job unpacks what is left, compares the digest and puts a
// verified file in place; then the verdict, its events and the file counted.
runtime::Task<Result<void>> finish_and_verify(const BatchContext& batch,
                                              const records::ManifestFile& file,
                                              const std::string& name, std::uint64_t received,
                                              std::uint64_t expected_size,
                                              std::shared_ptr<Unpacker> unpacker,
                                              asio::thread_pool& pool) {
    const std::string& path = file.path;
    auto position = [&] { return batch.counters.files_completed.load() + 1; };
    emit_sync_phase(batch.events, "extracting", "Extracting: " + path, position(),
                    batch.files_total);
    auto finish = [unpacker, name, hash = file.hash, modified_at = file.modified_at] {
        return unpacker->finish(name, hash, modified_at);
    };
    // A body this small started no stage (stream_body left it whole), so finishing it here
    // waits for no job.
    const bool here = received <= task_finish_bytes && expected_size <= task_finish_bytes &&
                      file.size <= task_finish_bytes;
    Unpacker::Finished end;
    if (here)
        end = finish();
    else
        end = co_await runtime::run_blocking(pool, std::move(finish));
    if (end.failure) co_return fail(std::move(*end.failure));

    emit_sync_phase(batch.events, "verifying", "Verifying: " + path, position(), batch.files_total);
    if (!end.verified) {
        platform::print_line("   [Integrity Error] Hash mismatch for " + path +
                             ". Expected: " + file.hash + ", Got: " + end.digest);
        co_return fail(api("Integrity Check Failed for " + path + ": Expected " + file.hash +
                           ", got " + end.digest));
    }
    if (end.install_failure) co_return fail(std::move(*end.install_failure));

    std::uint64_t done = batch.counters.files_completed.fetch_add(1) + 1;
    emit_event(batch.events, download_progress_event,
               download_progress_payload({batch.bytes_total, batch.counters.downloaded_bytes.load(),
                                          path, received, expected_size, done, batch.files_total}));
    co_return Result<void>{};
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

    auto received = co_await stream_body(batch, path, *response, expected_size, unpacker, pool);
    if (!received) co_return fail(std::move(received).error());
    co_return co_await finish_and_verify(batch, file, parts.back(), *received, expected_size,
                                         unpacker, pool);
}

}  // namespace zellwyn_launcher::services::downloader

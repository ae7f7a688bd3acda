#include "services/downloader/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/folder_walk.h"
#include "platform/paths.h"
#include "runtime/blocking.h"
#include "services/downloader/gzip.h"
#include "services/downloader/sha256.h"
#include "services/events/progress_events.h"

namespace zellwyn_launcher::services::downloader {

namespace {

using namespace asio::experimental::awaitable_operators;

LauncherError api(std::string text) {
    return LauncherError::api(std::move(text));
}
LauncherError io_errno(int e) {
    return LauncherError::io(IoError::from_errno(e));
}

// The unpacking side of one transfer: decoder, digest and the temporary file in the
// target's folder. Decoding is one stage and the digest with the write another; they run as
// separate jobs so that one batch of decoded bytes is hashed and written while the next is
// decoded. Lives in shared ownership so a blocking job keeps it alive even if the task is
// gone.
struct Unpacker {
    // Decoded bytes handed to the writing stage at a time; with the input and the decoder's
    // own buffers this bounds the memory of one transfer to a few MiB whatever the file.
    static constexpr std::size_t batch_bytes = body_buffer_bytes;

    GzipDecoder decoder;
    Sha256 sha;
    platform::UniqueFd dir;  // the target's folder, reached without following a link
    int fd = -1;
    std::string temp;           // name in `dir`
    std::uint64_t limit = 0;    // the manifest size: more output than this cannot match
    std::uint64_t decoded = 0;  // decoded bytes taken so far
    bool too_large = false;

    // The decoding stage's own: the body bytes not decoded yet, and the batch it fills.
    std::string input;
    std::size_t input_pos = 0;
    std::vector<unsigned char> filling;
    std::optional<LauncherError> decode_failure;
    // The writing stage's own.
    std::vector<unsigned char> writing;
    std::optional<LauncherError> write_failure;

    std::mutex discard_mutex;

    explicit Unpacker(std::uint64_t size)
        : decoder(static_cast<std::size_t>(std::min<std::uint64_t>(size, SIZE_MAX - 1))) {
        filling.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, batch_bytes)));
    }
    ~Unpacker() { discard(); }

    // Closes and removes what is left; the task calls it as it ends, and the last owner,
    // which may be a finished blocking job on a pool thread, calls it again.
    void discard() {
        std::lock_guard lock(discard_mutex);
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp.empty()) ::unlinkat(dir.get(), temp.c_str(), 0);
        temp.clear();
    }

    bool decoding_over() const { return decode_failure || too_large || decoder.done(); }
    bool has_input() const { return input_pos < input.size(); }

    // Decodes the input into `filling` until the input is used up or the batch is full.
    void decode() {
        if (decoding_over()) {
            input.clear();
            input_pos = 0;
            return;
        }
        auto sink = [this](std::span<const unsigned char> out) {
            if (decoded + out.size() > limit) {
                // More than the manifest's size can never match; the digest reported is
                // of the bytes decoded before this run.
                too_large = true;
                return false;
            }
            filling.insert(filling.end(), out.begin(), out.end());
            decoded += out.size();
            return true;
        };
        const std::size_t budget = batch_bytes > filling.size() ? batch_bytes - filling.size() : 1;
        std::size_t consumed = 0;
        auto err =
            decoder.feed(std::span(reinterpret_cast<const unsigned char*>(input.data()) + input_pos,
                                   input.size() - input_pos),
                         sink, budget, consumed);
        input_pos += consumed;
        if (err) decode_failure = LauncherError::io(IoError::custom(*err));
        if (input_pos >= input.size() || decoding_over()) {
            input.clear();
            input_pos = 0;
        }
    }

    // Hashes and writes `writing`; remembers the first failure.
    void write() {
        std::lock_guard lock(discard_mutex);
        if (write_failure || fd < 0) return;
        sha.update(writing);
        auto written = platform::write_all(
            fd, std::string_view(reinterpret_cast<const char*>(writing.data()), writing.size()));
        if (!written) write_failure = LauncherError::io(std::move(written).error());
        writing.clear();
    }

    // Verified: gives the file the manifest's time, then puts it in place as `name`.
    std::optional<int> install(const std::string& name, std::optional<std::int64_t> modified_at) {
        std::lock_guard lock(discard_mutex);
        if (modified_at) {
            timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified_at), 0}};
            if (::futimens(fd, times) != 0) return errno;
        }
        int closing = fd;
        fd = -1;
        if (::close(closing) != 0) return errno;
        if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return errno;
        temp.clear();
        return std::nullopt;
    }

    // The failure to report: a write failure concerns bytes before any decoding failure.
    std::optional<LauncherError>& failure() {
        return write_failure ? write_failure : decode_failure;
    }
};

std::atomic<unsigned long> temp_counter{0};

// The folder of the entry's target below the sync root, made where missing. The sync root
// is made too and may itself be a link; below it no link is followed, so no entry can
// write outside it.
Result<platform::UniqueFd> open_target_folder(const std::string& sync_root, const std::string& path,
                                              const std::vector<std::string>& parts) {
    if (auto made = platform::create_dir_all(sync_root); !made) {
        return fail(LauncherError::io(std::move(made).error()));
    }
    auto root = platform::open_folder(sync_root);
    if (!root) return fail(io_errno(root.error().os_error));
    auto folder = platform::open_folder_below(root->get(), parts, parts.size() - 1, true);
    if (folder) return std::move(*folder);
    const platform::FolderWalkError& e = folder.error();
    if (!platform::is_link_or_file_in_the_way(e)) return fail(io_errno(e.os_error));
    std::string way;
    for (std::size_t i = 0; i <= e.depth; ++i)
        way += (i ? "/" : "") + parts[i];
    return fail(LauncherError::io(
        IoError::custom("Cannot write " + path + ": " + way + " is a link or not a folder")));
}

}  // namespace

std::string join_under(const std::string& root, std::string_view relative) {
    std::string rel(relative);
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    if (root.empty()) return rel;
    return root.back() == '/' ? root + rel : root + "/" + rel;
}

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

    auto unpacker = std::make_shared<Unpacker>(file.size);
    // Whatever way the task ends, nothing of it stays on disk but a verified target.
    struct DiscardAtEnd {
        std::shared_ptr<Unpacker> u;
        ~DiscardAtEnd() { u->discard(); }
    } discard_at_end{unpacker};
    unpacker->limit = file.size;
    unpacker->dir = std::move(*folder);
    // Short whatever the target's name, which may already be as long as a name can be.
    unpacker->temp =
        ".zl-part-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
    unpacker->fd = ::openat(unpacker->dir.get(), unpacker->temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (unpacker->fd < 0) {
        int e = errno;
        unpacker->temp.clear();
        co_return fail(io_errno(e));
    }

    std::uint64_t received = 0, reported = 0;
    for (;;) {
        if (!unpacker->has_input()) {
            auto chunk = co_await response->next_chunk();
            if (!chunk) {
                co_return fail(api("Stream error for " + path + ": " + chunk.error().text()));
            }
            if (chunk->empty()) break;
            received += chunk->size();
            if (received - reported > progress_step_bytes - 1) {
                std::uint64_t current =
                    batch.counters.downloaded_bytes.fetch_add(received - reported) +
                    (received - reported);
                reported = received;
                emit_event(batch.events, download_progress_event,
                           download_progress_payload(
                               {batch.bytes_total, current, path, received, expected_size,
                                batch.counters.files_completed.load(), batch.files_total}));
            }
            // A finished member still reads the body to its end, so a cut transfer is an error.
            if (unpacker->decoding_over()) continue;
            unpacker->input = std::move(*chunk);
            unpacker->input_pos = 0;
        }
        // The last batch is hashed and written while the next is decoded.
        std::swap(unpacker->filling, unpacker->writing);
        // Named first: g++ 12 mishandles capturing lambdas built inside co_await.
        auto decode = [unpacker] { unpacker->decode(); };
        if (unpacker->writing.empty()) {
            co_await runtime::run_blocking(std::move(decode));
        } else {
            auto write = [unpacker] { unpacker->write(); };
            auto decoding = runtime::run_blocking(std::move(decode));
            auto writing = runtime::run_blocking(std::move(write));
            co_await (std::move(decoding) && std::move(writing));
        }
        // Past a failure or the size limit the rest of the body changes nothing.
        if (unpacker->failure() || unpacker->too_large) break;
    }
    if (received != reported) batch.counters.downloaded_bytes.fetch_add(received - reported);

    auto position = [&] { return batch.counters.files_completed.load() + 1; };
    emit_sync_phase(batch.events, "extracting", "Extracting: " + path, position(),
                    batch.files_total);
    // One last job: the last batch hashed and written, the digest, and a verified file
    // given the manifest's time and put in place.
    struct Ending {
        std::string digest;
        std::optional<std::string> stream_error;  // the member did not end
        std::optional<int> install_error;
    };
    auto finish = [unpacker, hash = file.hash, name = parts.back(),
                   modified_at = file.modified_at]() -> Ending {
        Unpacker& u = *unpacker;
        std::swap(u.filling, u.writing);
        if (!u.writing.empty() && !u.write_failure) u.write();
        Ending end;
        end.digest = u.sha.hex();
        if (u.failure()) return end;
        if (!u.too_large) end.stream_error = u.decoder.finish();
        if (end.stream_error || u.too_large || end.digest != hash) return end;
        end.install_error = u.install(name, modified_at);
        return end;
    };
    const Ending end = co_await runtime::run_blocking(std::move(finish));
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

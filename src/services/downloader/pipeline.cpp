#include "services/downloader/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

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

LauncherError api(std::string text) {
    return LauncherError::api(std::move(text));
}
LauncherError io_errno(int e) {
    return LauncherError::io(IoError::from_errno(e));
}

// The unpacking side of one transfer: decoder, digest and the temporary file in the
// target's folder, as two stages on the blocking pool that hand work to each other without
// going through the transfer's task. The decoding stage takes body pieces from `inbox` and
// fills batches of decoded bytes into `outbox`; the writing stage hashes and writes them.
// Each runs as a job for as long as it has work and starts the other when that one is idle,
// so a large file is decoded without a pause while earlier batches are hashed and written
// (a round trip through the task for every batch halved the speed of a large file on a busy
// machine). The task only adds body pieces, and waits while two are queued. Lives in shared
// ownership so a job keeps it alive even if the task is gone.
struct Unpacker : std::enable_shared_from_this<Unpacker> {
    // Decoded bytes handed to the writing stage at a time, and the queues' bounds: with the
    // client's buffers, a large transfer holds about 8 MiB whatever the file's size.
    static constexpr std::size_t batch_bytes = body_buffer_bytes;
    static constexpr std::size_t queued_pieces = 2;
    static constexpr std::size_t queued_batches = 2;

    asio::thread_pool& pool;
    GzipDecoder decoder;      // the decoding stage's own
    Sha256 sha;               // the writing stage's own
    platform::UniqueFd dir;   // the target's folder, reached without following a link
    int fd = -1;              // guarded by fd_mutex
    std::string temp;         // name in `dir`
    std::uint64_t limit = 0;  // the manifest size: more output than this cannot match
    // A batch's size: one byte beyond the manifest's size tells a member that is too large.
    std::size_t batch_capacity = 0;

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::deque<std::string> inbox;  // body pieces not fully decoded; the first from inbox_pos
    std::size_t inbox_pos = 0;
    // Decoded bytes, written into by the decoder directly: no byte is copied on its way.
    struct Batch {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t capacity = 0, size = 0;
        std::span<const unsigned char> view() const { return {bytes.get(), size}; }
    };
    std::deque<Batch> outbox;  // decoded batches not written yet
    std::vector<Batch> spare;  // emptied batches, kept for reuse
    std::uint64_t decoded = 0;
    // What the decoder last told, for the threads that may not touch it: only the stage
    // running it does.
    bool member_done = false;
    bool output_pending = false;
    bool decoding = false;  // a job of either stage is running
    bool writing = false;
    bool too_large = false;
    bool closed = false;  // discarded: nothing more is done
    std::optional<LauncherError> decode_failure;
    std::optional<LauncherError> write_failure;

    std::mutex fd_mutex;

    Unpacker(asio::thread_pool& p, std::uint64_t size)
        : pool(p),
          limit(size),
          batch_capacity(static_cast<std::size_t>(
              std::min<std::uint64_t>(size < UINT64_MAX ? size + 1 : size, batch_bytes))) {}
    ~Unpacker() { discard(); }

    // Closes and removes what is left and stops both stages; the task calls it as it ends,
    // and the last owner, which may be a finished job on a pool thread, calls it again.
    void discard() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
        std::lock_guard lock(fd_mutex);
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp.empty()) ::unlinkat(dir.get(), temp.c_str(), 0);
        temp.clear();
    }

    // With `mutex` held.
    bool decoding_over() const { return decode_failure || too_large || member_done; }
    bool stopped() const { return closed || write_failure || decoding_over(); }
    bool can_decode() const {
        return (!inbox.empty() || output_pending) && outbox.size() < queued_batches;
    }

    // What became of a body piece the task added.
    enum class Added {
        queued,   // room for more
        full,     // queued; wait_for_room() before the next
        ignored,  // after the member's end: the body is still read to its end
        stopped,  // a failure or the size limit: the rest of the body changes nothing
    };
    // Adds a body piece (the task). With `start`, starts the decoding stage when it is idle
    // and has room; a small body is left whole for the last job, which unpacks it without
    // handing work over.
    Added add_piece(std::string piece, bool start) {
        std::unique_lock lock(mutex);
        if (stopped())
            return write_failure || decode_failure || too_large ? Added::stopped : Added::ignored;
        inbox.push_back(std::move(piece));
        if (!start) return Added::queued;
        start_idle_stages(lock);
        return inbox.size() >= queued_pieces ? Added::full : Added::queued;
    }

    // Blocks until fewer than `queued_pieces` pieces wait, or the work has stopped.
    void wait_for_room() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inbox.size() < queued_pieces || stopped(); });
    }

    // With `mutex` held: starts a stage that is idle and has work.
    void start_idle_stages(std::unique_lock<std::mutex>& lock) {
        (void)lock;
        if (closed) return;
        if (!decoding && !decoding_over() && can_decode()) {
            decoding = true;
            asio::post(pool,
                       [self = shared_from_this()] { self->run_stage(&Unpacker::decode_one); });
        }
        if (!writing && !outbox.empty()) {
            writing = true;
            asio::post(pool,
                       [self = shared_from_this()] { self->run_stage(&Unpacker::write_one); });
        }
    }

    // A job of one stage: one step after another while it has work.
    void run_stage(bool (Unpacker::*step)(std::unique_lock<std::mutex>&)) {
        std::unique_lock lock(mutex);
        try {
            while ((this->*step)(lock)) {
            }
        } catch (...) {
            // Out of memory: the transfer fails as a write would.
            if (!lock.owns_lock()) lock.lock();
            if (!write_failure) write_failure = LauncherError::io(IoError::custom("out of memory"));
        }
        (step == &Unpacker::decode_one ? decoding : writing) = false;
        start_idle_stages(lock);
        lock.unlock();
        changed.notify_all();
    }

    // One batch decoded from the first pieces; false when there is nothing to do. Decodes
    // with `mutex` released; called with it held, returns with it held.
    bool decode_one(std::unique_lock<std::mutex>& lock) {
        if (closed) return false;
        if (decoding_over()) {
            // Past the end, a failure or the size limit the rest of the body changes nothing.
            inbox.clear();
            inbox_pos = 0;
            return false;
        }
        if (!can_decode()) return false;
        Batch batch;
        if (!spare.empty()) {
            batch = std::move(spare.back());
            spare.pop_back();
        } else {
            batch.capacity = batch_capacity;
            batch.bytes = std::make_unique_for_overwrite<unsigned char[]>(batch.capacity);
        }
        std::uint64_t seen = decoded;
        bool over_limit = false, done = false, pending = output_pending;
        std::optional<std::string> err;
        // Pieces are taken from the front only here, and a deque keeps its elements in place
        // while the task adds at the back.
        while (!err && !over_limit && !done && batch.size < batch.capacity &&
               (!inbox.empty() || pending)) {
            std::span<const unsigned char> input;  // none: only pending output to take
            if (!inbox.empty()) {
                const std::string& piece = inbox.front();
                input =
                    std::span(reinterpret_cast<const unsigned char*>(piece.data()), piece.size())
                        .subspan(inbox_pos);
            }
            lock.unlock();
            const std::uint64_t left = limit - seen;
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
                batch.capacity - batch.size, left < UINT64_MAX ? left + 1 : left));
            std::size_t consumed = 0, produced = 0;
            err = decoder.decode(input, std::span(batch.bytes.get() + batch.size, room), consumed,
                                 produced);
            if (produced > left) {
                // More than the manifest's size can never match; the digest reported is of
                // the bytes decoded before this run.
                over_limit = true;
            } else {
                batch.size += produced;
                seen += produced;
            }
            done = decoder.done();
            pending = decoder.output_pending();
            lock.lock();
            if (!inbox.empty()) {
                inbox_pos += consumed;
                if (inbox_pos >= inbox.front().size()) {
                    inbox.pop_front();
                    inbox_pos = 0;
                    changed.notify_all();  // room for the task's next piece
                }
            }
        }
        member_done = done;
        output_pending = pending;
        decoded = seen;
        if (err) decode_failure = LauncherError::io(IoError::custom(*err));
        if (over_limit) too_large = true;
        if (batch.size > 0) {
            outbox.push_back(std::move(batch));
        } else {
            spare.push_back(std::move(batch));
        }
        start_idle_stages(lock);
        return true;
    }

    // One batch hashed and written; false when there is none. Works with `mutex` released.
    bool write_one(std::unique_lock<std::mutex>& lock) {
        if (closed || outbox.empty()) return false;
        Batch batch = std::move(outbox.front());
        outbox.pop_front();
        const bool skip = write_failure.has_value();
        start_idle_stages(lock);  // the decoding stage may wait for the room just made
        lock.unlock();
        std::optional<LauncherError> failed;
        if (!skip) {
            sha.update(batch.view());
            std::lock_guard fd_lock(fd_mutex);
            if (fd >= 0) {
                auto written = platform::write_all(
                    fd,
                    std::string_view(reinterpret_cast<const char*>(batch.bytes.get()), batch.size));
                if (!written) failed = LauncherError::io(std::move(written).error());
            }
        }
        batch.size = 0;
        lock.lock();
        spare.push_back(std::move(batch));
        if (failed && !write_failure) write_failure = std::move(failed);
        return true;
    }

    // After the body's end or cut (a pool thread): waits for both stages, then does what is
    // left in this thread.
    void drain() {
        std::unique_lock lock(mutex);
        // Discarded or not, a running stage ends soon and must be waited for: the digest
        // is read next.
        changed.wait(lock, [&] { return !decoding && !writing; });
        // Both idle: nothing else starts them now, so this thread runs the rest itself.
        decoding = writing = true;
        while (decode_one(lock) || write_one(lock)) {
        }
        decoding = writing = false;
    }

    // Verified: gives the file the manifest's time, then puts it in place as `name`.
    std::optional<int> install(const std::string& name, std::optional<std::int64_t> modified_at) {
        std::lock_guard lock(fd_mutex);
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

    runtime::Runtime* rt = runtime::Runtime::current();
    if (!rt) throw std::logic_error("download_manifest_file called outside the runtime");
    asio::thread_pool& pool = rt->blocking_pool();
    auto unpacker = std::make_shared<Unpacker>(pool, file.size);
    // Whatever way the task ends, nothing of it stays on disk but a verified target.
    struct DiscardAtEnd {
        std::shared_ptr<Unpacker> u;
        ~DiscardAtEnd() { u->discard(); }
    } discard_at_end{unpacker};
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

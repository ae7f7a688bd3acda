#pragma once
// The unpacker of one download: the body's pieces go through the gzip decoder and SHA-256
// into a temporary file in the target's folder, which is renamed onto the target once the
// digest matched; and the target's folder itself, reached below the sync root without
// following a link. The download task (pipeline.h) feeds it; nothing here knows HTTP.
//
// Errors: LauncherError Io for the temporary file and the target's folder ("Cannot write
// {}: {} is a link or not a folder" for a link or a file on the way); the gzip failures
// (`decode_failure`), a write failure (`write_failure`) and the size limit (`too_large`)
// are kept for the task to report.

#include <asio.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/launcher_error.h"
#include "platform/unique_fd.h"
#include "services/downloader/gzip.h"
#include "services/downloader/sha256.h"

namespace zellwyn_launcher::services::downloader {

// The body bytes a transfer's client holds for the pipeline while it unpacks the previous
// piece (HttpClientOptions::max_buffered_bytes), and the decoded bytes the pipeline hands
// to its writing stage at a time: fewer, longer steps through the decoder.
inline constexpr std::size_t body_buffer_bytes = 1 << 20;

// The unpacking side of one transfer: decoder, digest and the temporary file in the
// target's folder, as two stages on the blocking pool that hand work to each other without
// going through the transfer's task. The decoding stage takes body pieces from `inbox` and
// fills batches of decoded bytes into `outbox`; the writing stage hashes and writes them.
// Each runs as a job for as long as it has work and starts the other when that one is idle,
// so a large file is decoded without a pause while earlier batches are hashed and written
// (a round trip through the task for every batch halved the speed of a large file on a busy
// machine). The task only adds body pieces, and waits while two are queued. Lives in shared
// ownership so a job keeps it alive even if the task is gone.
//
// Thread rules: the task calls open_temp, add_piece and discard from the runtime and
// wait_for_room, drain and install from the blocking pool; the stages run on the pool.
// Members marked so are guarded by `mutex` or `fd_mutex`; the decoder and the digest belong
// to the stage running them, and to the thread that drains once both stages are idle.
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

    // Creates the temporary file ".zl-part-<pid>-<n>" in `folder`, the target's folder, which
    // the unpacker keeps. Errors: Io with the system's error.
    Result<void> open_temp(platform::UniqueFd folder);

    // Closes and removes what is left and stops both stages; the task calls it as it ends,
    // and the last owner, which may be a finished job on a pool thread, calls it again.
    void discard();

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
    Added add_piece(std::string piece, bool start);

    // Blocks until fewer than `queued_pieces` pieces wait, or the work has stopped.
    void wait_for_room();

    // With `mutex` held: starts a stage that is idle and has work.
    void start_idle_stages(std::unique_lock<std::mutex>& lock);

    // A job of one stage: one step after another while it has work.
    void run_stage(bool (Unpacker::*step)(std::unique_lock<std::mutex>&));

    // One batch decoded from the first pieces; false when there is nothing to do. Decodes
    // with `mutex` released; called with it held, returns with it held.
    bool decode_one(std::unique_lock<std::mutex>& lock);

    // One batch hashed and written; false when there is none. Works with `mutex` released.
    bool write_one(std::unique_lock<std::mutex>& lock);

    // After the body's end or cut (a pool thread): waits for both stages, then does what is
    // left in this thread.
    void drain();

    // Verified: gives the file the manifest's time, then puts it in place as `name`.
    std::optional<int> install(const std::string& name, std::optional<std::int64_t> modified_at);

    // The failure to report: a write failure concerns bytes before any decoding failure.
    std::optional<LauncherError>& failure() {
        return write_failure ? write_failure : decode_failure;
    }
};

// The folder of the entry's target below the sync root, made where missing. The sync root
// is made too and may itself be a link; below it no link is followed, so no entry can
// write outside it.
// `parts` are the entry's components (platform::relative_components of `path`), the last
// the file's name.
Result<platform::UniqueFd> open_target_folder(const std::string& sync_root, const std::string& path,
                                              const std::vector<std::string>& parts);

}  // namespace zellwyn_launcher::services::downloader

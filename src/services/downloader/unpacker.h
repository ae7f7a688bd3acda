#pragma once
// The unpacker of one download: the body's pieces go through the gzip decoder and SHA-256
// into a temporary file in the target's folder, which is renamed onto the target once the
// digest matched; and the target's folder itself, reached below the sync root without
// following a link. The download task (pipeline.h) feeds it; nothing here knows HTTP.
//
// Errors: LauncherError Io for the temporary file and the target's folder ("Cannot write
// {}: {} is a link or not a folder" for a link or a file on the way); the gzip failures, a
// write failure and the size limit are kept and told by drain and finish.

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
// going through the transfer's task. The decoding stage takes body pieces from the inbox and
// fills batches of decoded bytes into the outbox; the writing stage hashes and writes them.
// Each runs as a job for as long as it has work and starts the other when that one is idle,
// so a large file is decoded without a pause while earlier batches are hashed and written
// (a round trip through the task for every batch halved the speed of a large file on a busy
// machine). The task only adds body pieces, and waits while two are queued. Lives in shared
// ownership so a job keeps it alive even if the task is gone.
//
// Thread rules: the task calls open_temp, add_piece and discard from the runtime, and
// wait_for_room, drain and finish (which block) from the blocking pool; finish also from the
// runtime for a small body that started no stage, which then waits for no job. One task at
// a time.
// The stages run on the pool; the unpacker guards its own state.
class Unpacker : public std::enable_shared_from_this<Unpacker> {
  public:
    Unpacker(asio::thread_pool& pool, std::uint64_t size);
    ~Unpacker();
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // Creates the temporary file ".zl-part-<pid>-<n>" in `folder`, the target's folder, which
    // the unpacker keeps. Errors: Io with the system's error.
    Result<void> open_temp(platform::UniqueFd folder);

    // What became of a body piece the task added.
    enum class Added {
        queued,   // room for more
        full,     // queued; wait_for_room() before the next
        ignored,  // after the member's end: the body is still read to its end
        stopped,  // a failure or the size limit: the rest of the body changes nothing
    };
    // Adds a body piece. With `start`, starts the decoding stage when it is idle and has
    // room; a small body is left whole for the end, which unpacks it without handing work
    // over.
    Added add_piece(std::string piece, bool start);

    // Blocks until fewer than two pieces wait, or the work has stopped.
    void wait_for_room();

    // After a body was cut: unpacks what came before the cut (blocks). True when that
    // failed or went past the size, which is then the outcome to report, not the cut.
    bool drain();

    // What the end of the body came to.
    struct Finished {
        // Unpacking failed (a write, the gzip data, a member that did not end): reported
        // before the digest.
        std::optional<LauncherError> failure;
        bool verified = false;  // the size kept and the digest the expected one
        std::string digest;     // of the bytes decoded, up to the size
        // Verified, but the file could not be given its time or put in place.
        std::optional<LauncherError> install_failure;
    };
    // After the body's end (blocks): what is left unpacked, the digest compared with
    // `hash`, and a verified file given `modified_at` and put in place as `name` in the
    // target's folder.
    Finished finish(const std::string& name, const std::string& hash,
                    std::optional<std::int64_t> modified_at);

    // Closes and removes what is left and stops both stages; the task calls it as it ends,
    // and the last owner, which may be a finished job on a pool thread, calls it again.
    void discard();

  private:
    // Decoded bytes handed to the writing stage at a time, and the queues' bounds: with the
    // client's buffers, a large transfer holds about 8 MiB whatever the file's size.
    static constexpr std::size_t batch_bytes = body_buffer_bytes;
    static constexpr std::size_t queued_pieces = 2;
    static constexpr std::size_t queued_batches = 2;

    // Decoded bytes, written into by the decoder directly: no byte is copied on its way.
    struct Batch {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t capacity = 0, size = 0;
        std::span<const unsigned char> view() const { return {bytes.get(), size}; }
    };

    // With `mutex_` held.
    bool decoding_over() const { return decode_failure_ || too_large_ || member_done_; }
    bool stopped() const { return closed_ || write_failure_ || decoding_over(); }
    bool can_decode() const {
        return (!inbox_.empty() || output_pending_) && outbox_.size() < queued_batches;
    }
    // The failure to report: a write failure concerns bytes before any decoding failure.
    std::optional<LauncherError>& failure() {
        return write_failure_ ? write_failure_ : decode_failure_;
    }

    // With `mutex_` held: starts a stage that is idle and has work.
    void start_idle_stages(std::unique_lock<std::mutex>& lock);
    // A job of one stage: one step after another while it has work.
    void run_stage(bool (Unpacker::*step)(std::unique_lock<std::mutex>&));
    // One batch decoded from the first pieces; false when there is nothing to do. Decodes
    // with `mutex_` released; called with it held, returns with it held.
    bool decode_one(std::unique_lock<std::mutex>& lock);
    // One batch hashed and written; false when there is none. Works with `mutex_` released.
    bool write_one(std::unique_lock<std::mutex>& lock);
    // Waits for both stages, then does what is left in this thread, which then owns the
    // decoder and the digest.
    void drain_here(std::unique_lock<std::mutex>& lock);
    // Gives the file the manifest's time, then puts it in place as `name`; the system's
    // error otherwise.
    std::optional<int> install(const std::string& name, std::optional<std::int64_t> modified_at);

    asio::thread_pool& pool_;
    const std::uint64_t limit_;  // the manifest size: more output than this cannot match
    // A batch's size: one byte beyond the manifest's size tells a member that is too large.
    const std::size_t batch_capacity_;
    // The decoder belongs to the decoding stage and the digest to the writing stage, and
    // both to the thread that drains once the stages are idle.
    GzipDecoder decoder_;
    Sha256 sha_;
    platform::UniqueFd dir_;  // the target's folder, reached without following a link

    std::mutex fd_mutex_;  // guards the two below
    int fd_ = -1;
    std::string temp_;  // name in `dir_`

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::deque<std::string> inbox_;  // body pieces not fully decoded; the first from inbox_pos_
    std::size_t inbox_pos_ = 0;
    std::deque<Batch> outbox_;  // decoded batches not written yet
    std::vector<Batch> spare_;  // emptied batches, kept for reuse
    std::uint64_t decoded_ = 0;
    // What the decoder last told, for the threads that may not touch it: only the stage
    // running it does.
    bool member_done_ = false;
    bool output_pending_ = false;
    bool decoding_ = false;  // a job of either stage is running
    bool writing_ = false;
    bool too_large_ = false;
    bool closed_ = false;  // discarded: nothing more is done
    std::optional<LauncherError> decode_failure_;
    std::optional<LauncherError> write_failure_;
};

// The folder of the entry's target below the sync root, made where missing. The sync root
// is made too and may itself be a link; below it no link is followed, so no entry can
// write outside it.
// `parts` are the entry's components (platform::relative_components of `path`), the last
// the file's name.
Result<platform::UniqueFd> open_target_folder(const std::string& sync_root, const std::string& path,
                                              const std::vector<std::string>& parts);

}  // namespace zellwyn_launcher::services::downloader

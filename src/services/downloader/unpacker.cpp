/*
 * Turns gzip pieces into a verified file: pieces queue in the inbox, decode_one makes batches of
 * them in the outbox, and write_one hashes and writes each batch to a temporary file. open_temp
 * precedes the first piece, add_piece feeds the stages, and finish, or drain after a cut, runs
 * what remains before the result is read. mutex_ guards the queues and flags and is released
 * around decoding and writing, while fd_mutex_ guards the descriptor and the temporary name, so
 * discard can close the file while a stage is still running.
 */
#include "services/downloader/unpacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/file_io.h"
#include "platform/folder_walk.h"

namespace zellwyn_launcher::services::downloader {

namespace {

LauncherError io_errno(int e) {
    return LauncherError::io(IoError::from_errno(e));
}

std::atomic<unsigned long> temp_counter{0};

}  // namespace

// A size of 10 gives batches of 11 bytes, and large sizes are capped at batch_bytes. UINT64_MAX is
// left as it is, because adding one would wrap to a capacity of zero.
Unpacker::Unpacker(asio::thread_pool& pool, std::uint64_t size)
    : pool_(pool),
      limit_(size),
      batch_capacity_(static_cast<std::size_t>(
          std::min<std::uint64_t>(size < UINT64_MAX ? size + 1 : size, batch_bytes))) {}

Unpacker::~Unpacker() {
    discard();
}

Result<void> Unpacker::open_temp(platform::UniqueFd folder) {
    dir_ = std::move(folder);
    std::lock_guard lock(fd_mutex_);
    // Short whatever the target's name, which may already be as long as a name can be.
    temp_ =
        ".zl-part-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
    fd_ = ::openat(dir_.get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0644);
    if (fd_ < 0) {
        int e = errno;
        // With O_EXCL a failure can mean the name belongs to another file; clearing it keeps
        // discard from unlinking that file. The error is saved first, before other calls can
        // change errno.
        temp_.clear();
        return fail(io_errno(e));
    }
    return {};
}

void Unpacker::discard() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    // Waits for a write in progress; later batches then find fd_ negative and skip the file. A
    // second call finds no descriptor and no name, and after a successful install the name is
    // already empty, so the installed file stays.
    std::lock_guard lock(fd_mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
    temp_.clear();
}

Unpacker::Added Unpacker::add_piece(std::string piece, bool start) {
    std::unique_lock lock(mutex_);
    if (stopped())
        return write_failure_ || decode_failure_ || too_large_ ? Added::stopped : Added::ignored;
    inbox_.push_back(std::move(piece));
    // Never answers full here: with no stage started, nothing would take pieces out and wake
    // wait_for_room.
    if (!start) return Added::queued;
    start_idle_stages(lock);
    return inbox_.size() >= queued_pieces ? Added::full : Added::queued;
}

void Unpacker::wait_for_room() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inbox_.size() < queued_pieces || stopped(); });
}

void Unpacker::start_idle_stages(std::unique_lock<std::mutex>& lock) {
    (void)lock;
    if (closed_) return;
    if (!decoding_ && !decoding_over() && can_decode()) {
        // Set before the job is posted and under the lock, so a stage has at most one job at a
        // time. That keeps the batches in order and the decoder in one thread.
        decoding_ = true;
        asio::post(pool_, [self = shared_from_this()] { self->run_stage(&Unpacker::decode_one); });
    }
    if (!writing_ && !outbox_.empty()) {
        writing_ = true;
        asio::post(pool_, [self = shared_from_this()] { self->run_stage(&Unpacker::write_one); });
    }
}

void Unpacker::run_stage(bool (Unpacker::*step)(std::unique_lock<std::mutex>&)) {
    std::unique_lock lock(mutex_);
    try {
        while ((this->*step)(lock)) {
        }
    } catch (...) {
        // Out of memory: the transfer fails as a write would.
        if (!lock.owns_lock()) lock.lock();
        if (!write_failure_) write_failure_ = LauncherError::io(IoError::custom("out of memory"));
    }
    (step == &Unpacker::decode_one ? decoding_ : writing_) = false;
    // The lock is held from the step that found no work until the flag is cleared, so a piece
    // added afterwards sees an idle stage and starts it again.
    start_idle_stages(lock);
    lock.unlock();
    changed_.notify_all();
}

bool Unpacker::decode_one(std::unique_lock<std::mutex>& lock) {
    if (closed_) return false;
    if (decoding_over()) {
        // Past the end, a failure or the size limit the rest of the body changes nothing.
        inbox_.clear();
        inbox_pos_ = 0;
        return false;
    }
    if (!can_decode()) return false;
    Batch batch;
    if (!spare_.empty()) {
        batch = std::move(spare_.back());
        spare_.pop_back();
    } else {
        batch.capacity = batch_capacity_;
        batch.bytes = std::make_unique_for_overwrite<unsigned char[]>(batch.capacity);
    }
    std::uint64_t seen = decoded_;
    bool over_limit = false, done = false, pending = output_pending_;
    std::optional<std::string> err;
    // Pieces are taken from the front only here, and a deque keeps its elements in place
    // while the task adds at the back.
    while (!err && !over_limit && !done && batch.size < batch.capacity &&
           (!inbox_.empty() || pending)) {
        std::span<const unsigned char> input;  // none: only pending output to take
        if (!inbox_.empty()) {
            const std::string& piece = inbox_.front();
            input = std::span(reinterpret_cast<const unsigned char*>(piece.data()), piece.size())
                        .subspan(inbox_pos_);
        }
        lock.unlock();
        const std::uint64_t left = limit_ - seen;
        // Leaves space for one byte past the limit, so an oversized member shows itself. With a
        // limit of 10 and 8 bytes seen, left is 2 and room is up to 3: producing 3 is too large,
        // producing 2 is still fine.
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
            batch.capacity - batch.size, left < UINT64_MAX ? left + 1 : left));
        std::size_t consumed = 0, produced = 0;
        err = decoder_.decode(input, std::span(batch.bytes.get() + batch.size, room), consumed,
                              produced);
        if (produced > left) {
            // More than the manifest's size can never match; the digest reported is of
            // the bytes decoded before this run.
            over_limit = true;
        } else {
            batch.size += produced;
            seen += produced;
        }
        done = decoder_.done();
        pending = decoder_.output_pending();
        lock.lock();
        // If a piece arrived during a decode that had no input, consumed is 0 and the piece stays
        // at the front for the next round, unless it is empty.
        if (!inbox_.empty()) {
            inbox_pos_ += consumed;
            if (inbox_pos_ >= inbox_.front().size()) {
                inbox_.pop_front();
                inbox_pos_ = 0;
                changed_.notify_all();  // room for the task's next piece
            }
        }
    }
    member_done_ = done;
    output_pending_ = pending;
    decoded_ = seen;
    if (err) decode_failure_ = LauncherError::io(IoError::custom(*err));
    if (over_limit) too_large_ = true;
    // Bytes decoded before an error or the limit still go to the writing stage, so the digest
    // covers them. An empty batch only returns its buffer.
    if (batch.size > 0) {
        outbox_.push_back(std::move(batch));
    } else {
        spare_.push_back(std::move(batch));
    }
    start_idle_stages(lock);
    return true;
}

bool Unpacker::write_one(std::unique_lock<std::mutex>& lock) {
    if (closed_ || outbox_.empty()) return false;
    Batch batch = std::move(outbox_.front());
    outbox_.pop_front();
    // After a write failure batches are still taken and recycled, so the outbox empties and
    // neither the decoding stage nor a drain gets stuck on it.
    const bool skip = write_failure_.has_value();
    start_idle_stages(lock);  // the decoding stage may wait for the room just made
    lock.unlock();
    std::optional<LauncherError> failed;
    if (!skip) {
        sha_.update(batch.view());
        // Held for the whole write, so discard cannot close the descriptor midway and let its
        // number be reused for another file.
        std::lock_guard fd_lock(fd_mutex_);
        if (fd_ >= 0) {
            auto written = platform::write_all(
                fd_,
                std::string_view(reinterpret_cast<const char*>(batch.bytes.get()), batch.size));
            if (!written) failed = LauncherError::io(std::move(written).error());
        }
    }
    batch.size = 0;
    lock.lock();
    spare_.push_back(std::move(batch));
    if (failed && !write_failure_) write_failure_ = std::move(failed);
    return true;
}

void Unpacker::drain_here(std::unique_lock<std::mutex>& lock) {
    // Discarded or not, a running stage ends soon and must be waited for: the digest
    // is read next.
    changed_.wait(lock, [&] { return !decoding_ && !writing_; });
    // Both idle: nothing else starts them now, so this thread runs the rest itself.
    decoding_ = writing_ = true;
    // Decodes until the outbox is full or input runs out, then writes one batch and tries decoding
    // again. Three remaining batches go decode, decode, write, decode, write, write. Both flags
    // are set, so the steps post no jobs, and once closed both return false.
    while (decode_one(lock) || write_one(lock)) {
    }
    decoding_ = writing_ = false;
}

bool Unpacker::drain() {
    std::unique_lock lock(mutex_);
    drain_here(lock);
    return failure() || too_large_;
}

Unpacker::Finished Unpacker::finish(const std::string& name, const std::string& hash,
                                    std::optional<std::int64_t> modified_at) {
    std::unique_lock lock(mutex_);
    drain_here(lock);
    Finished end;
    // Ends the digest, so finish can run only once. It is read before the failure checks so that a
    // failed result carries it too.
    end.digest = sha_.hex();
    if (auto& failed = failure()) {
        end.failure = std::move(*failed);
        return end;
    }
    // Decoding past the limit stops inside the member, so asking the decoder whether it ended
    // would turn a size mismatch into a gzip failure.
    if (!too_large_) {
        if (auto cut = decoder_.finish()) {
            end.failure = LauncherError::io(IoError::custom(*cut));
            return end;
        }
    }
    end.verified = !too_large_ && end.digest == hash;
    if (!end.verified) return end;
    if (auto e = install(name, modified_at)) end.install_failure = io_errno(*e);
    return end;
}

std::optional<int> Unpacker::install(const std::string& name,
                                     std::optional<std::int64_t> modified_at) {
    std::lock_guard lock(fd_mutex_);
    if (modified_at) {
        // The first entry leaves the access time alone; the second sets the modification time in
        // whole seconds. This needs the descriptor, so it comes before the close.
        timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified_at), 0}};
        if (::futimens(fd_, times) != 0) return errno;
    }
    int closing = fd_;
    // Given up before closing, so discard does not close the same number again even when close
    // reports an error.
    fd_ = -1;
    if (::close(closing) != 0) return errno;
    if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name.c_str()) != 0) return errno;
    // Cleared only after the rename; on the earlier returns the name remains and discard removes
    // the temporary file.
    temp_.clear();
    return std::nullopt;
}

Result<platform::UniqueFd> open_target_folder(const std::string& sync_root, const std::string& path,
                                              const std::vector<std::string>& parts) {
    if (auto made = platform::create_dir_all(sync_root); !made) {
        return fail(LauncherError::io(std::move(made).error()));
    }
    auto root = platform::open_folder(sync_root);
    if (!root) return fail(io_errno(root.error().os_error));
    // The last part is the file's name and is left out of the walk, so parts must not be empty:
    // the subtraction would wrap.
    auto folder = platform::open_folder_below(root->get(), parts, parts.size() - 1, true);
    if (folder) return std::move(*folder);
    const platform::FolderWalkError& e = folder.error();
    if (!platform::is_link_or_file_in_the_way(e)) return fail(io_errno(e.os_error));
    std::string way;
    // Names the path up to and including the blocking part: for a/b/c.txt with depth 1 it is
    // "a/b".
    for (std::size_t i = 0; i <= e.depth; ++i)
        way += (i ? "/" : "") + parts[i];
    return fail(LauncherError::io(
        IoError::custom("Cannot write " + path + ": " + way + " is a link or not a folder")));
}

}  // namespace zellwyn_launcher::services::downloader

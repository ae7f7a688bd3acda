#include "services/downloader/unpacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<void> Unpacker::open_temp(platform::UniqueFd folder) {
    dir = std::move(folder);
    // Short whatever the target's name, which may already be as long as a name can be.
    temp =
        ".zl-part-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
    fd = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
    if (fd < 0) {
        int e = errno;
        temp.clear();
        return fail(io_errno(e));
    }
    return {};
}

void Unpacker::discard() {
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

Unpacker::Added Unpacker::add_piece(std::string piece, bool start) {
    std::unique_lock lock(mutex);
    if (stopped())
        return write_failure || decode_failure || too_large ? Added::stopped : Added::ignored;
    inbox.push_back(std::move(piece));
    if (!start) return Added::queued;
    start_idle_stages(lock);
    return inbox.size() >= queued_pieces ? Added::full : Added::queued;
}

void Unpacker::wait_for_room() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inbox.size() < queued_pieces || stopped(); });
}

void Unpacker::start_idle_stages(std::unique_lock<std::mutex>& lock) {
    (void)lock;
    if (closed) return;
    if (!decoding && !decoding_over() && can_decode()) {
        decoding = true;
        asio::post(pool, [self = shared_from_this()] { self->run_stage(&Unpacker::decode_one); });
    }
    if (!writing && !outbox.empty()) {
        writing = true;
        asio::post(pool, [self = shared_from_this()] { self->run_stage(&Unpacker::write_one); });
    }
}

void Unpacker::run_stage(bool (Unpacker::*step)(std::unique_lock<std::mutex>&)) {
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

bool Unpacker::decode_one(std::unique_lock<std::mutex>& lock) {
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
            input = std::span(reinterpret_cast<const unsigned char*>(piece.data()), piece.size())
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

bool Unpacker::write_one(std::unique_lock<std::mutex>& lock) {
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
                fd, std::string_view(reinterpret_cast<const char*>(batch.bytes.get()), batch.size));
            if (!written) failed = LauncherError::io(std::move(written).error());
        }
    }
    batch.size = 0;
    lock.lock();
    spare.push_back(std::move(batch));
    if (failed && !write_failure) write_failure = std::move(failed);
    return true;
}

void Unpacker::drain() {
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

std::optional<int> Unpacker::install(const std::string& name,
                                     std::optional<std::int64_t> modified_at) {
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

}  // namespace zellwyn_launcher::services::downloader

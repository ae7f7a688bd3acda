#pragma once
// AsyncMutex: mutual exclusion between coroutines that may last across many co_awaits (a
// whole update, say) without holding a thread while they wait: a task that finds the mutex
// held is parked and resumed on its own executor once every task before it has released it,
// in the order they asked.
//
// Thread rules: lock() and the guard's release may run on any thread; the waiting task is
// resumed through a post to its own executor (its strand), never inside the releasing call.
// The wait cannot be cancelled: a task that asks waits for its turn. A mutex must outlive
// every task that waits on it or holds it; one that lives as long as the process (see
// KeyedAsyncMutexes) is never destroyed, so tasks the runtime drops at exit are safe.
// Errors: none.

#include <asio.hpp>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/parked.h"
#include "runtime/runtime.h"

namespace zellwyn_launcher::runtime {

class AsyncMutex {
  public:
    // Held until destroyed (or moved from).
    class Guard {
      public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : mutex_(m) {}
        Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                mutex_ = std::exchange(o.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
        }

      private:
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Resumes once this task holds the mutex.
    Task<Guard> lock() {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) { enqueue(std::move(handler)); }, asio::use_awaitable);
        co_return Guard(this);
    }

    // True while a task holds the mutex; the number of tasks waiting for it.
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

  private:
    template <class Handler>
    void enqueue(Handler handler) {
        auto waiter = runtime::park(std::move(handler));
        {
            std::lock_guard lock(mutex_);
            if (held_) {
                waiters_.push_back(std::move(waiter));
                return;
            }
            held_ = true;
        }
        waiter->resume();
    }

    void unlock() {
        std::unique_ptr<Parked> next;
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                held_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next->resume();  // the turn passes straight to the next task
    }

    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<std::unique_ptr<Parked>> waiters_;
};

// One AsyncMutex per key, made on first use and kept for the life of the process (a
// launcher knows a handful of keys). Any thread.
class KeyedAsyncMutexes {
  public:
    AsyncMutex& of(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto& m = mutexes_[key];
        if (!m) m = std::make_unique<AsyncMutex>();
        return *m;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<AsyncMutex>> mutexes_;
};

}  // namespace zellwyn_launcher::runtime

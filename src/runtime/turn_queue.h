#pragma once
// TurnQueue: tasks that must run one at a time, in the order they asked, without holding a
// thread while they wait. A task co_awaits wait_turn() and keeps the Turn for as long as
// its work must not overlap another's, across any number of co_awaits of its own; the
// next waiter's turn begins when the Turn is dropped.
//
// Thread rules: wait_turn() and dropping a Turn may happen on any thread; a waiter resumes
// on its own executor. The queue lives in a shared_ptr, and each Turn keeps it alive (a
// holder may end after the queue's owner, as when the runtime destroys its tasks); a
// waiter still queued when the queue ends is destroyed without being resumed.
// Errors: none; a turn never times out, so a holder that never ends holds up the rest.

#include <asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/runtime.h"

namespace zellwyn_launcher::runtime {

class TurnQueue : public std::enable_shared_from_this<TurnQueue> {
  public:
    class Turn {
      public:
        Turn() = default;
        explicit Turn(std::shared_ptr<TurnQueue> queue) : queue_(std::move(queue)) {}
        Turn(Turn&& o) noexcept = default;
        Turn& operator=(Turn&& o) noexcept {
            if (this != &o) {
                release();
                queue_ = std::move(o.queue_);
            }
            return *this;
        }
        ~Turn() { release(); }
        void release() {
            if (auto q = std::move(queue_)) q->pass_on();
        }

      private:
        std::shared_ptr<TurnQueue> queue_;
    };

    TurnQueue() = default;
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    // Resumes the caller when every earlier caller's Turn has been dropped.
    Task<Turn> wait_turn() {
        // Named first: g++ 12 mishandles capturing lambdas built inside co_await.
        auto initiation = [this](auto handler) { enqueue(std::move(handler)); };
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                              asio::use_awaitable);
        co_return Turn(shared_from_this());
    }

  private:
    // Resumes the handler on its own executor now when the queue is idle, else queues it.
    template <class Handler>
    void enqueue(Handler handler) {
        auto held = std::make_shared<Handler>(std::move(handler));
        auto resume = [held] {
            auto ex = asio::get_associated_executor(*held);
            asio::post(ex, std::move(*held));
        };
        {
            std::lock_guard lock(mutex_);
            if (busy_) {
                waiters_.push_back(std::move(resume));
                return;
            }
            busy_ = true;
        }
        resume();
    }

    // The turn goes to the longest waiter, or the queue falls idle.
    void pass_on() {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                busy_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();
    }

    std::mutex mutex_;
    bool busy_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace zellwyn_launcher::runtime

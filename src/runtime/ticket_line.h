#pragma once
// TicketLine: coroutines that take turns one at a time in the order their tickets were
// taken, not the order in which they come to wait. A caller takes a ticket where the order
// is known (as a request is read, before its task starts) and the task waits with it later.
// Tasks started on strands of their own first run in any order, so a line they join
// themselves (AsyncMutex) keeps the order of their starts, not of their requests.
//
// Thread rules: take(), Ticket::wait() and releasing or destroying a ticket may run on any
// thread; a waiting task is resumed through a post to its own executor, never inside the
// releasing call. A ticket's turn lasts from the end of its wait() until it is released or
// destroyed, across any number of co_awaits; a ticket dropped before its turn gives up its
// place. The wait cannot be cancelled, and a ticket that is kept but never waited with holds
// up every later one. The line must outlive its tickets: one that lives as long as the
// process is never destroyed, so tasks the runtime drops at exit are safe.
// Errors: none.

#include <asio.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "runtime/parked.h"
#include "runtime/runtime.h"

namespace zellwyn_launcher::runtime {

class TicketLine {
  public:
    class Ticket {
      public:
        Ticket() = default;
        Ticket(Ticket&& o) noexcept : line_(std::exchange(o.line_, nullptr)), number_(o.number_) {}
        Ticket& operator=(Ticket&& o) noexcept {
            if (this != &o) {
                release();
                line_ = std::exchange(o.line_, nullptr);
                number_ = o.number_;
            }
            return *this;
        }
        ~Ticket() { release(); }

        // Resumes once every ticket taken before this one has been released. Once per ticket.
        Task<void> wait() {
            // Named first: g++ 12 mishandles capturing lambdas built inside co_await.
            auto initiation = [line = line_, n = number_](auto handler) {
                line->park(n, std::move(handler));
            };
            co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
                std::move(initiation), asio::use_awaitable);
        }

        // Ends this ticket's turn, or gives up its place when the turn has not come yet.
        void release() {
            if (auto* line = std::exchange(line_, nullptr)) line->done(number_);
        }

      private:
        friend class TicketLine;
        Ticket(TicketLine* line, std::uint64_t number) : line_(line), number_(number) {}
        TicketLine* line_ = nullptr;
        std::uint64_t number_ = 0;
    };

    TicketLine() = default;
    TicketLine(const TicketLine&) = delete;
    TicketLine& operator=(const TicketLine&) = delete;

    // The next place in the line.
    Ticket take() {
        std::lock_guard lock(mutex_);
        return Ticket(this, next_++);
    }

  private:
    template <class Handler>
    void park(std::uint64_t number, Handler handler) {
        auto waiter = runtime::park(std::move(handler));
        {
            std::lock_guard lock(mutex_);
            if (number != serving_) {
                parked_.emplace(number, std::move(waiter));
                return;
            }
        }
        waiter->resume();
    }

    void done(std::uint64_t number) {
        std::unique_ptr<Parked> next;
        {
            std::lock_guard lock(mutex_);
            if (number != serving_) {
                given_up_.insert(number);
                return;
            }
            ++serving_;
            while (given_up_.erase(serving_) > 0)
                ++serving_;
            auto it = parked_.find(serving_);
            if (it == parked_.end()) return;  // its task has not come to wait yet
            next = std::move(it->second);
            parked_.erase(it);
        }
        next->resume();  // the turn passes straight to the next ticket
    }

    std::mutex mutex_;
    std::uint64_t next_ = 0;     // the number of the next ticket taken
    std::uint64_t serving_ = 0;  // the number whose turn it is
    std::map<std::uint64_t, std::unique_ptr<Parked>> parked_;
    std::set<std::uint64_t> given_up_;
};

}  // namespace zellwyn_launcher::runtime

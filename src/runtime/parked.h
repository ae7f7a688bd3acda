#pragma once
// Parked: a coroutine's completion handler put aside until its turn comes, whatever the
// handler's type; what AsyncMutex and TicketLine keep for the tasks that wait on them.
//
// Thread rules: made on the thread that parks; resume() runs once, from any thread, and
// posts the handler to its own executor, so the task never runs inside the resuming call.
// Errors: none.

#include <asio.hpp>
#include <memory>
#include <utility>

namespace zellwyn_launcher::runtime {

class Parked {
  public:
    virtual ~Parked() = default;
    virtual void resume() = 0;
};

template <class Handler>
class ParkedHandler final : public Parked {
  public:
    explicit ParkedHandler(Handler h) : handler_(std::move(h)) {}
    void resume() override {
        auto ex = asio::get_associated_executor(handler_);
        asio::post(ex, std::move(handler_));
    }

  private:
    Handler handler_;
};

template <class Handler>
std::unique_ptr<Parked> park(Handler handler) {
    return std::make_unique<ParkedHandler<Handler>>(std::move(handler));
}

}  // namespace zellwyn_launcher::runtime

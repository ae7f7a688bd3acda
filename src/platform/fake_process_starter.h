#pragma once
// A process starter for tests: records what it is asked to start and starts nothing.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/process.h"

namespace zellwyn_launcher::platform {

class FakeProcessStarter final : public ProcessStarter {
  public:
    BasicResult<void, IoError> start(const ProcessRequest& request) override {
        std::lock_guard lock(mutex_);
        started_.push_back(request);
        if (error_) return make_err(*error_);
        return {};
    }

    // Makes every later start fail with `e`.
    void fail_with(IoError e) {
        std::lock_guard lock(mutex_);
        error_ = std::move(e);
    }

    std::vector<ProcessRequest> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<ProcessRequest> started_;
    std::optional<IoError> error_;
};

}  // namespace zellwyn_launcher::platform

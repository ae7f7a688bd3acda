#pragma once
// AppState: the only state the commands share: the settings in force and the flag of the
// simulated sync.
//
// Thread rules: each field has its own plain mutex, taken only around a copy in or out
// (launch_game and the terms commands hold `settings` for their whole work). No task
// holds both, and no lock is held across a co_await. The locks are not poisoned: a fault
// while holding one releases it and fails only that command.

#include <mutex>

#include "records/settings.h"

namespace zellwyn_launcher::state {

class AppState {
  public:
    AppState() : settings_(records::Settings::defaults()) {}
    explicit AppState(records::Settings s) : settings_(std::move(s)) {}

    records::Settings settings_copy() const {
        std::lock_guard lock(settings_mutex_);
        return settings_;
    }
    void replace_settings(records::Settings s) {
        std::lock_guard lock(settings_mutex_);
        settings_ = std::move(s);
    }
    // Runs fn(settings&) with the settings lock held; for work that must not interleave
    // with other readers and writers of the settings.
    template <class F>
    decltype(auto) with_settings(F&& fn) {
        std::lock_guard lock(settings_mutex_);
        return fn(settings_);
    }

    // Sets is_syncing; true when this call was the one that set it.
    bool begin_sync_once() {
        std::lock_guard lock(syncing_mutex_);
        if (is_syncing_) return false;
        is_syncing_ = true;
        return true;
    }
    bool is_syncing() const {
        std::lock_guard lock(syncing_mutex_);
        return is_syncing_;
    }

  private:
    mutable std::mutex settings_mutex_;
    records::Settings settings_;
    mutable std::mutex syncing_mutex_;
    bool is_syncing_ = false;
};

}  // namespace zellwyn_launcher::state

#pragma once
// What the window does when its page's web process ends (killed, out of memory, a crash):
// it loads the page again, so the player has a working window, unless the process keeps
// ending; then the window shows a message of its own instead of starting a page that would
// end once more. Main thread.

#include <chrono>
#include <deque>
#include <string_view>

namespace zellwyn_launcher::shell {

class PageRestarts {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kEndsToGiveUp = 3;
    static constexpr std::chrono::seconds kWindow{60};

    enum class Step { LoadAgain, GiveUp };

    // One end of the page's process at `now`: GiveUp at the third end within a minute.
    Step on_end(Clock::time_point now);

  private:
    std::deque<Clock::time_point> ends_;
};

// The message shown in place of the page once the window has given up, in the settings'
// language: German for "de", English for every other.
std::string_view interface_stopped_text(std::string_view language);

}  // namespace zellwyn_launcher::shell

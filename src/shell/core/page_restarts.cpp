/*
 * Keeps the times of recent process ends in a sliding window and asks for a reload until three
 * fall within it.
 */
#include "shell/core/page_restarts.h"

namespace zellwyn_launcher::shell {

PageRestarts::Step PageRestarts::on_end(Clock::time_point now) {
    // Ends at 0, 30 and 59 seconds give up; with the last at 60, the first has dropped out.
    while (!ends_.empty() && now - ends_.front() >= kWindow)
        ends_.pop_front();
    ends_.push_back(now);
    return ends_.size() >= static_cast<std::size_t>(kEndsToGiveUp) ? Step::GiveUp : Step::LoadAgain;
}

std::string_view interface_stopped_text(std::string_view language) {
    if (language == "de")
        return "Die Oberfläche wurde beendet. Schließe den Launcher und starte ihn neu.";
    return "The interface stopped. Close the launcher and start it again.";
}

}  // namespace zellwyn_launcher::shell

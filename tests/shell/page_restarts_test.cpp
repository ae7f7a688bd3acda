/*
 * Feeds made-up end times to the restart counter and checks which step it answers after each one,
 * then checks the text shown once the page has stopped for good. The counter keeps its own memory
 * of earlier ends, so the order of calls matters and each case starts with a fresh one. No test
 * waits, because the times are passed in.
 */
#include "shell/core/page_restarts.h"

#include <gtest/gtest.h>

#include <vector>

namespace zellwyn_launcher::shell {
namespace {

using namespace std::chrono_literals;
using Step = PageRestarts::Step;

// The page comes back after each end until three ends fall within one minute; ends further
// apart never add up.
TEST(PageRestarts, GivesUpAtTheThirdEndWithinAMinute) {
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> ends;  // since the start
        std::vector<Step> steps;
    };
    const auto again = Step::LoadAgain;
    for (const Case& c : {
             // The third end comes 2 s after the first, so the third answer is to give up.
             Case{"three at once", {0s, 1s, 2s}, {again, again, Step::GiveUp}},
             Case{"three within the minute", {0s, 30s, 59s}, {again, again, Step::GiveUp}},
             Case{"one a minute", {0s, 60s, 120s, 180s}, {again, again, again, again}},
             Case{"the first falls out", {0s, 50s, 61s, 100s}, {again, again, again, Step::GiveUp}},
         }) {
        SCOPED_TRACE(c.name);
        PageRestarts restarts;
        // Starting well past the clock's zero leaves room to look a minute back from the first
        // end.
        const auto start = PageRestarts::Clock::time_point{} + 1000s;
        for (std::size_t i = 0; i < c.ends.size(); ++i)
            EXPECT_EQ(restarts.on_end(start + c.ends[i]), c.steps[i]) << i;
    }
}

TEST(PageRestarts, TheMessageFollowsTheLanguage) {
    EXPECT_EQ(interface_stopped_text("de"),
              "Die Oberfläche wurde beendet. Schließe den Launcher und starte ihn neu.");
    // An empty or unknown language falls back to the English text.
    for (const char* language : {"en", "", "fr"})
        EXPECT_EQ(interface_stopped_text(language),
                  "The interface stopped. Close the launcher and start it again.");
}

}  // namespace
}  // namespace zellwyn_launcher::shell

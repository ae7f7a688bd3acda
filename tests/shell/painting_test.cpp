/*
 * Fills a temporary directory with empty files named like device entries and checks whether the
 * search for a render node accepts it. Ordinary files are enough, so the names decide the answer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fixtures/files.h"
#include "shell/core/painting.h"

namespace zellwyn_launcher::shell {
namespace {

TEST(Painting, OnlyARenderNodeCountsAsAGpu) {
    struct Case {
        std::vector<const char*> entries;
        bool gpu;
    };
    for (const Case& c : {
             Case{{}, false},
             // A display-only device (no rendering) and look-alike names.
             Case{{"card0"}, false},
             Case{{"card0", "renderD", "renderDx", "render128", "by-path"}, false},
             Case{{"card0", "renderD128"}, true},
             Case{{"renderD129"}, true},
         }) {
        test_fixtures::TempDir dri;
        for (const char* e : c.entries)
            test_fixtures::write_file(dri.path() / e, "");
        EXPECT_EQ(has_render_node(dri.path()), c.gpu) << testing::PrintToString(c.entries);
    }
    test_fixtures::TempDir dri;
    // A directory that does not exist means no GPU, not an error.
    EXPECT_FALSE(has_render_node(dri.path() / "missing"));
}

}  // namespace
}  // namespace zellwyn_launcher::shell

/*
 * Feeds the scripted dialog backend from a text file in which each line answers one request,
 * whether for a file or a folder. The answers arrive through the callback during the calls, and
 * the backend keeps the requests for checking afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dialogs.h"

namespace zellwyn_launcher::platform {
namespace {

TEST(ScriptedDialogs, AnswersInOrderThenCancels) {
    auto file = std::filesystem::temp_directory_path() /
                ("zl-dialogs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 ".txt");
    {
        // The inner block closes the stream, so the text is on disk before from_file reads it.
        std::ofstream out(file);
        // The empty line is a cancelled dialog, the carriage return is cut off, and the fourth
        // request finds no line left, which also counts as cancelled.
        out << "/games/Arma 3/arma3.exe\n\n/mods\r\n";
    }
    auto backend = ScriptedDialogBackend::from_file(file.string());
    std::vector<std::optional<std::string>> got;
    auto record = [&](std::optional<std::string> p) { got.push_back(std::move(p)); };
    backend->open_file("Pick", {{"Arma 3", {"exe"}}}, record);
    backend->open_folder("Folder", record);
    backend->open_folder("Folder", record);
    backend->open_file("Again", {}, record);
    std::filesystem::remove(file);

    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "/games/Arma 3/arma3.exe");
    EXPECT_EQ(got[1], std::nullopt);
    EXPECT_EQ(got[2], "/mods");
    EXPECT_EQ(got[3], std::nullopt);
    auto requests = backend->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[0].folder);
    EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"exe"});
    EXPECT_TRUE(requests[1].folder);
    EXPECT_EQ(requests[1].title, "Folder");
}

}  // namespace
}  // namespace zellwyn_launcher::platform

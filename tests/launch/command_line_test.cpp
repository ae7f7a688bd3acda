/*
 * Checks how configured text becomes the game's arguments: two splitters, two path joins, Windows
 * quoting, the printed list, and build_launch_args, whose results show all of that splitting and
 * joining combined. The tests are mostly tables of an input and the exact result expected for it,
 * and they share no state. The quoting is tested from both sides, since each built line is
 * compared as text and then read back by parse_windows_args, which must return the arguments it
 * was built from.
 */
#include "launch/command_line.h"

#include <gtest/gtest.h>

namespace zellwyn_launcher::launch {
namespace {

using Args = std::vector<std::string>;

TEST(SplitFixedArgs, OnlyTheBlankSeparatesAndQuotesAreDropped) {
    // A quote switches quoting on or off wherever it stands, so mid"dle wo"rd is one argument, and
    // an unclosed quote runs to the end of the text. An argument left with no characters is
    // dropped, which is why "" "" gives an empty list. Tab, line breaks and the no-break space (C2
    // A0) are ordinary characters here.
    const std::pair<std::string, Args> cases[] = {
        {"", {}},
        {"   \"\"  \"\"  ", {}},
        // A blank between quotes is kept as an argument of its own.
        {"\" \"", {" "}},
        {"\"\" \"\"", {}},
        {"-name=Max%20Mustermann -noSplash", {"-name=Max%20Mustermann", "-noSplash"}},
        {"  -a   -b  ", {"-a", "-b"}},
        {"-profiles=\"C:\\My Profiles\" -x", {"-profiles=C:\\My Profiles", "-x"}},
        {"-a \"b c", {"-a", "b c"}},
        {"-a\t-b", {"-a\t-b"}},
        {"-a\n-b\r", {"-a\n-b\r"}},
        {"mid\"dle wo\"rd", {"middle word"}},
        {"\xc2\xa0x y", {"\xc2\xa0x", "y"}},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(split_fixed_args(in), out) << in;
}

TEST(SplitLaunchParams, SplitsOnEveryUnicodeWhiteSpace) {
    // Separators are recognised as whole UTF-8 sequences: C2 A0 is U+00A0 and E3 80 80 is U+3000.
    // Quotes mean nothing to this splitter and stay in the text, so a quoted path with a blank
    // falls into two arguments. A byte that is not valid UTF-8 is passed through unchanged.
    const std::pair<std::string, Args> cases[] = {
        {"", {}},
        {"  -noPause\t-skipIntro\n", {"-noPause", "-skipIntro"}},
        {"-a\xc2\xa0-b\xe3\x80\x80-c\xe2\x80\xa8-d\xc2\x85-e\x0b-f\x0c-g\r-h",
         {"-a", "-b", "-c", "-d", "-e", "-f", "-g", "-h"}},
        {"-a\xe2\x80\x80-b\xe2\x80\x8a-c\xe2\x80\xaf-d\xe2\x81\x9f-e\xe1\x9a\x80-f\xe2\x80\xa9-g",
         {"-a", "-b", "-c", "-d", "-e", "-f", "-g"}},
        // Zero-width space and the byte-order mark are not white space.
        {"-a\xe2\x80\x8b-b\xef\xbb\xbf", {"-a\xe2\x80\x8b-b\xef\xbb\xbf"}},
        {"-profiles=\"C:\\My Profiles\"", {"-profiles=\"C:\\My", "Profiles\""}},
        {"bad\xff byte", {"bad\xff", "byte"}},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(split_launch_params(in), out) << in;
}

TEST(PathJoin, AddsOneSeparator) {
    EXPECT_EQ(path_join("/games/Arma 3", "arma3battleye.exe"), "/games/Arma 3/arma3battleye.exe");
    EXPECT_EQ(path_join("/games/Arma 3/", "arma3battleye.exe"), "/games/Arma 3/arma3battleye.exe");
    // An empty folder adds no separator; "/arma3battleye.exe" would point at the root instead of a
    // relative file.
    EXPECT_EQ(path_join("", "arma3battleye.exe"), "arma3battleye.exe");
    EXPECT_EQ(path_join("/", "x"), "/x");
    // Only the slash counts as a separator here, so a trailing backslash is part of the name and
    // still gets one.
    EXPECT_EQ(path_join("dir\\", "x"), "dir\\/x");

    EXPECT_EQ(windows_path_join("D:\\Games\\Arma 3", "arma3battleye.exe"),
              "D:\\Games\\Arma 3\\arma3battleye.exe");
    EXPECT_EQ(windows_path_join("D:\\Mods\\", "@Zellwyn"), "D:\\Mods\\@Zellwyn");
    // Either kind of slash at the end is accepted as the separator; a backslash is added only when
    // neither is there.
    EXPECT_EQ(windows_path_join("D:/Mods/", "@Zellwyn"), "D:/Mods/@Zellwyn");
    EXPECT_EQ(windows_path_join("", "@Zellwyn"), "@Zellwyn");
    // The backslash matters after a bare drive: D:@Zellwyn would be relative to the current folder
    // of that drive.
    EXPECT_EQ(windows_path_join("D:", "@Zellwyn"), "D:\\@Zellwyn");
}

// The C runtime's reading of a command line (what CommandLineToArgvW does for the
// arguments after the program): the oracle for the quoting.
Args parse_windows_args(const std::string& line) {
    Args args;
    std::size_t i = 0;
    // The program: up to the closing quote.
    if (line.empty() || line[0] != '"') return {"<program not quoted>"};
    // Backslashes are not escapes in the program part, so the next quote ends it and i lands just
    // behind that quote.
    i = line.find('"', 1) + 1;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size()) break;
        // The argument is stored even if it stays empty, so a bare "" on the line comes back as an
        // empty argument.
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // What backslashes mean depends on the character behind them, so the whole run is
            // counted before any is written.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\')
                ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                // Before a quote, each pair of backslashes gives one, and an odd one left over
                // makes the quote literal: three and a quote give one backslash and a quote.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    // Two quotes in a row inside a quoted part give one literal quote, and the
                    // part stays open.
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
                    arg += line[i++];
                }
            }
        }
        args.push_back(arg);
    }
    return args;
}

TEST(WindowsCommandLine, QuotesAsTheCRuntimeParsesBack) {
    const std::string program = "D:\\Games\\Arma 3\\arma3battleye.exe";
    const std::string head = "\"" + program + "\"";
    const std::pair<Args, std::string> cases[] = {
        {{}, head},
        {{"-noSplash", "-name=Max%20Mustermann"}, head + " -noSplash -name=Max%20Mustermann"},
        {{""}, head + " \"\""},
        {{"-profiles=C:\\My Profiles"}, head + " \"-profiles=C:\\My Profiles\""},
        {{"a\tb"}, head + " \"a\tb\""},
        {{"say\"hi"}, head + " say\\\"hi"},
        {{"a\\\"b"}, head + " a\\\\\\\"b"},
        {{"C:\\dir\\"}, head + " C:\\dir\\"},
        {{"C:\\my dir\\"}, head + " \"C:\\my dir\\\\\""},
        {{"C:\\my dir\\\\"}, head + " \"C:\\my dir\\\\\\\\\""},
        {{"\\\\server\\share"}, head + " \\\\server\\share"},
        {{"\"quoted words\""}, head + " \"\\\"quoted words\\\"\""},
        {{"-mod=D:\\My Mods\\@Zellwyn"}, head + " \"-mod=D:\\My Mods\\@Zellwyn\""},
    };
    for (const auto& [args, line] : cases) {
        const std::string built = windows_command_line(program, args);
        EXPECT_EQ(built, line);
        EXPECT_EQ(parse_windows_args(built), args) << built;
    }
}

TEST(DebugListText, QuotesEachElement) {
    EXPECT_EQ(debug_list_text({}), "[]");
    EXPECT_EQ(debug_list_text({"-noSplash", "-mod=D:\\Mods\\@Zellwyn", "a\"b", "t\tn\n"}),
              R"(["-noSplash", "-mod=D:\\Mods\\@Zellwyn", "a\"b", "t\tn\n"])");
}

TEST(BuildLaunchArgs, FixedThenParamsThenMod) {
    struct Case {
        std::string fixed;
        std::string params;
        std::string name;
        std::optional<std::string> mods;
        Args expected;
    };
    // The name goes in percent-encoded, so its blank cannot split an argument. With an empty name,
    // "-name=" stays but a word that was only the placeholder vanishes; an unclosed placeholder is
    // left as text. No mod folder means no -mod argument, whereas an empty one still gives
    // "-mod=@Zellwyn".
    const Case cases[] = {
        {"", "", "", std::nullopt, {}},
        {"-name={{character_name}} -noSplash",
         "",
         "Max Mustermann",
         std::nullopt,
         {"-name=Max%20Mustermann", "-noSplash"}},
        {"-name={{character_name}}", "", "", std::nullopt, {"-name="}},
        {"-a {{character_name}} -b", "", "", std::nullopt, {"-a", "-b"}},
        {"{{character_name}}/{{character_name}}{{character_name",
         "",
         "x y",
         std::nullopt,
         {"x%20y/x%20y{{character_name"}},
        {"\"-profiles=/home/u/My Profiles\" -name={{character_name}}",
         "-x",
         "J\xc3\xbcrgen",
         "/mods",
         {"-profiles=/home/u/My Profiles", "-name=J%C3%BCrgen", "-x", "-mod=/mods/@Zellwyn"}},
        {"", "-mod=/other", "", "/mods/", {"-mod=/other", "-mod=/mods/@Zellwyn"}},
        {"", "", "", "/My Mods", {"-mod=/My Mods/@Zellwyn"}},
        {"", "", "", "", {"-mod=@Zellwyn"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_launch_args(c.fixed, c.params, c.name, c.mods), c.expected) << c.fixed;
    }
}

}  // namespace
}  // namespace zellwyn_launcher::launch

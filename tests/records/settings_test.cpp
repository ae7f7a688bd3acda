/*
 * Covers the settings record: its defaults, the descrambling helper, the indented file text and
 * the compact text, and the rules for reading either back. Most cases build a full JSON object or
 * array, change one member, and send it down two routes. ipc_error parses to a value first and
 * then reads the record, and its messages carry no position; file_error reads straight from text
 * and may add a line and column. The two routes must accept the same inputs, though they can word
 * a refusal differently or name another member first.
 */
#include <gtest/gtest.h>

#include "records/settings.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::records;

namespace {

// A failed parse is recorded as a test failure and an empty value is returned, so the calling test
// carries on instead of dereferencing an error.
json::Value value_of(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

std::string ipc_error(std::string_view text) {
    auto s = settings_from_value(value_of(text));
    return s ? std::string("<ok>") : s.error().message;
}

std::string file_error(std::string_view text) {
    auto s = deserialize_settings(text);
    return s ? std::string("<ok>") : s.error().message;
}

// A complete settings object with `replace` spliced in place of the member named `key`
// (or removed when `replace` is empty).
std::string settings_object(const std::string& key = "", const std::string& replace = "") {
    // The rows follow the order the writer uses, so the full object resembles a saved file. With
    // the default arguments no row matches, since no key is empty, and the object comes out
    // complete.
    const std::pair<std::string, std::string> members[] = {
        {"armaPath", "null"},
        {"modInstallPath", "\"/games/mods\""},
        {"maxDownloadSpeed", "0"},
        {"parallelDownloads", "8"},
        {"autoLaunch", "false"},
        {"notificationsEnabled", "true"},
        {"checkUpdatesOnStartup", "true"},
        {"closeOnLaunch", "false"},
        {"theme", "\"dark\""},
        {"lastNewsTab", "null"},
        {"tosAccepted", "false"},
        {"language", "\"en\""},
        {"multithreadingEnabled", "true"},
        {"devModePath", "null"},
        {"armaFixedLaunchArgs", "\"-noSplash\""},
        {"launchParams", "\"\""},
        {"characterName", "\"Max\""},
        {"launcherAutoUpdate", "true"},
    };
    std::string out = "{";
    for (const auto& [k, v] : members) {
        std::string value = v;
        if (k == key) {
            if (replace.empty()) continue;
            value = replace;
        }
        // The comma depends on what has been written, not on the row number, so removing the first
        // member does not leave a leading comma.
        if (out.size() > 1) out += ",";
        out += "\"" + k + "\":" + value;
    }
    return out + "}";
}

std::string settings_array(std::size_t n) {
    // Elements are in declaration order: index 15 is devPasswordHash, 16 launchParams, 17
    // characterName and 18 launcherAutoUpdate. The twentieth element is one more than the record
    // has, so n must not exceed 20.
    const char* elems[] = {"null",   "null",     "0",     "8",       "false",  "true", "true",
                           "false",  "\"dark\"", "null",  "false",   "\"en\"", "true", "null",
                           "\"-x\"", "null",     "\"p\"", "\"Max\"", "false",  "1"};
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ",";
        out += elems[i];
    }
    return out + "]";
}

TEST(Settings, DefaultsAndFixedLaunchArguments) {
    Settings d = Settings::defaults();
    EXPECT_EQ(d.language, "en");
    EXPECT_EQ(d.character_name, "Max Mustermann");
    EXPECT_EQ(d.parallel_downloads, 8u);
    EXPECT_TRUE(d.multithreading_enabled);
    EXPECT_TRUE(d.launcher_auto_update);
    EXPECT_EQ(d.theme, Theme::Dark);
    EXPECT_FALSE(d.arma_path || d.mod_install_path || d.dev_password_hash);
    // The length together with the searches below pins the default without spelling it out. The
    // character name stays as a placeholder in the text; the name itself is kept in its own field.
    EXPECT_EQ(d.arma_fixed_launch_args.size(), 131u);
    EXPECT_NE(d.arma_fixed_launch_args.find("-name={{character_name}}"), std::string::npos);
    EXPECT_EQ(d.arma_fixed_launch_args.find("password"), std::string::npos);
}

TEST(Settings, DescrambleReadsBytesAsLatin1) {
    // Scrambling is its own inverse: descrambling a descrambled text restores the bytes.
    const std::uint8_t zeros[3] = {0, 0, 0};
    // XOR with zero leaves the table byte unchanged, so zero input exposes the table. The result
    // is UTF-8, which is why the loop below has to decode it: an entry of 0x80 or more takes two
    // bytes in the string.
    std::string key = descramble(zeros, 5);  // the table entries 5, 6, 7
    std::string plain = "A\xE9";             // 'A' and U+00E9 as Latin-1 bytes
    std::uint8_t scrambled[2];
    std::size_t k = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        // Recover table entries from the UTF-8 of the key.
        unsigned char c = static_cast<unsigned char>(key[k]);
        // For the pair C3 A9 the low five bits of the first byte give 3, shifted to 0xC0, and the
        // low six bits of the second give 0x29, together 0xE9.
        unsigned t = c < 0x80 ? c : (((c & 0x1F) << 6) | (key[k + 1] & 0x3F));
        k += c < 0x80 ? 1 : 2;
        scrambled[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(plain[i]) ^ t);
    }
    // The offset must be the same 5 that was used to read the table. The byte 0xE9 comes back as
    // the two bytes C3 A9, because each descrambled byte is taken as a code point and not copied
    // as it is.
    EXPECT_EQ(descramble(scrambled, 5), "A\xC3\xA9");
    EXPECT_EQ(descramble({}, 0), "");
}

TEST(Settings, FileRoundTripAndLayout) {
    Settings s = Settings::defaults();
    s.arma_fixed_launch_args = "-a \"b\\c\"";
    s.mod_install_path = "C:\\Games";
    std::string file = serialize_settings(s);
    // The file form indents by two spaces, puts a space after each colon and ends without a
    // newline. Unset paths are written as null, but an unset devPasswordHash is left out
    // altogether.
    EXPECT_EQ(file,
              "{\n"
              "  \"armaPath\": null,\n"
              "  \"modInstallPath\": \"C:\\\\Games\",\n"
              "  \"maxDownloadSpeed\": 0,\n"
              "  \"parallelDownloads\": 8,\n"
              "  \"autoLaunch\": false,\n"
              "  \"notificationsEnabled\": true,\n"
              "  \"checkUpdatesOnStartup\": true,\n"
              "  \"closeOnLaunch\": false,\n"
              "  \"theme\": \"dark\",\n"
              "  \"lastNewsTab\": null,\n"
              "  \"tosAccepted\": false,\n"
              "  \"language\": \"en\",\n"
              "  \"multithreadingEnabled\": true,\n"
              "  \"devModePath\": null,\n"
              "  \"armaFixedLaunchArgs\": \"-a \\\"b\\\\c\\\"\",\n"
              "  \"launchParams\": \"\",\n"
              "  \"characterName\": \"Max Mustermann\",\n"
              "  \"launcherAutoUpdate\": true\n"
              "}");
    auto back = deserialize_settings(file);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);

    // Once the optional holds a string, even an empty one, its key is written, between
    // armaFixedLaunchArgs and launchParams. Reading it back must give a set field again, or the
    // comparisons with s below would fail.
    s.dev_password_hash = "";
    std::string compact = settings_to_json_bytes(s);
    EXPECT_NE(compact.find(",\"devPasswordHash\":\"\",\"launchParams\":\"\","), std::string::npos);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    // A quote, colon and space in a row would be the spacing of the indented form.
    EXPECT_EQ(compact.find("\": "), std::string::npos);
    EXPECT_EQ(*deserialize_settings(compact), s);
    EXPECT_EQ(*settings_from_value(value_of(compact)), s);
}

TEST(Settings, AbsentKeysAndNulls) {
    std::string without_both = settings_object("launchParams");
    const std::string auto_update = ",\"launcherAutoUpdate\":true";
    // launcherAutoUpdate is the last member, so it is cut out together with the comma before it.
    // Both removed keys have fallbacks: an empty string and true.
    without_both.replace(without_both.find(auto_update), auto_update.size(), "");
    auto t = deserialize_settings(without_both);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->launch_params, "");
    EXPECT_TRUE(t->launcher_auto_update);

    // The fallback applies to an absent key only. A null that is present is read as a value of the
    // wrong type.
    EXPECT_EQ(ipc_error(settings_object("launchParams", "null")),
              "invalid type: null, expected a string");
    EXPECT_EQ(ipc_error(settings_object("launcherAutoUpdate", "null")),
              "invalid type: null, expected a boolean");
    EXPECT_EQ(ipc_error(settings_object("language")), "missing field `language`");
    EXPECT_NE(file_error(settings_object("language")), "<ok>");
    EXPECT_EQ(ipc_error(settings_object("devPasswordHash", "null")), "<ok>");
    EXPECT_FALSE(settings_from_value(value_of(settings_object("devPasswordHash", "null")))
                     ->dev_password_hash);

    // Missing keys are named in declaration order: theme before language.
    std::string neither = settings_object("theme");
    // The 16 characters are the comma, the quoted key, the colon and "en" with its quotes.
    neither.replace(neither.find(",\"language\":\"en\""), 16, "");
    EXPECT_EQ(ipc_error(neither), "missing field `theme`");
    // Unknown keys are skipped, whatever they hold.
    std::string extra = settings_object();
    // Inserting at index 1 puts the new members right behind the opening brace. "Language" differs
    // from a real key only in case and is still unknown, so the list it holds is not checked
    // against the string type.
    extra.insert(1, "\"Language\":[1,{\"x\":null}],\"zzz\":{},");
    EXPECT_EQ(ipc_error(extra), "<ok>");
    EXPECT_EQ(file_error(extra), "<ok>");
}

TEST(Settings, ValueRulesOnBothRoads) {
    struct Case {
        std::string key, value, ipc;
    };
    // 4294967296 is 2^32, one past the largest u32, while 18446744073709551615 is 2^64 - 1 and
    // still fits a u64. 8.0 is refused although it is whole. A theme is either a lowercase name or
    // an object with exactly one such name as key and null as its value.
    const Case cases[] = {
        {"parallelDownloads", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"parallelDownloads", "-1", "invalid value: integer `-1`, expected u32"},
        {"parallelDownloads", "8.0", "invalid type: floating point `8.0`, expected u32"},
        {"parallelDownloads", "\"8\"", "invalid type: string \"8\", expected u32"},
        {"maxDownloadSpeed", "18446744073709551615", "<ok>"},
        {"maxDownloadSpeed", "-1", "invalid value: integer `-1`, expected u64"},
        {"autoLaunch", "1", "invalid type: integer `1`, expected a boolean"},
        {"modInstallPath", "5", "invalid type: integer `5`, expected path string"},
        {"lastNewsTab", "true", "invalid type: boolean `true`, expected a string"},
        {"theme", "\"Dark\"", "unknown variant `Dark`, expected one of `dark`, `light`, `system`"},
        {"theme", "{\"light\":null}", "<ok>"},
        {"theme", "{\"light\":1}", "invalid type: integer `1`, expected unit"},
        {"theme", "{\"Light\":null}",
         "unknown variant `Light`, expected one of `dark`, `light`, `system`"},
        {"theme", "{}", "invalid value: map, expected map with a single key"},
        {"theme", "{\"dark\":null,\"light\":null}",
         "invalid value: map, expected map with a single key"},
        {"theme", "5", "invalid type: integer `5`, expected string or map"},
        {"theme", "[\"dark\"]", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        std::string text = settings_object(c.key, c.value);
        EXPECT_EQ(ipc_error(text), c.ipc) << c.key << "=" << c.value;
        // The file reader takes and refuses the same values.
        EXPECT_EQ(file_error(text) == "<ok>", c.ipc == "<ok>") << c.key << "=" << c.value;
    }
    EXPECT_EQ(settings_from_value(value_of(settings_object("theme", "{\"light\":null}")))->theme,
              Theme::Light);
    // The spaces around the colon and after null show that the text reader skips whitespace inside
    // the object form too.
    EXPECT_EQ(deserialize_settings(settings_object("theme", "{\"system\" : null }"))->theme,
              Theme::System);
    // The text reader words a second key as "expected value", not as a map with too many keys.
    // This is why the loop above compares only acceptance between the two routes.
    EXPECT_EQ(file_error(settings_object("theme", "{\"light\":null,\"dark\":null}"))
                  .rfind("expected value", 0),
              0u);
}

TEST(Settings, MembersAreVisitedInKeyOrderOnIpcAndTextOrderInFiles) {
    // language and autoLaunch both wrong: the IPC value reports autoLaunch (byte order),
    // the file whichever stands first.
    std::string text = settings_object("language", "1");
    // The 18 characters are the quoted key, the colon and false. In byte order autoLaunch precedes
    // language, so the parsed value reports the 2.
    text.replace(text.find("\"autoLaunch\":false"), 18, "\"autoLaunch\":2");
    EXPECT_EQ(ipc_error(text), "invalid type: integer `2`, expected a boolean");
    // language is moved to the front and its old copy, 13 characters with the leading comma, is
    // removed. Leaving both would bring in a repeated key. The search cannot hit the new copy,
    // which follows a brace and not a comma.
    std::string moved = "{\"language\":1," + text.substr(1);
    moved.replace(moved.rfind(",\"language\":1"), 13, "");
    EXPECT_EQ(file_error(moved).rfind("invalid type: integer `1`, expected a string at line 1", 0),
              0u);
}

TEST(Settings, ArrayForm) {
    struct Case {
        std::size_t n;
        std::string ipc;
    };
    // The reported length is the index of the first required element that is missing. With 16
    // elements, index 16 is launchParams, which falls back to its default, so reading goes on and
    // stops at index 17, characterName: hence length 17 for an array of 16. With 18 only
    // launcherAutoUpdate is missing, and it has a default as well.
    const Case cases[] = {
        {0, "invalid length 0, expected struct Settings with 19 elements"},
        {5, "invalid length 5, expected struct Settings with 19 elements"},
        {16, "invalid length 17, expected struct Settings with 19 elements"},
        {17, "invalid length 17, expected struct Settings with 19 elements"},
        {18, "<ok>"},
        {19, "<ok>"},
        {20, "invalid length 20, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc_error(settings_array(c.n)), c.ipc) << c.n;
    }
    auto eighteen = settings_from_value(value_of(settings_array(18)));
    EXPECT_TRUE(eighteen->launcher_auto_update);
    // The nineteenth element is false, so it shows that a given value replaces the default of
    // true.
    EXPECT_FALSE(settings_from_value(value_of(settings_array(19)))->launcher_auto_update);
    EXPECT_TRUE(deserialize_settings(settings_array(19)));
    // The text reader stops after the nineteenth element and points at the twentieth, at column
    // 97. A short array is reported at its closing bracket, column 84 for 17 elements.
    EXPECT_EQ(file_error(settings_array(20)), "trailing characters at line 1 column 97");
    EXPECT_EQ(file_error(settings_array(17)),
              "invalid length 17, expected struct Settings with 19 elements at line 1 column 84");
    // A record is read from an object or an array; these are the other kinds of JSON value.
    // describe supplies the first half of the message, so the wording for each kind is not
    // repeated here.
    for (auto other : {"\"x\"", "5", "true", "null"}) {
        EXPECT_EQ(ipc_error(other), "invalid type: " + json::describe(value_of(other)) +
                                        ", expected struct Settings");
    }
}

TEST(Settings, FileTextsThatAreNoRecord) {
    for (std::string_view bad : {"", "\xEF\xBB\xBF{}", "   ", "null", "{\"armaPath\":null"}) {
        EXPECT_NE(file_error(bad), "<ok>") << bad;
    }
    // Blank space may follow the object, but nothing else.
    EXPECT_EQ(file_error(settings_object() + "\n\n  "), "<ok>");
    std::string twice = settings_object();
    // The added "de" comes first, so the duplicate is noticed at the original key further on.
    // Neither value wins; the whole file is refused.
    twice.insert(1, "\"language\":\"de\",");
    EXPECT_EQ(file_error(twice).rfind("duplicate field `language` at line 1 column ", 0), 0u);
}

}  // namespace

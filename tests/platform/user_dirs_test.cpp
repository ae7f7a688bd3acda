/*
 * Checks how the configuration root and the documents folder are found. config_root_from and
 * documents_dir_from take the home, the XDG value or the file's text as arguments, so their rules
 * are tested without touching the environment; SystemConfigDir and SystemDocumentsDir are then run
 * against real variables and a temporary home. As an argument nullopt means unset or absent, as a
 * result that no folder can be named.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/child_script.h"

namespace zellwyn_launcher::platform {
namespace {

using std::nullopt;
using std::optional;
using std::string;

TEST(ConfigRoot, FromXdgConfigHomeOrHome) {
    EXPECT_EQ(config_root_from("/home/u", nullopt), "/home/u/.config");
    EXPECT_EQ(config_root_from("/home/u/", nullopt), "/home/u/.config");
    EXPECT_EQ(config_root_from("/home/u", "/xdg/conf"), "/xdg/conf");
    // A relative or empty XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    EXPECT_EQ(config_root_from("/home/u", "conf"), "/home/u/.config");
    EXPECT_EQ(config_root_from("/home/u", ""), "/home/u/.config");
    // The home is needed only for the fallback, so an absolute XDG value works without one. With
    // an empty home and the ignored "rel", nothing is left to build on.
    EXPECT_EQ(config_root_from(nullopt, "/xdg/conf"), "/xdg/conf");
    EXPECT_EQ(config_root_from(nullopt, nullopt), nullopt);
    EXPECT_EQ(config_root_from("", "rel"), nullopt);
}

TEST(DocumentsDir, FromUserDirsFileOrHome) {
    struct Case {
        optional<string> home;
        optional<string> file;
        optional<string> expected;
    };
    // Blanks around the name and a trailing slash are dropped, and of two valid lines the later
    // wins. $HOME counts only as a whole word, so "$HOMEX/docs" is no match. Without a home the
    // result is nullopt, even where the file names an absolute folder.
    const Case cases[] = {
        {"/home/u", nullopt, "/home/u/Documents"},
        {"/home/u", "", "/home/u/Documents"},
        {"/home/u", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
        {"/home/u",
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR = \"/data/docs/\"\n",
         "/data/docs"},
        {"/home/u", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
        {"/home/u", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
        {"/home/u", "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"\n", "/second"},
        // Lines the file format does not allow fall back to the default.
        {"/home/u", "XDG_DOCUMENTS_DIR=\"relative/docs\"\n", "/home/u/Documents"},
        {"/home/u", "XDG_DOCUMENTS_DIR=\"$HOMEX/docs\"\n", "/home/u/Documents"},
        {"/home/u", "XDG_DOCUMENTS_DIR=/no/quotes\n", "/home/u/Documents"},
        {"/home/u", "XDG_DOCUMENTS_DIR=\"/unclosed\n", "/home/u/Documents"},
        {"/home/u", "# XDG_DOCUMENTS_DIR=\"/commented\"\n", "/home/u/Documents"},
        {nullopt, "XDG_DOCUMENTS_DIR=\"/abs\"\n", nullopt},
        {"", nullopt, nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(documents_dir_from(c.home, c.file), c.expected) << c.file.value_or("<none>");
    }
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before the change below, which may invalidate the pointer; left empty, it makes
        // the destructor unset the variable again.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object, as the string literals used
    // here do.
    const char* name_;
    optional<string> old_;
};

TEST(SystemDirs, ReadTheEnvironmentAndTheUserDirsFile) {
    test::TempDir home;
    ScopedEnv h("HOME", home.path().c_str());
    {
        ScopedEnv x("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(SystemConfigDir().resolve_config_root(), home / ".config");
        EXPECT_EQ(SystemDocumentsDir().resolve_documents_dir(), home / "Documents");
        test::write_file(home / ".config/user-dirs.dirs",
                         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
        // The same question as before the file was written now gets the file's answer.
        EXPECT_EQ(SystemDocumentsDir().resolve_documents_dir(), home / "Dokumente");
    }
    {
        ScopedEnv x("XDG_CONFIG_HOME", (home / "xdg").c_str());
        EXPECT_EQ(SystemConfigDir().resolve_config_root(), home / "xdg");
        // The user-dirs file is looked for below the configuration root. That is now home/xdg,
        // which has none, so the entry in .config no longer counts and the default returns.
        EXPECT_EQ(SystemDocumentsDir().resolve_documents_dir(), home / "Documents");
    }
    // Objects are destroyed in reverse order: this one puts the temporary home back first, then h
    // restores the original value.
    ScopedEnv unset("HOME", nullptr);
    EXPECT_EQ(SystemDocumentsDir().resolve_documents_dir(), nullopt);
}

}  // namespace
}  // namespace zellwyn_launcher::platform

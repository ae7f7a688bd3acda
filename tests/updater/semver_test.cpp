// Semantic versions and the update notice's decision, as pure functions.

#include <gtest/gtest.h>

#include "json/json.h"
#include "services/updater/semver.h"
#include "services/updater/update_notice.h"

namespace zellwyn_launcher::services::updater {
namespace {

// Pins down which version texts parse, how parsed versions rank and what a notice leads to when
// the running version is 2.0.9. The parts build on each other: read_update_notice() needs a strict
// version and its ordering to tell a newer offer from an equal or older one. Its result has two
// layers, an error for an unusable notice and, inside a success, an optional that is empty when
// there is no update. Nothing is fetched or shared between the tests.
TEST(SemVer, ReadsOnlyTheStrictForm) {
    auto v = parse_semver("2.10.3-rc.1+build.007");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 2u);
    EXPECT_EQ(v->minor, 10u);
    EXPECT_EQ(v->patch, 3u);
    // The pre-release part is split at its dots, while the build part stays one text and keeps its
    // leading zeros.
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, "build.007");

    // Covers missing and surplus parts, stray characters, leading zeros, empty identifiers and a
    // second plus sign. 18446744073709551616 is 2^64, one more than 64 bits hold, and must be
    // refused, not wrapped round to 0.
    for (const char* bad : {"", "2", "2.0", "2.0.9.1", "v2.0.9", " 2.0.9", "2.0.9 ", "02.0.9",
                            "2.00.9", "2.0.09", "2.0.9-", "2.0.9-rc..1", "2.0.9-01", "2.0.9+",
                            "2.0.9-r_c", "2.0.-1", "18446744073709551616.0.0", "2.0.9+a+b"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
    // The near misses of the list above: a lone 0 has no leading zero, "0a" is no number so its
    // zero is allowed, hyphens may stand inside an identifier, and build metadata may start with
    // zeros.
    for (const char* good : {"0.0.0", "2.0.9-0", "2.0.9-x-y.0a", "2.0.9+01", "1.0.0-alpha+001"}) {
        EXPECT_TRUE(parse_semver(good)) << good;
    }
}

TEST(SemVer, OrdersByPrecedence) {
    // Each one ranks above the one before it.
    const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.9.0",         "1.10.0",           "2.0.9",
                           "2.0.10",       "10.0.0"};
    // Compares all 91 pairs of the 14 versions, not just neighbours, and in both directions, so an
    // ordering that is inconsistent over a distance shows up. The chain has the places where text
    // order would go wrong: beta.2 before beta.11, 1.9.0 before 1.10.0 and 2.0.10 before 10.0.0.
    // It also puts a number below a word (alpha.1, alpha.beta) and a pre-release below its
    // release.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        for (std::size_t j = i + 1; j < std::size(chain); ++j) {
            auto lo = parse_semver(chain[i]), hi = parse_semver(chain[j]);
            // Must stop the test on failure, as the next lines dereference both.
            ASSERT_TRUE(lo && hi);
            EXPECT_TRUE(compare_semver(*lo, *hi) < 0) << chain[i] << " < " << chain[j];
            EXPECT_TRUE(compare_semver(*hi, *lo) > 0) << chain[j] << " > " << chain[i];
        }
    }
    // Build metadata has no rank: different or absent, the versions count as equal.
    EXPECT_TRUE(compare_semver(*parse_semver("2.0.9+a"), *parse_semver("2.0.9+b")) == 0);
    EXPECT_TRUE(compare_semver(*parse_semver("2.0.9+a"), *parse_semver("2.0.9")) == 0);
}

// Expected when the version is newer but the notice has neither an entry for this platform nor a
// package at the top level.
constexpr const char* kNoEntry = "The update notice has no entry for the platform linux-x86_64";

TEST(UpdateNotice, OffersOnlyAStrictlyNewerVersionWithAPackageForThisPlatform) {
    // With url and error both empty, the case expects success without an offer.
    struct Case {
        const char* name;
        std::string notice;
        std::string url;    // the offered package, empty: no update
        std::string error;  // the rejection, empty: none
    };
    // A fragment without outer braces, so that a case can place it in platforms alone or join it
    // to the other with a comma.
    const std::string linux_entry =
        R"("linux-x86_64":{"url":"https://dist/l.bin","signature":"c2ln"})";
    const std::string windows_entry =
        R"("windows-x86_64":{"url":"https://dist/w.exe","signature":"c2ln"})";
    // The version is judged before the package is looked for: a Windows-only notice is an error at
    // 2.1.0 but simply no update at 1.0.0. For a newer version the platform's own entry comes
    // first and the top level is the fallback. An entry for this platform that lacks its url or
    // signature is an error.
    const Case cases[] = {
        {"newer", R"({"version":"2.1.0","platforms":{)" + linux_entry + "}}", "https://dist/l.bin",
         ""},
        {"newer patch, compared as numbers",
         R"({"version":"2.0.10","platforms":{)" + linux_entry + "}}", "https://dist/l.bin", ""},
        {"equal", R"({"version":"2.0.9","platforms":{)" + linux_entry + "}}", "", ""},
        {"equal with build metadata", R"({"version":"2.0.9+7","platforms":{)" + linux_entry + "}}",
         "", ""},
        {"older", R"({"version":"2.0.8","platforms":{)" + linux_entry + "}}", "", ""},
        {"pre-release of this version",
         R"({"version":"2.0.9-rc.1","platforms":{)" + linux_entry + "}}", "", ""},
        {"newer, Windows only", R"({"version":"2.1.0","platforms":{)" + windows_entry + "}}", "",
         kNoEntry},
        {"older, Windows only, is simply no update",
         R"({"version":"1.0.0","platforms":{)" + windows_entry + "}}", "", ""},
        {"newer, no package at all", R"({"version":"2.1.0"})", "", kNoEntry},
        {"top-level package",
         R"({"version":"2.1.0","url":"https://dist/top.bin","signature":"c2ln"})",
         "https://dist/top.bin", ""},
        {"platform entry wins over the top level",
         R"({"version":"2.1.0","url":"https://dist/top.bin","signature":"c2ln","platforms":{)" +
             windows_entry + "," + linux_entry + "}}",
         "https://dist/l.bin", ""},
        {"top level when the platforms lack ours",
         R"({"version":"2.1.0","url":"https://dist/top.bin","signature":"c2ln","platforms":{)" +
             windows_entry + "}}",
         "https://dist/top.bin", ""},
        {"not JSON", "<html>", "", "The update notice is not valid: "},
        {"no object", R"(["2.1.0"])", "", "The update notice is not valid: it is no JSON object"},
        {"no version", R"({"notes":"x"})", "",
         "The update notice is not valid: it has no text `version`"},
        {"version no text", R"({"version":2})", "",
         "The update notice is not valid: it has no text `version`"},
        {"version with a v", R"({"version":"v2.1.0"})", "",
         "The update notice is not valid: `version` is no semantic version: v2.1.0"},
        {"notes no text", R"({"version":"2.1.0","notes":5})", "",
         "The update notice is not valid: `notes` is no text"},
        {"platforms no object", R"({"version":"2.1.0","platforms":[]})", "",
         "The update notice is not valid: `platforms` is no object"},
        {"entry without signature",
         R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":"https://dist/l.bin"}}})", "",
         "The update notice is not valid: the entry linux-x86_64 has no text `signature`"},
        {"entry without url",
         R"({"version":"2.1.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})", "",
         "The update notice is not valid: the entry linux-x86_64 has no text `url`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_update_notice(c.notice, "2.0.9");
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            // Compares just the start of the message. The case "not JSON" gives only the common
            // prefix, because the parser's own detail may follow it.
            EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        if (c.url.empty()) {
            // The outer result succeeded; this looks at the optional inside it.
            EXPECT_FALSE(*r);
        } else {
            ASSERT_TRUE(*r);
            EXPECT_EQ((*r)->url, c.url);
            EXPECT_EQ((*r)->signature, "c2ln");
        }
    }
}

TEST(UpdateNotice, CarriesNotesDateAndTheNoticeItself) {
    // The adjacent literals join into one JSON text. The key "extra" has no meaning to the reader
    // and is there to show that raw keeps it.
    std::string notice =
        R"({"version":"3.0.0","notes":"Fixes","pub_date":"2025-01-02T03:04:05Z",)"
        R"("platforms":{"linux-x86_64":{"url":"https://d/p","signature":"s"}},"extra":[1]})";
    auto r = read_update_notice(notice, "2.0.9");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->version, "3.0.0");
    // The fields are renamed on the way: notes becomes body and pub_date becomes date, whose text
    // is passed on unchanged.
    EXPECT_EQ((*r)->body, "Fixes");
    EXPECT_EQ((*r)->date, "2025-01-02T03:04:05Z");
    // Compared as parsed values, so spacing in the text would not matter.
    EXPECT_EQ((*r)->raw, *json::parse_value(notice));

    // A null notes counts as absent, unlike the number 5 in the table above, which is an error.
    // The missing pub_date likewise leaves date empty.
    auto bare = read_update_notice(
        R"({"version":"3.0.0","notes":null,"url":"https://d/p","signature":"s"})", "2.0.9");
    ASSERT_TRUE(bare && *bare);
    EXPECT_FALSE((*bare)->body);
    EXPECT_FALSE((*bare)->date);
}

}  // namespace
}  // namespace zellwyn_launcher::services::updater

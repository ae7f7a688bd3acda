// The Workshop item preview against the loopback server: the request, the reply table, the
// failures, and the pure helpers (size texts in any locale, number readers, dates).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>

#include "fixtures/block_on.h"
#include "fixtures/loopback_server.h"
#include "services/cdn/workshop_preview.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::services::cdn;
using test_fixtures::LoopbackServer;
using test_fixtures::Route;

namespace {

const std::string path = "/ISteamRemoteStorage/GetPublishedFileDetails/v1/";

// One call's answer together with what it printed, so a test can check both.
struct Fetched {
    Result<records::WorkshopItemPreview> result;
    std::string out;
};

// Runs one request to its end on a runtime of its own. The api argument is a copy: its base_url is
// overwritten here, while time-outs set by the caller stay in force.
Fetched fetch(const std::string& base, const std::string& id, SteamWebApi api = {}) {
    runtime::Runtime rt{runtime::RuntimeOptions{2, 4}};
    api.base_url = base;
    ::testing::internal::CaptureStdout();
    auto r = test_fixtures::block_on(rt, fetch_workshop_preview(api, id));
    // The capture ends after block_on has returned, so lines printed during the request are in it.
    // Captures of standard output cannot nest, so a caller must not hold one of its own around
    // fetch.
    return {std::move(r), ::testing::internal::GetCapturedStdout()};
}

std::string error_of(const Fetched& f) {
    return f.result ? std::string("<no error>") : f.result.error().text();
}

// The text is spliced in raw between the array brackets. An empty string therefore gives an empty
// array, and "{..},{..}" gives two elements, while resultcount stays 1 in both cases.
std::string reply(const std::string& element) {
    return R"({"response":{"result":1,"resultcount":1,"publishedfiledetails":[)" + element + "]}}";
}

}  // namespace

TEST(WorkshopPreview, SendsExactlyTheTwoFormFields) {
    LoopbackServer server;
    server.route(path, Route{.body = reply(R"({"result":1})"), .content_type = "application/json"});
    auto f = fetch(server.base_url(), "a b&[c]");
    ASSERT_TRUE(f.result) << error_of(f);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, path);
    // The & of the id must arrive as %26, or it would start a third field. The brackets of the key
    // are escaped just like those of the value.
    EXPECT_EQ(requests[0].body, "itemcount=1&publishedfileids%5B0%5D=a+b%26%5Bc%5D");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("x-webapi-key"), "");
    EXPECT_EQ(f.out, ">>> Querying Steam Workshop for ID: a b&[c]\n");
    EXPECT_EQ(f.result->id, "a b&[c]");  // no publishedfileid: the id asked for
}

TEST(WorkshopPreview, ReplyTable) {
    struct Case {
        std::string element;
        records::WorkshopItemPreview expected;
    };
    const std::vector<Case> cases = {
        {R"({"publishedfileid":"555","result":1,"title":"Mod","file_size":"1048576",
             "preview_url":"https://img/x.jpg","time_updated":86400,"tags":[{"tag":"x"}]})",
         {"555", "Mod", "https://img/x.jpg", "1.0 MB", 1048576, "1970-01-02"}},
        {R"({"result":1})", {"9", "Unknown", "", "0 KB", 0, "Unknown"}},
        {R"({"result":1,"file_size":1048576,"time_updated":"86400"})",
         {"9", "Unknown", "", "1.0 MB", 1048576, "1970-01-02"}},
        {R"({"result":1,"file_size":-5,"time_updated":0})",
         {"9", "Unknown", "", "0 KB", 0, "Unknown"}},
        {R"({"result":1,"file_size":1.5,"time_updated":-1})",
         {"9", "Unknown", "", "0 KB", 0, "Unknown"}},
        {R"({"result":1,"file_size":"1 2","time_updated":"soon"})",
         {"9", "Unknown", "", "0 KB", 0, "Unknown"}},
        {R"({"result":1,"file_size":{"n":1},"time_updated":9223372036854775807})",
         {"9", "Unknown", "", "0 KB", 0, "Unknown"}},
        {R"({"result":1,"time_updated":253402300800})",
         {"9", "Unknown", "", "0 KB", 0, "10000-01-01"}},
        {R"({"result":1,"preview_url":"http://img/x?u=http://other/y"})",
         {"9", "Unknown", "https://img/x?u=https://other/y", "0 KB", 0, "Unknown"}},
        {R"({"result":1,"preview_url":"HTTP://img/x"})",
         {"9", "Unknown", "HTTP://img/x", "0 KB", 0, "Unknown"}},
        {R"({"result":1,"preview_url":"https://img/x?u=http://y"})",
         {"9", "Unknown", "https://img/x?u=http://y", "0 KB", 0, "Unknown"}},
        {R"({"result":1,"title":null,"preview_url":null,"publishedfileid":null})",
         {"9", "Unknown", "", "0 KB", 0, "Unknown"}},
    };
    LoopbackServer server;
    for (const auto& c : cases) {
        // The server is shared by the rows, so this reply has to take the place of the previous
        // row's.
        server.route(path, Route{.body = reply(c.element), .content_type = "application/json"});
        auto f = fetch(server.base_url(), "9");
        // An assertion and not an expectation, because the next line dereferences the result.
        ASSERT_TRUE(f.result) << c.element << ": " << error_of(f);
        EXPECT_EQ(*f.result, c.expected) << c.element;
    }
}

TEST(WorkshopPreview, FailuresOfTheReply) {
    struct Case {
        Route route;
        std::string error;  // whole text, or its start when it ends with "..."
    };
    // The first element decides: result 9 fails although a good element follows. Column 24 is the
    // closing brace of the inner object, where the missing field is noticed: 12 characters for
    // {"response": and 12 for {"result":1}. The bodies "gone" and "odd" are not JSON, yet the
    // error names the status, so the status is judged before the body is parsed.
    const std::vector<Case> cases = {
        {Route{.body = reply(R"({"result":9},{"result":1})")}, "API Error: Invalid ID"},
        {Route{.body = reply("")}, "API Error: No data"},
        {Route{.body = R"({"response":{"result":1}})"},
         "API Error: Parse error: missing field `publishedfiledetails` at line 1 column 24"},
        {Route{.body = R"({"response":{"publishedfiledetails":null}})"},
         "API Error: Parse error: invalid type: null, expected a sequence at line 1 column ..."},
        {Route{.body = "<html>busy</html>"},
         "API Error: Parse error: expected value at line 1 column 1"},
        {Route{.body = reply(R"({"result":"1"})")},
         "API Error: Parse error: invalid type: string \"1\", expected i32 at line 1 column ..."},
        {Route{.status = 404, .body = "gone"}, "API Error: Steam Status 404 Not Found"},
        {Route{.status = 599, .body = "odd"}, "API Error: Steam Status 599 <unknown status code>"},
    };
    LoopbackServer server;
    for (const auto& c : cases) {
        server.route(path, c.route);
        auto f = fetch(server.base_url(), "9");
        const std::string text = error_of(f);
        // The size test comes first because size() - 3 would wrap round on a shorter text. Cutting
        // the dots from both sides leaves the column number out of the comparison.
        if (c.error.size() > 3 && c.error.substr(c.error.size() - 3) == "...") {
            EXPECT_EQ(text.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3));
        } else {
            EXPECT_EQ(text, c.error);
        }
        // A refused status is also printed. Its text is cut from the expected error, so "API
        // Error: Steam Status 404 Not Found" leaves "404 Not Found" for the printed line.
        if (c.route.status != 200) {
            const std::string status =
                c.error.substr(std::string("API Error: Steam Status ").size());
            EXPECT_EQ(f.out, ">>> Querying Steam Workshop for ID: 9\n>>> Steam API Error: " +
                                 status + "\n");
        }
    }
}

TEST(WorkshopPreview, TransportFailuresAreBoundedInTime) {
    LoopbackServer server;
    const std::string url = server.base_url() + path;
    // Nobody listening.
    auto refused = fetch("http://127.0.0.1:1", "9");
    // The text names the address but not the system's reason, so a refused connection and a
    // stalled one read alike.
    EXPECT_EQ(error_of(refused),
              "API Error: Net error: error sending request for url "
              "(http://127.0.0.1:1" +
                  path + ")");
    // A server that takes the request and then says nothing.
    server.route(path, Route{.body = reply(R"({"result":1})"),
                             .delay_before_headers = std::chrono::milliseconds(3000)});
    // The server accepts the connection and holds its headers for 3000 ms, so it is the one-second
    // stall limit that must end the call. A stall limit above the delay would let the reply
    // through and the test would see a success.
    SteamWebApi quick;
    quick.connect_timeout = std::chrono::milliseconds(500);
    quick.stall_timeout = std::chrono::seconds(1);
    auto stalled = fetch(server.base_url(), "9", quick);
    EXPECT_EQ(error_of(stalled),
              "API Error: Net error: error sending request for url (" + url + ")");
    // A body that ends short of its length: the client's text alone.
    server.route(path, Route{.body = "{\"resp", .content_length = 100});
    // Six bytes arrive where 100 were announced. The headers were already received, so the failure
    // falls in reading the body and the text has no "Net error: " part.
    auto cut = fetch(server.base_url(), "9");
    EXPECT_EQ(error_of(cut), "API Error: request or response body error for url (" + url + ")");
}

TEST(WorkshopPreview, SizeTexts) {
    // The unit is chosen from the byte count before rounding, so 1048575 stays in KB and rounds up
    // to 1024 KB instead of becoming 1.0 MB. Ties show the even rule: 512 is 0.5 and gives 0, 1536
    // is 1.5 and gives 2, 2560 is 2.5 and also gives 2. The largest count is about 2^64 / 2^30 =
    // 2^34 GB.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 KB"},
        {512, "0 KB"},  // halfway goes to the even digit
        {1536, "2 KB"},
        {2560, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GB"},
    };
    // Kept as a lambda so that the same table can run again under the other locale.
    auto check = [&] {
        for (const auto& [bytes, text] : cases)
            EXPECT_EQ(format_size_text(bytes), text) << bytes;
    };
    check();
    // A locale with a decimal comma changes nothing. Made here when the system has none.
    std::string made;
    // This call is a probe and a switch at once: if it succeeds the process is already in the
    // German locale, and if it fails the current locale stays.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        // A writable array, since mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/zl-locale-XXXXXX";
        if (mkdtemp(tmpl)) {
            made = tmpl;
            const std::string cmd =
                "localedef -i de_DE -f UTF-8 " + made + "/de_DE.UTF-8 >/dev/null 2>&1";
            // The variable is set only when the locale was really built; setlocale then looks in
            // that directory on the next attempt.
            if (std::system(cmd.c_str()) == 0) ::setenv("LOCPATH", made.c_str(), 1);
        }
    }
    // Asks again, which succeeds either as before or through the locale just built.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (german) {
        // Without a decimal comma in force the second round would repeat the first and prove
        // nothing.
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
        // Sets the C++ global locale as well, so that newly made streams would use the comma, not
        // just the printf family.
        std::locale::global(std::locale("de_DE.UTF-8"));
        check();
        // Both locales go back to the classic one, because they belong to the process and later
        // tests would inherit them.
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
    // The directory may exist even though localedef failed, so removal depends on the path and not
    // on whether the locale was found.
    if (!made.empty()) {
        ::unsetenv("LOCPATH");
        std::filesystem::remove_all(made);
    }
    // Comes last, so the C locale check and the cleanup have already run when the test reports
    // itself skipped.
    if (!german) GTEST_SKIP() << "no German locale here; checked in the C locale only";
}

TEST(WorkshopPreview, NumberReaders) {
    using json::Value;
    // Digit strings may have a plus sign and leading zeros, but no spaces or minus. A value past
    // the range reads as 0 and is not clamped: 18446744073709551615 is 2^64 - 1 and passes, one
    // more gives 0. A floating 1.0 is refused although it is whole.
    const std::vector<std::pair<std::optional<Value>, std::uint64_t>> u64_cases = {
        {std::nullopt, 0},
        {Value(std::uint64_t{18446744073709551615ULL}), 18446744073709551615ULL},
        {Value("+00042"), 42},
        {Value("18446744073709551615"), 18446744073709551615ULL},
        {Value("18446744073709551616"), 0},
        {Value("-1"), 0},
        {Value(std::int64_t{-1}), 0},
        {Value(1.0), 0},
        {Value(""), 0},
        {Value(" 1"), 0},
        {Value(true), 0},
        {Value(nullptr), 0},
        {Value(Value::Array{Value(1)}), 0},
    };
    for (const auto& [v, expected] : u64_cases)
        EXPECT_EQ(json_value_to_u64(v), expected) << (v ? json::to_compact(*v) : "none");
    // An unsigned value is taken up to 2^63 - 1; 2^63 itself gives 0. The lowest value must parse
    // from text even though its magnitude does not fit as a positive number.
    const std::vector<std::pair<std::optional<Value>, std::int64_t>> i64_cases = {
        {std::nullopt, 0},
        {Value(std::int64_t{-5}), -5},
        {Value(std::uint64_t{9223372036854775807ULL}), 9223372036854775807LL},
        {Value(std::uint64_t{9223372036854775808ULL}), 0},
        {Value("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
        {Value("-9223372036854775809"), 0},
        {Value("+12"), 12},
        {Value("--1"), 0},
        {Value("1e3"), 0},
        {Value(2.5), 0},
    };
    for (const auto& [v, expected] : i64_cases)
        EXPECT_EQ(json_value_to_i64(v), expected) << (v ? json::to_compact(*v) : "none");
}

TEST(WorkshopPreview, Dates) {
    EXPECT_EQ(format_workshop_date(1), "1970-01-01");
    EXPECT_EQ(format_workshop_date(86400), "1970-01-02");
    // A leap day in a century year, which exists because 2000 divides by 400.
    EXPECT_EQ(format_workshop_date(951782400), "2000-02-29");
    EXPECT_EQ(format_workshop_date(1700000000), "2023-11-14");
    EXPECT_EQ(format_workshop_date(253402300799), "9999-12-31");
    // A time too far off to be a date gives no value, and the preview then shows "Unknown".
    EXPECT_EQ(format_workshop_date(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

/*
 * Runs the HTTP client against servers on the loopback interface and checks what the caller gets
 * and, in some tests, what the server logged. A test sets up its routes, then makes a Runtime and
 * a client and drives a coroutine to its end with block_on. Failures arrive as values, and their
 * kind tells the stage: Builder for an unusable address, Request when no response came, Redirect
 * for a refused hop, Body once the status was already known. The pool tests at the end tell
 * connections apart by the remote port in the server's log.
 */
#include "services/cdn/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "fixtures/block_on.h"
#include "fixtures/loopback_server.h"
#include "fixtures/raw_server.h"
#include "runtime/timeout.h"
#include "runtime/unordered_tasks.h"

namespace zellwyn_launcher::services::cdn {
namespace {

using namespace std::chrono_literals;
using runtime::Runtime;
using runtime::RuntimeOptions;
using runtime::Task;
using test_fixtures::block_on;
using test_fixtures::LoopbackServer;
using test_fixtures::RawServer;
using test_fixtures::Route;
using Kind = HttpError::Kind;

// What fetch() gathers from one exchange. A failed request leaves the status at 0. A failed body
// keeps the status and length already taken but leaves the body empty, even when some bytes had
// arrived.
struct Fetched {
    int status = 0;
    std::string status_text;
    std::optional<std::uint64_t> content_length;
    std::string body;
    std::optional<HttpError> error;  // of the request or of the body
};

// GET and read the whole body (unless the status is outside 2xx and read_refused is off).
Task<Fetched> fetch(const HttpClient& client, std::string url, bool read_refused = true) {
    // The coroutine frame holds the client by reference, so the client must outlive the task; the
    // url is moved into the frame and needs no such care.
    Fetched out;
    auto response = co_await client.get(std::move(url));
    if (!response) {
        out.error = response.error();
        co_return out;
    }
    out.status = response->status();
    out.status_text = response->status_text();
    out.content_length = response->content_length();
    // Ends with the response dropped unread, so the result has neither a body nor an error.
    if (!response->is_success() && !read_refused) co_return out;
    auto body = co_await response->read_all();
    if (body) {
        out.body = std::move(*body);
    } else {
        out.error = body.error();
    }
    co_return out;
}

// ASSERT_* returns, which a coroutine cannot: this ends the coroutine instead.
#define CO_ASSERT_TRUE(cond)                      \
    if (!(cond)) {                                \
        ADD_FAILURE() << "expected true: " #cond; \
        co_return;                                \
    }

// Default options but for the CA file, which the client needs to accept the test server's
// certificate; HttpsWithoutTheCaIsARequestError shows the refusal without it.
HttpClientOptions with_ca(const std::string& ca_file) {
    HttpClientOptions options;
    options.ca_file = ca_file;
    return options;
}

// A route with a fixed body. The status and the other settings keep the Route defaults, so a test
// that needs another status changes it on the returned value.
Route body_route(std::string body, std::string content_type = "application/json") {
    Route r;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

// Takes the scheme as its parameter, so the same checks run over plain HTTP and over TLS.
class HttpClientSchemes : public testing::TestWithParam<LoopbackServer::Scheme> {};

TEST_P(HttpClientSchemes, GetAnswersStatusHeadersAndBody) {
    LoopbackServer server(GetParam());
    server.route("/zellwyn/manifest.json", body_route(R"({"version":"1.0.0"})"));
    Runtime rt;
    HttpClient client(with_ca(server.ca_file()));
    // The lambda has a name so that it outlives its coroutine: the captures live in the closure
    // object, not in the coroutine frame, and a temporary closure could be gone before the task
    // resumes.
    auto task = [&]() -> Task<void> {
        auto response = co_await client.get(server.base_url() + "/zellwyn/manifest.json");
        if (!response) {
            ADD_FAILURE() << response.error().text() << " / " << response.error().detail;
            co_return;
        }
        EXPECT_EQ(response->status(), 200);
        EXPECT_EQ(response->status_text(), "200 OK");
        // {"version":"1.0.0"} is 19 bytes long.
        EXPECT_EQ(response->content_length(), std::optional<std::uint64_t>(19));
        // The odd case is deliberate: header names compare without regard to case.
        EXPECT_EQ(response->header("content-TYPE"), std::optional<std::string>("application/json"));
        EXPECT_EQ(response->header("X-Missing"), std::nullopt);
        // Without a redirect the response's address is the one that was asked for.
        EXPECT_EQ(response->url(), server.base_url() + "/zellwyn/manifest.json");
        auto body = co_await response->read_all();
        CO_ASSERT_TRUE(body);
        EXPECT_EQ(*body, R"({"version":"1.0.0"})");
    };
    block_on(rt, task());
    auto log = server.requests();
    // A single entry shows that the client sent no probe and no repeat.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/zellwyn/manifest.json");
    // Nothing beyond the library's defaults: no decoding asked for, no agent string.
    EXPECT_EQ(log[0].header("Accept-Encoding"), "");
    EXPECT_EQ(log[0].header("User-Agent"), "");
}

// The lambda names the instances Http and Https in place of 0 and 1. GoogleTest wants these names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Loopback, HttpClientSchemes,
                         testing::Values(LoopbackServer::Scheme::Http,
                                         LoopbackServer::Scheme::Https),
                         [](const auto& info) {
                             return info.param == LoopbackServer::Scheme::Http ? "Http" : "Https";
                         });

// Verification matches the certificate against the host written in the URL, so reaching the server
// by name needs its own test beside base_url().
TEST(HttpClient, HttpsWithTheNameLocalhostVerifiesToo) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    server.route("/a", body_route("ok"));
    Runtime rt;
    HttpClient client(with_ca(server.ca_file()));
    auto got = block_on(rt, fetch(client, server.localhost_url() + "/a"));
    // The streamed part is evaluated only when the expectation fails, which is when the error
    // holds a value to look into.
    EXPECT_FALSE(got.error) << got.error->detail;
    EXPECT_EQ(got.body, "ok");
}

TEST(HttpClient, HttpsWithoutTheCaIsARequestError) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    server.route("/a", body_route("ok"));
    Runtime rt;
    HttpClient client;
    auto got = block_on(rt, fetch(client, server.base_url() + "/a"));
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->kind, Kind::Request);
    EXPECT_EQ(got.error->text(), "error sending request for url (" + server.base_url() + "/a)");
    // text() names just the stage and the URL; the cause of the failed handshake is left to the
    // detail.
    EXPECT_FALSE(got.error->detail.empty());
    // The handshake fails before an HTTP request can go out, so the server has none to log.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, RefusedStatusIsSeenBeforeTheBodyWhichIsNeverRead) {
    LoopbackServer server;
    Route big;
    big.status = 404;
    // 256 MiB, sent chunked so that no length is announced. The size makes an unwanted read of the
    // body show up in the high-water mark.
    big.generated_size = 256ull * 1024 * 1024;
    big.chunked = true;
    server.route("/missing.gz", big);
    server.route("/after", body_route("still works"));
    Runtime rt;
    HttpClientOptions options;
    options.max_buffered_bytes = 64 * 1024;
    HttpClient client(options);
    auto task = [&]() -> Task<void> {
        {
            // The inner block ends the life of this response before the next request starts, so
            // /after shows that dropping an unread body leaves the client usable.
            auto response = co_await client.get(server.base_url() + "/missing.gz");
            CO_ASSERT_TRUE(response);
            EXPECT_EQ(response->status(), 404);
            EXPECT_FALSE(response->is_success());
            EXPECT_EQ(response->status_text(), "404 Not Found");
            EXPECT_EQ(response->content_length(), std::nullopt);
            // Dropped unread: the transfer stops with at most one buffer taken in.
            EXPECT_LE(response->buffered_high_water(), 64u * 1024 + 64 * 1024);
        }
        auto after = co_await fetch(client, server.base_url() + "/after");
        EXPECT_EQ(after.body, "still works");
    };
    block_on(rt, task());
}

TEST(HttpClient, StatusTextOfACodeWithoutAPhrase) {
    LoopbackServer server;
    Route r = body_route("odd");
    // No standard reason phrase exists for 599, so the text has to come from the fallback.
    r.status = 599;
    server.route("/odd", r);
    Runtime rt;
    HttpClient client;
    // The last argument leaves the body of the refused status unread; only the status matters
    // here.
    auto got = block_on(rt, fetch(client, server.base_url() + "/odd", false));
    EXPECT_EQ(got.status, 599);
    EXPECT_EQ(got.status_text, "599 <unknown status code>");
}

// A slow reader of a big body: memory stays bounded by the client's buffer, and every
// byte arrives in order.
TEST(HttpClient, StreamsALargeBodyWithBoundedBuffering) {
    struct Case {
        const char* name;
        bool chunked;
    };
    // Both framings are tried because the end of the body is found differently: by the closing
    // chunk or by counting up to the announced length.
    for (Case c : {Case{"chunked", true}, Case{"content-length", false}}) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        // 48 MiB is 768 times the 64 KiB buffer, so a client that collected the body first would
        // go far over the bound checked below.
        constexpr std::uint64_t kSize = 48ull * 1024 * 1024;
        Route r;
        r.generated_size = kSize;
        r.chunked = c.chunked;
        r.chunk_size = 64 * 1024;
        server.route("/big.gz", r);
        Runtime rt;
        HttpClientOptions options;
        options.max_buffered_bytes = 64 * 1024;
        HttpClient client(options);
        auto task = [&]() -> Task<void> {
            auto response = co_await client.get(server.base_url() + "/big.gz");
            CO_ASSERT_TRUE(response);
            // A chunked answer announces no length, so the reader cannot know the size in advance.
            EXPECT_EQ(response->content_length(),
                      c.chunked ? std::nullopt : std::optional<std::uint64_t>(kSize));
            std::uint64_t offset = 0;
            std::size_t pieces = 0;
            bool same = true;
            // An empty chunk is the end of the body, while a failure is an error value and ends
            // the coroutine through the macro. The two must not be mixed up, or a cut body would
            // pass for a whole one.
            for (;;) {
                auto chunk = co_await response->next_chunk();
                CO_ASSERT_TRUE(chunk);
                if (chunk->empty()) break;
                // Compares with the pattern at the current offset, which finds lost, repeated or
                // swapped pieces. After the first difference the flag stays false and further
                // comparisons are skipped, so the test reports one failure.
                if (same) same = *chunk == LoopbackServer::pattern(offset, chunk->size());
                offset += chunk->size();
                // Let the transfer run ahead of the reader now and then.
                if (++pieces % 64 == 0) co_await runtime::sleep_for(1ms);
            }
            // Needed beside the comparison, since a body that ended early could match the pattern
            // as far as it went.
            EXPECT_EQ(offset, kSize);
            EXPECT_TRUE(same);
            EXPECT_LE(response->buffered_high_water(), 64u * 1024 + 64 * 1024);
        };
        block_on(rt, task());
    }
}

TEST(HttpClient, ABodyThatBreaksOffIsABodyError) {
    struct Case {
        const char* name;
        Route route;
    };
    std::vector<Case> cases;
    {
        Route r;
        r.generated_size = 300000;
        r.cut_after = 100000;
        // The vector takes a copy of the route, so switching r to chunked afterwards leaves this
        // case as it is.
        cases.push_back({"cut with content-length", r});
        r.chunked = true;
        cases.push_back({"cut chunked", r});
        Route shortr;
        shortr.body = std::string(5000, 'x');
        // Announces 8000 bytes and sends 5000, so the connection gives out 3000 bytes early
        // without a cut being asked for.
        shortr.content_length = 8000;
        cases.push_back({"shorter than content-length", shortr});
    }
    LoopbackServer server;
    Runtime rt;
    HttpClient client;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/f.gz", c.route);
        auto got = block_on(rt, fetch(client, server.base_url() + "/f.gz"));
        // The status came before the break and is kept beside the error.
        EXPECT_EQ(got.status, 200);
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->kind, Kind::Body);
        EXPECT_EQ(got.error->text(),
                  "request or response body error for url (" + server.base_url() + "/f.gz)");
    }
}

TEST(HttpClient, ABodyLongerThanItsContentLengthIsReadToTheDeclaredEnd) {
    LoopbackServer server;
    Route r;
    r.body = "0123456789";
    // Ten bytes go out under a length of 4. The client answers "0123" and has to leave the other
    // six alone.
    r.content_length = 4;
    server.route("/f", r);
    server.route("/g", body_route("next"));
    Runtime rt;
    HttpClient client;
    auto got = block_on(rt, fetch(client, server.base_url() + "/f"));
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.body, "0123");
    // The six surplus bytes must not be taken for the start of this answer.
    EXPECT_EQ(block_on(rt, fetch(client, server.base_url() + "/g")).body, "next");
}

TEST(HttpClient, FollowsRedirectsOnlyToHttpAndHttps) {
    LoopbackServer secure(LoopbackServer::Scheme::Https);
    secure.route("/file.gz", body_route("from https"));
    LoopbackServer server;
    server.route("/target", body_route("arrived"));
    Route to_target;
    // A relative target, which the client resolves against the address it asked for.
    to_target.redirect_to = "/target";
    server.route("/moved", to_target);
    Route to_file;
    // This must end as a redirect error and not with the content of a local file.
    to_file.redirect_to = "file:///etc/hostname";
    server.route("/to-file", to_file);
    Route to_https;
    to_https.status = 301;
    // Crosses from plain HTTP to TLS within one request, which is why the client below is given
    // the CA of the second server.
    to_https.redirect_to = secure.base_url() + "/file.gz";
    server.route("/to-https", to_https);
    Route loop;
    // Leads back to itself, so only the client's own stop can end it.
    loop.redirect_to = "/loop";
    server.route("/loop", loop);

    Runtime rt;
    HttpClient client(with_ca(secure.ca_file()));
    auto moved = [&]() -> Task<std::string> {
        auto response = co_await client.get(server.base_url() + "/moved");
        EXPECT_TRUE(response);
        if (!response) co_return "";
        EXPECT_EQ(response->status(), 200);
        // url() gives the address that answered, not the one first asked for. Error texts made
        // from the response would otherwise name the wrong place.
        EXPECT_EQ(response->url(), server.base_url() + "/target");
        auto body = co_await response->read_all();
        co_return body ? *body : "";
    };
    EXPECT_EQ(block_on(rt, moved()), "arrived");
    EXPECT_EQ(block_on(rt, fetch(client, server.base_url() + "/to-https")).body, "from https");

    auto refused = block_on(rt, fetch(client, server.base_url() + "/to-file"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind, Kind::Redirect);
    // rfind with position 0 looks only at the start, so this is a prefix test; which URL the
    // message names is left open.
    EXPECT_EQ(refused.error->text().rfind("error following redirect for url (", 0), 0u);

    auto looping = block_on(rt, fetch(client, server.base_url() + "/loop"));
    ASSERT_TRUE(looping.error);
    EXPECT_EQ(looping.error->kind, Kind::Redirect);
}

TEST(HttpClient, UnusableAddressesAreBuilderErrors) {
    Runtime rt;
    HttpClient client;
    // A foreign scheme, text without a scheme, no text at all, a scheme without a host, and a host
    // without a scheme. Builder rather than Request tells that the address itself was refused.
    const std::vector<std::string> urls = {
        "ftp://127.0.0.1/file", "file:///etc/hostname", "not a url", "", "http://",
        "//127.0.0.1/x"};
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        auto got = block_on(rt, fetch(client, url));
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->kind, Kind::Builder);
        // The error keeps the address as it was given, even when it is empty.
        EXPECT_EQ(got.error->url, url);
    }
    auto got = block_on(rt, fetch(client, "ftp://127.0.0.1/file"));
    EXPECT_EQ(got.error->text(), "builder error for url (ftp://127.0.0.1/file)");
}

TEST(HttpClient, NoServerIsARequestError) {
    int port = 0;
    {
        // The server lives only in this block. Its port is free again afterwards, which gives an
        // address where nothing listens.
        LoopbackServer gone;
        port = gone.port();
    }
    Runtime rt;
    HttpClient client;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/zellwyn/manifest.json";
    auto got = block_on(rt, fetch(client, url));
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->kind, Kind::Request);
    EXPECT_EQ(got.error->text(), "error sending request for url (" + url + ")");
}

TEST(HttpClient, FormPostSendsTheEncodedFieldsInOrder) {
    LoopbackServer server;
    server.route("/ISteamRemoteStorage/GetPublishedFileDetails/v1/", body_route("{}"));
    Runtime rt;
    HttpClient client;
    auto task = [&]() -> Task<std::string> {
        // The brackets, the space and the characters special to form encoding check the escaping,
        // and é checks that it works on UTF-8 bytes.
        FormFields fields = {{"itemcount", "1"}, {"publishedfileids[0]", "12 34&=é~"}};
        auto response = co_await client.post_form(
            server.base_url() + "/ISteamRemoteStorage/GetPublishedFileDetails/v1/", fields);
        // Failures come back as text, so a mismatch with "{}" prints the cause.
        if (!response) co_return response.error().detail;
        auto text = co_await response->text();
        co_return text ? *text : text.error().detail;
    };
    EXPECT_EQ(block_on(rt, task()), "{}");
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    // '[' and ']' become %5B and %5D, the space '+', '&' %26, '=' %3D, é its two bytes %C3%A9, and
    // '~' %7E. The '&' between the fields stays bare, as it separates them.
    EXPECT_EQ(log[0].body, "itemcount=1&publishedfileids%5B0%5D=12+34%26%3D%C3%A9%7E");
    EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // With an Expect header the client could hold the body back until an interim answer came.
    EXPECT_EQ(log[0].header("Expect"), "");
    // The target carries no query, so the fields travel in the body alone.
    EXPECT_EQ(log[0].target, "/ISteamRemoteStorage/GetPublishedFileDetails/v1/");
}

TEST(HttpClient, SixtyFourRequestsAtOnceOnOneClient) {
    LoopbackServer server;
    constexpr std::size_t kRequests = 64;
    for (std::size_t i = 0; i < kRequests; ++i) {
        Route r;
        // The bodies start with the same pattern, so the differing lengths tell them apart: file 0
        // has 100000 bytes, file 63 has 100063.
        r.generated_size = 100000 + i;
        // The server holds its answers until 64 requests are in flight, so the requests have to
        // overlap for the test to go through.
        r.hold_until_in_flight = kRequests;
        server.route("/files/" + std::to_string(i) + ".gz", r);
    }
    Runtime rt;
    HttpClient client;
    // Atomic, so the count is right whichever threads the tasks run on.
    std::atomic<int> good{0};
    auto one = [&](std::size_t i) -> Task<void> {
        auto got =
            co_await fetch(client, server.base_url() + "/files/" + std::to_string(i) + ".gz");
        if (!got.error && got.body == LoopbackServer::pattern(0, 100000 + i)) good.fetch_add(1);
    };
    auto all = [&]() -> Task<void> {
        // The first argument is the number of tasks, the second how many may run at once; equal
        // values start them without waiting for one another.
        co_await runtime::run_unordered_tasks<void>(kRequests, kRequests,
                                                    [&](std::size_t i) { return one(i); });
    };
    block_on(rt, all());
    EXPECT_EQ(good.load(), static_cast<int>(kRequests));
    EXPECT_EQ(server.max_in_flight(), kRequests);
}

TEST(HttpClient, TextIsDecodedByTheResponseCharset) {
    struct Case {
        const char* content_type;
        std::string body;
        std::string text;
    };
    // The literals are split after some hex escapes because an escape takes in all hex digits that
    // follow: \x9F and a joined 'e' would be read as one. The cases cover UTF-8 without a charset,
    // a plain and a quoted charset, and bad bytes, where FF and the cut E2 82 become one U+FFFD
    // each. An unknown charset falls back to UTF-8. In the last, the byte order mark outweighs the
    // header and is left out of the text.
    const std::vector<Case> cases = {
        {"application/json",
         "{\"title\":\"Gr\xC3\xBC\xC3\x9F"
         "e\"}",
         "{\"title\":\"Grüße\"}"},
        {"text/plain; charset=ISO-8859-1", "\xE9t\xE9", "été"},
        {"text/plain; charset=\"windows-1252\"", "\x80 \x93x\x94", "€ “x”"},
        {"text/plain",
         "a\xFF"
         "b\xE2\x82",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"text/plain; charset=klingon", "ok \xC3\xA9", "ok é"},
        {"text/plain; charset=iso-8859-1", "\xEF\xBB\xBF\xC3\xA9", "é"},  // the BOM decides
    };
    LoopbackServer server;
    Runtime rt;
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        // The path is set anew for each case, so one server and one client serve them all.
        server.route("/t", body_route(c.body, c.content_type));
        auto task = [&]() -> Task<std::string> {
            auto response = co_await client.get(server.base_url() + "/t");
            if (!response) co_return "request failed";
            auto text = co_await response->text();
            co_return text ? *text : "body failed";
        };
        EXPECT_EQ(block_on(rt, task()), c.text);
    }
}

TEST(HttpClient, StallLimitEndsASilentServer) {
    LoopbackServer server;
    Route silent = body_route("late");
    // The answer would come after 2.5 s, well past the 1 s limit set below. Without a working
    // limit the fetch would succeed with "late".
    silent.delay_before_headers = 2500ms;
    server.route("/slow", silent);
    Runtime rt;
    HttpClientOptions options;
    options.stall_timeout = 1s;
    HttpClient client(options);
    auto got = block_on(rt, fetch(client, server.base_url() + "/slow"));
    ASSERT_TRUE(got.error);
    // No header had arrived when the limit struck, so this counts as a failed request and not as a
    // broken body.
    EXPECT_EQ(got.error->kind, Kind::Request);
}

TEST(HttpClient, ADeadTransferEndsAtItsLimitsWhichAreOnByDefault) {
    // Checked on untouched options, so that a caller who sets nothing still has both limits.
    const HttpClientOptions defaults;
    EXPECT_EQ(defaults.connect_timeout, std::optional<std::chrono::milliseconds>(30s));
    EXPECT_EQ(defaults.stall_timeout, std::optional<std::chrono::seconds>(60s));

    // The default of 60 s would make the two silent servers below take minutes, so this client
    // gives up after 1 s.
    HttpClientOptions quick;
    quick.stall_timeout = 1s;
    Runtime rt;
    HttpClient client(quick);
    // Accepted and never answered: no response, a request error.
    RawServer mute("", RawServer::After::Hold);
    auto silent = block_on(rt, fetch(client, mute.url("/m.json")));
    ASSERT_TRUE(silent.error);
    EXPECT_EQ(silent.error->kind, Kind::Request);
    EXPECT_EQ(silent.error->text(), "error sending request for url (" + mute.url("/m.json") + ")");
    // Headers and a little of the body, then nothing: a body error after the bytes that came.
    RawServer stops("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", RawServer::After::Hold);
    auto cut = block_on(rt, fetch(client, stops.url("/f.gz")));
    EXPECT_EQ(cut.status, 200);
    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->kind, Kind::Body);

    // Bytes that keep coming, however slowly, are no stall.
    LoopbackServer server;
    Route trickle = body_route("abcd");
    trickle.chunk_size = 1;
    // Four pieces of one byte have three gaps, about 2.1 s together, which is more than the 2 s
    // limit while no single gap comes near it. A limit on the whole transfer would fail here.
    trickle.delay_between_chunks = 700ms;
    server.route("/slow", trickle);
    HttpClientOptions patient;
    patient.stall_timeout = 2s;
    HttpClient slow_client(patient);
    auto slow = block_on(rt, fetch(slow_client, server.base_url() + "/slow"));
    EXPECT_FALSE(slow.error) << slow.error->text();
    EXPECT_EQ(slow.body, "abcd");
}

TEST(HttpClient, AReplyThatIsNotHttpIsARequestError) {
    Runtime rt;
    HttpClient client;
    // The second reply would be a valid body under HTTP/0.9, which has neither status line nor
    // headers; the client must not accept it as such.
    for (const char* reply : {"garbage\r\n\r\n", "<html>an HTTP/0.9 body</html>", "\x01\x02\x03"}) {
        SCOPED_TRACE(reply);
        // A raw server is given its reply when it is made, so each case has its own.
        RawServer server(reply);
        auto got = block_on(rt, fetch(client, server.url("/zellwyn/manifest.json")));
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->kind, Kind::Request);
        EXPECT_EQ(got.error->text(),
                  "error sending request for url (" + server.url("/zellwyn/manifest.json") + ")");
    }
}

TEST(HttpClient, ABodyAboveTheReadersLimitIsRefused) {
    LoopbackServer server;
    Route sized;
    sized.generated_size = 300000;
    server.route("/sized", sized);
    // Same size without an announced length: here the limit can only be noticed while the bytes
    // come in, whereas /sized states its length up front.
    Route chunked = sized;
    chunked.chunked = true;
    server.route("/chunked", chunked);
    Runtime rt;
    HttpClient client;
    // The path is taken by value, as the coroutine frame then owns the string for as long as the
    // task runs.
    auto read = [&](std::string path, std::uint64_t limit) -> Task<HttpResult<std::string>> {
        auto response = co_await client.get(server.base_url() + path);
        if (!response) co_return Err<HttpError>{response.error()};
        co_return co_await response->read_all(limit);
    };
    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        // The limit is inclusive: 300000 bytes pass under 300000 and are refused under 299999.
        auto whole = block_on(rt, read(path, 300000));
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->size(), 300000u);
        auto refused = block_on(rt, read(path, 299999));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::Body);
        EXPECT_EQ(
            refused.error().text(),
            "request or response body error: larger than the limit of 299999 bytes for url (" +
                server.base_url() + path + ")");
    }
    // 1 << 18 is 262144, and the message gives it as plain bytes, not as a rounded unit.
    auto mib = block_on(rt, read("/sized", 1 << 18));
    ASSERT_FALSE(mib);
    EXPECT_EQ(mib.error().text(),
              "request or response body error: larger than the limit of 262144 bytes for url (" +
                  server.base_url() + "/sized)");
}

TEST(HttpClient, ATimedOutRequestIsAbortedAndTheClientGoesOn) {
    LoopbackServer server;
    Route slow = body_route("late");
    slow.delay_before_headers = 600ms;
    server.route("/slow", slow);
    Route trickle;
    trickle.generated_size = 1024 * 1024;
    // 1024 pieces with 5 ms between them take about 5 s, so the 50 ms limit below falls in the
    // middle of the body.
    trickle.chunk_size = 1024;
    trickle.delay_between_chunks = 5ms;
    server.route("/trickle", trickle);
    server.route("/fast", body_route("fast"));
    Runtime rt;
    HttpClient client;
    auto task = [&]() -> Task<void> {
        // An empty result means that the time ran out, as opposed to an error of the request. Here
        // it runs out before the headers, further down while the body is being read.
        auto headers =
            co_await runtime::with_timeout(client.get(server.base_url() + "/slow"), 50ms);
        EXPECT_FALSE(headers.has_value());
        auto response = co_await client.get(server.base_url() + "/trickle");
        CO_ASSERT_TRUE(response);
        auto body = co_await runtime::with_timeout(response->read_all(), 50ms);
        EXPECT_FALSE(body.has_value());
        // Runs after both aborts on the same client, so a transfer left stuck by either would show
        // here.
        auto fast = co_await fetch(client, server.base_url() + "/fast");
        EXPECT_EQ(fast.body, "fast");
    };
    block_on(rt, task());
}

TEST(HttpClient, DecodeErrorNamesTheUrl) {
    LoopbackServer server;
    server.route("/m.json", body_route("not json"));
    Runtime rt;
    HttpClient client;
    auto task = [&]() -> Task<std::string> {
        auto response = co_await client.get(server.base_url() + "/m.json");
        if (!response) co_return "";
        // The response does not parse anything: the caller passes in the parser's message. text()
        // leaves that message out and names only the URL.
        co_return response->decode_error("expected value at line 1 column 1").text();
    };
    EXPECT_EQ(block_on(rt, task()),
              "error decoding response body for url (" + server.base_url() + "/m.json)");
}

// ---- connections and TLS sessions ----

HttpClientOptions pool_options(const std::string& ca_file, std::size_t threads,
                               std::size_t connections) {
    // A test over plain HTTP passes an empty ca_file.
    HttpClientOptions options = with_ca(ca_file);
    options.network_threads = threads;
    options.max_connections = connections;
    return options;
}

// The connections the server saw, by their first request: for each, whether its TLS
// handshake resumed a session.
std::vector<bool> connections_resumed(const LoopbackServer& server) {
    // Ports are noted in the order of the server's log, so entry 0 belongs to the connection of
    // the first logged request. A connection that carried no request is not counted.
    std::vector<int> seen;
    std::vector<bool> resumed;
    for (const auto& r : server.requests()) {
        // A known port means that the request reused an open connection, whose handshake has
        // already been recorded.
        if (std::find(seen.begin(), seen.end(), r.remote_port) != seen.end()) continue;
        seen.push_back(r.remote_port);
        resumed.push_back(r.tls_resumed);
    }
    return resumed;
}

// Fetches /files/0.gz ... /files/<count - 1>.gz with at most `at_once` in flight; answers
// how many came whole.
int fetch_files(const HttpClient& client, const LoopbackServer& server, std::size_t count,
                std::size_t at_once, std::uint64_t (*size_of)(std::size_t)) {
    // The runtime is local to the call, while the client and its connections belong to the caller
    // and last beyond it.
    Runtime rt;
    std::atomic<int> good{0};
    auto one = [&](std::size_t i) -> Task<void> {
        auto got =
            co_await fetch(client, server.base_url() + "/files/" + std::to_string(i) + ".gz");
        // Whole means equal byte for byte to the server's pattern, so size_of has to give the same
        // sizes as the routes were set up with.
        if (!got.error && got.body == LoopbackServer::pattern(0, size_of(i))) good.fetch_add(1);
    };
    auto all = [&]() -> Task<void> {
        co_await runtime::run_unordered_tasks<void>(count, at_once,
                                                    [&](std::size_t i) { return one(i); });
    };
    block_on(rt, all());
    return good.load();
}

// Spreads the sizes over 1000 to 200999: index 0 gives 1000, 1 gives 8919, and 26 wraps round to
// 6894. As 7919 shares no factor with 200000, the 120 files of the test differ in size, and a
// mixed-up body is noticed.
std::uint64_t mixed_size(std::size_t i) {
    return 1000 + (i * 7919) % 200000;
}

TEST(HttpClientPool, TransfersShareAsManyConnectionsAsRunAtOnceAndOneTlsSession) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    constexpr std::size_t kFiles = 120;
    for (std::size_t i = 0; i < kFiles; ++i) {
        Route r;
        r.generated_size = mixed_size(i);
        server.route("/files/" + std::to_string(i) + ".gz", r);
    }
    // Keeps the server from closing idle connections during the run; the client would have to open
    // new ones, and the count below would go up.
    server.keep_idle_connections_for(60s);
    const HttpClient client(pool_options(server.ca_file(), 4, 8));
    // Eight run at once and eight connections are allowed, so no request has to wait for a
    // connection and none needs a ninth.
    EXPECT_EQ(fetch_files(client, server, kFiles, 8, mixed_size), static_cast<int>(kFiles));
    const std::vector<bool> resumed = connections_resumed(server);
    // Each file was asked for once; a silent repeat would raise the count.
    EXPECT_EQ(server.request_count(), kFiles);
    ASSERT_GE(resumed.size(), 1u);
    EXPECT_LE(resumed.size(), 8u);
    // The first connection makes a full handshake; the later ones offer its session. This
    // server turns down a ticket now and then when several handshakes offer it at the same
    // moment (nginx takes them all: bench/link counts them), so one taken is the rule here.
    EXPECT_FALSE(resumed[0]);
    EXPECT_GE(std::count(resumed.begin(), resumed.end(), true), 1);
}

TEST(HttpClientPool, RequestsBeyondItsConnectionsWaitForOneToComeFree) {
    LoopbackServer server;
    constexpr std::size_t kFiles = 24;
    for (std::size_t i = 0; i < kFiles; ++i) {
        Route r;
        r.generated_size = 64 * 1024;
        r.chunk_size = 8 * 1024;
        // Eight pieces of 8 KiB have seven gaps, at least 14 ms in all, which keeps the transfers
        // open long enough to overlap.
        r.delay_between_chunks = 2ms;
        server.route("/files/" + std::to_string(i) + ".gz", r);
    }
    server.keep_idle_connections_for(60s);
    const HttpClient client(pool_options("", 4, 6));
    // All 24 are started together against six connections, so up to 18 have to wait inside the
    // client and still come whole.
    EXPECT_EQ(fetch_files(client, server, kFiles, kFiles,
                          [](std::size_t) -> std::uint64_t { return 64 * 1024; }),
              static_cast<int>(kFiles));
    // Checked in two ways, by the requests open at one moment and by the connections used over the
    // whole run, since closing and reopening would pass the first alone.
    EXPECT_LE(server.max_in_flight(), 6u);
    EXPECT_LE(connections_resumed(server).size(), 6u);
}

TEST(HttpClient, ANewConnectionResumesTheTlsSessionOfAnEarlierOne) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    Route closing = body_route("once");
    // Ends the connection after each answer, so the next fetch needs a new handshake and cannot
    // simply reuse the open connection.
    closing.headers = {{"Connection", "close"}};
    server.route("/m.json", closing);
    Runtime rt;
    HttpClient client(with_ca(server.ca_file()));
    // One after another, so that the first connection's session is there before the second
    // handshake begins.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(block_on(rt, fetch(client, server.base_url() + "/m.json")).body, "once");
    // The exact pattern can be expected here, unlike in the pool test above, because no two
    // handshakes run at the same time.
    EXPECT_EQ(connections_resumed(server), (std::vector<bool>{false, true, true}));
}

TEST(HttpClientPool, ARequestHeldForTheFirstTlsSessionCanBeDroppedUnsent) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    Route slow = body_route("late");
    // Keeps the first request unanswered for far longer than the 50 ms the second one waits.
    slow.delay_before_headers = 2s;
    server.route("/slow", slow);
    server.route("/fast", body_route("fast"));
    server.keep_idle_connections_for(60s);
    Runtime rt;
    const HttpClient client(pool_options(server.ca_file(), 2, 4));
    auto first = [&]() -> Task<void> {
        EXPECT_EQ((co_await fetch(client, server.base_url() + "/slow")).body, "late");
    };
    // The wait for the first request is bounded at 20000 rounds of 1 ms, so a request that never
    // arrives makes the test fail and not hang.
    auto second = [&]() -> Task<void> {
        // Once the first request is at the server, this one waits for its session, so it
        // is dropped before it is sent.
        for (int i = 0; i < 20000 && server.request_count() == 0; ++i)
            co_await runtime::sleep_for(1ms);
        // The empty result shows that the request was still held when its time ran out.
        auto dropped =
            co_await runtime::with_timeout(client.get(server.base_url() + "/fast"), 50ms);
        EXPECT_FALSE(dropped.has_value());
        EXPECT_EQ((co_await fetch(client, server.base_url() + "/fast")).body, "fast");
    };
    auto both = [&]() -> Task<void> {
        // Both run at once; with a limit of 1 the second would start only after the first was
        // over, with nothing left to wait for.
        co_await runtime::run_unordered_tasks<void>(
            2, 2, [&](std::size_t i) { return i == 0 ? first() : second(); });
    };
    block_on(rt, both());
    std::size_t fast_sent = 0;
    for (const auto& r : server.requests())
        fast_sent += r.path == "/fast" ? 1 : 0;
    // The dropped request and the later one share a path, so a count of 2 would mean that the
    // dropped one went out after all.
    EXPECT_EQ(fast_sent, 1u);
    // Two requests on two connections: /fast did not wait to take over the one that /slow was
    // using.
    EXPECT_EQ(connections_resumed(server).size(), 2u);
}

}  // namespace
}  // namespace zellwyn_launcher::services::cdn

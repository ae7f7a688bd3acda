// WebKitWebDriver drives the real launcher program under Xvfb: it opens a session on the
// test build (--automation), clicks through the page and takes a screenshot.

#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "fixtures/deadline.h"
#include "json/json.h"
#include "shell/xvfb.h"

namespace zellwyn_launcher {
namespace {

using namespace std::chrono_literals;

// Asks the system for an unused loopback port: binding to port 0 makes the kernel pick one, and
// getsockname reads back which. The socket is closed again so that the driver can listen there.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Runs a WebKitWebDriver process for as long as the object lives and speaks the WebDriver protocol
// to it over HTTP.
class Driver {
  public:
    explicit Driver(int port) : port_(port), http_("127.0.0.1", port) {
        // Opening a session starts the launcher and is answered only after that, so the wait for
        // an answer is generous.
        http_.set_read_timeout(60, 0);
        pid_ = ::fork();
        // In the child, exec replaces the test program. If that fails, _exit leaves without
        // running the parent's exit handlers or flushing its copied output buffers.
        if (pid_ == 0) {
            std::string arg = "--port=" + std::to_string(port);
            ::execlp("WebKitWebDriver", "WebKitWebDriver", arg.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Driver() {
        // If fork failed, the id is -1, and kill with -1 would signal every process this user may
        // signal. The wait after it reaps the child and makes sure it has ended.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The process needs a moment before it listens, and until then requests simply fail. Asking
    // every 50 ms for at most 10 s gets past that.
    bool wait_ready() {
        for (test_fixtures::Deadline deadline(10s); !deadline.passed();) {
            if (auto r = http_.Get("/status"); r && r->status == 200) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The "value" of the answer, or nullopt with the failure in `error`.
    std::optional<json::Value> call(const std::string& method, const std::string& path,
                                    const std::string& body = "{}") {
        // Only POST sends the body; GET and DELETE ignore it.
        httplib::Result r = method == "GET"      ? http_.Get(path)
                            : method == "DELETE" ? http_.Delete(path)
                                                 : http_.Post(path, body, "application/json");
        if (!r) {
            error = "no answer";
            return std::nullopt;
        }
        auto v = json::parse_value(r->body);
        // Failures carry a "value" too, so the shape is checked first and the status afterwards. A
        // null value still counts as success: that is the normal answer to a click or a page load.
        if (!v || !v->is_object() || !v->find("value")) {
            error = r->body;
            return std::nullopt;
        }
        if (r->status != 200) {
            error = r->body.substr(0, 300);
            return std::nullopt;
        }
        return *v->find("value");
    }

    std::string error;

  private:
    int port_;
    httplib::Client http_;
    pid_t pid_ = -1;
};

// Runs JavaScript in the page and returns its result as compact JSON, so a string comes back with
// its quotes. A failure comes back as text starting with "error: ", which then shows up in the
// failed comparison.
std::string script(Driver& d, const std::string& session, const std::string& body) {
    // The writer escapes the script, so it may contain quotes.
    json::Writer w;
    w.begin_object();
    w.key("script");
    w.string(body);
    w.key("args");
    w.begin_array();
    w.end_array();
    w.end_object();
    auto v = d.call("POST", "/session/" + session + "/execute/sync", w.take());
    return v ? json::to_compact(*v) : "error: " + d.error;
}

// The decoder writes three bytes for every four characters and counts padding as zero bytes, so
// the padding has to be cut off here. "QQ==" gives n = 3 and pad = 2, which leaves the single byte
// "A". Input that cannot be decoded gives an empty string.
std::string base64_decode(const std::string& in) {
    std::string out(in.size() * 3 / 4 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    if (n < 0) return {};
    std::size_t pad = in.size() >= 2 ? (in[in.size() - 1] == '=') + (in[in.size() - 2] == '=') : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

TEST(WebDriver, ClicksThroughThePageAndTakesAScreenshot) {
    // Must come before the driver: it sets DISPLAY, which the driver and the launcher inherit.
    // Being declared first, it is also destroyed last, so the display outlives both.
    test_support::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    // A home of its own keeps the run away from the user's real settings, and the process id keeps
    // parallel runs apart. The variables have to be set before the driver is forked.
    auto home =
        std::filesystem::temp_directory_path() / ("zl-webdriver-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

    Driver driver(free_port());
    ASSERT_TRUE(driver.wait_ready());

    // The driver starts the program named here as its browser; the launcher needs the extra
    // argument to accept being driven.
    std::string caps =
        std::string(R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":")") +
        ZL_LAUNCHER_BINARY + R"(","args":["--automation"]}}}})";
    auto created = driver.call("POST", "/session", caps);
    ASSERT_TRUE(created) << driver.error;
    std::string session = created->find("sessionId")->as_string();
    const std::string s = "/session/" + session;

    ASSERT_TRUE(driver.call("POST", s + "/url", R"({"url":"zellwyn://localhost/"})"))
        << driver.error;
    EXPECT_EQ(script(driver, session, "return [location.origin, document.readyState];"),
              R"(["zellwyn://localhost","complete"])");
    EXPECT_EQ(script(driver, session, "return document.title;"), "\"Zellwyn Launcher\"");
    auto rect = driver.call("GET", s + "/window/rect");
    ASSERT_TRUE(rect) << driver.error;
    // The screenshot below must have this same size.
    EXPECT_EQ(rect->find("width")->as_number().u, 1200u);
    EXPECT_EQ(rect->find("height")->as_number().u, 800u);

    // Click what the page offers, except what would end the program. The page may still be
    // drawing, or its first dialog moving in over the rest, when it is first listed: list
    // and click again until something takes a click.
    int clicked = 0;
    std::string refused;
    for (test_fixtures::Deadline deadline(10s); clicked == 0 && !deadline.passed();) {
        auto elements = driver.call(
            "POST", s + "/elements",
            R"({"using":"css selector","value":"button, a[href], input[type=checkbox]"})");
        ASSERT_TRUE(elements) << driver.error;
        for (const auto& e : elements->as_array()) {
            // A handful of clicks is enough; the limit keeps a page with many controls from
            // stretching the test.
            if (clicked >= 8) break;
            // An element reference is an object with a single member whose key is a fixed protocol
            // name, so the id is taken from the first member without spelling out the key.
            const std::string id = e.as_object().begin()->second.as_string();
            auto text = driver.call("GET", s + "/element/" + id + "/text");
            std::string label = text && text->is_string() ? text->as_string() : "";
            // The page may be in English or German, so the labels to skip are searched in both, in
            // lower case.
            std::string lower = label;
            for (auto& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find("exit") != std::string::npos ||
                lower.find("beenden") != std::string::npos ||
                lower.find("decline") != std::string::npos ||
                lower.find("ablehnen") != std::string::npos) {
                continue;
            }
            // A click can fail when something covers the element or an earlier click has removed
            // it. That is no error by itself; the last reason is kept for the message in case none
            // succeeds.
            if (driver.call("POST", s + "/element/" + id + "/click")) {
                ++clicked;
            } else {
                refused = driver.error;
            }
        }
        if (clicked == 0) std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(clicked, 1) << "nothing on the page took a click: " << refused;
    // Gives a navigation set off by the last click time to happen before the address is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(script(driver, session, "return location.origin;"), "\"zellwyn://localhost\"")
        << "clicks keep the window on our page";
    EXPECT_EQ(script(driver, session, "return typeof window.__ZELLWYN_INTERNALS__;"), "\"object\"");

    auto shot = driver.call("GET", s + "/screenshot");
    ASSERT_TRUE(shot && shot->is_string()) << driver.error;
    std::string png = base64_decode(shot->as_string());
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                        png.size(), nullptr));
    // Closing tells the loader that the data is complete, and fails if the PNG broke off early.
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    // The image still belongs to the loader, so it is not released separately and the loader must
    // stay until the last use of it.
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    EXPECT_EQ(w, 1200);
    EXPECT_EQ(h, 800);
    // Rows may be padded, so a pixel is found through the stride and not through width times
    // channels.
    int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    const guchar* px = gdk_pixbuf_read_pixels(image);
    std::set<std::uint32_t> colours;
    // Every fourth pixel in both directions gives 300 by 200 samples, plenty to tell a drawn page
    // from a blank one.
    for (int y = 0; y < h; y += 4) {
        for (int x = 0; x < w; x += 4) {
            const guchar* p = px + y * stride + x * channels;
            // Red, green and blue are packed into one number; a possible alpha channel is left
            // out.
            colours.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
        }
    }
    EXPECT_GT(colours.size(), 16u) << "the screenshot is blank";
    if (const char* keep = std::getenv("ZL_KEEP_SCREENSHOT")) {
        gdk_pixbuf_save(image, keep, "png", nullptr, nullptr);
    }
    g_object_unref(loader);

    // Ending the session comes before the directories are removed, since the launcher keeps its
    // files there.
    EXPECT_TRUE(driver.call("DELETE", s)) << driver.error;
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace zellwyn_launcher

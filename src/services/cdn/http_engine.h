#pragma once
// The transfer engine behind HttpClient: one libcurl multi handle driven by a thread of its
// own, the state of each transfer shared between that thread and the response's reader, and
// the wait a reader uses for headers or body bytes. Internal to the network services.
//
// Thread rules: Engine's start/resume/abort may be called from any thread; everything else
// of the engine runs on its thread. A Transfer's fields above its mutex belong to the engine
// thread once started; the ones below it are shared and guarded by the mutex.
// Errors: a finished transfer carries its HttpError in `failure` (see http_client.h for the
// kinds); async_wait throws asio::system_error(operation_aborted) when its wait is cancelled.

#include <curl/curl.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/blocking.h"  // detail::OnceHandler, detail::complete_on
#include "services/cdn/http_client.h"

namespace zellwyn_launcher::services::cdn::detail {

enum class WaitFor { Headers, Data };

// One request. The fields above the mutex belong to the engine thread alone once the
// transfer is started; the ones below it are shared with the reader and guarded by it.
struct Transfer {
    std::string request_url;
    std::optional<std::string> form_body;

    CURL* easy = nullptr;
    curl_slist* extra_headers = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    int block_status = 0;
    std::vector<std::pair<std::string, std::string>> block_headers;
    bool redirect_seen = false;
    std::size_t max_buffered = 0;
    // When the last bytes (of headers or body) came, or the reader made room after a pause:
    // the stall limit counts from here.
    std::chrono::steady_clock::time_point last_progress{};

    std::mutex mutex;
    bool headers_ready = false;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string effective_url;
    std::string buffer;
    std::size_t high_water = 0;
    bool paused = false;     // the engine paused the transfer for want of room
    bool finished = false;   // ended: result below, or aborted
    bool aborted = false;    // dropped or cancelled by the reader's side
    bool cancelled = false;  // a reader's wait was cancelled
    CURLcode result = CURLE_OK;
    std::optional<HttpError> failure;
    std::function<void()> waiter;

    // Wakes the waiting reader, if any. Call without holding the mutex.
    void wake(std::unique_lock<std::mutex>& lock) {
        std::function<void()> w = std::move(waiter);
        waiter = nullptr;
        lock.unlock();
        if (w) w();
    }

    bool satisfied(WaitFor what) const {
        if (finished) return true;
        return what == WaitFor::Headers ? headers_ready : !buffer.empty();
    }
};

class Engine {
  public:
    explicit Engine(HttpClientOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const HttpClientOptions& options() const { return options_; }

    void start(std::shared_ptr<Transfer> t) { push({Command::Start, std::move(t)}); }
    void resume(std::shared_ptr<Transfer> t) { push({Command::Resume, std::move(t)}); }
    void abort(std::shared_ptr<Transfer> t) { push({Command::Abort, std::move(t)}); }

  private:
    struct Command {
        enum Kind { Start, Resume, Abort } kind;
        std::shared_ptr<Transfer> transfer;
    };

    void push(Command c);
    void run();
    void begin(const std::shared_ptr<Transfer>& t);
    void finish(CURL* easy, CURLcode code);
    // Ends a transfer with an error of its own (the engine's, not libcurl's).
    void give_up(const std::shared_ptr<Transfer>& t, std::string detail);
    void end(const std::shared_ptr<Transfer>& t, std::unique_lock<std::mutex>& lock);
    void check_stalls();
    void drop(const std::shared_ptr<Transfer>& t);

    HttpClientOptions options_;
    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<Command> commands_;
    bool stop_ = false;
    std::map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
    std::thread thread_;
};

const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view name);
// Content-Length as a number; none with chunked transfer or a malformed value.
std::optional<std::uint64_t> parse_content_length(
    const std::vector<std::pair<std::string, std::string>>& headers);
HttpError make_error(HttpError::Kind kind, std::string url, std::string detail);
// An absolute http or https URL with a host, else the Builder error.
std::optional<HttpError> check_url(const std::string& url);
// True for a URL whose scheme is http or https.
bool is_web_url(const std::string& url);

// Waits until the transfer has what `what` asks for (or has ended). Cancellation aborts
// the transfer. A plain function, not a coroutine: g++ 12 mishandles capturing lambdas
// built inside a co_await expression.
template <class Token>
auto async_wait(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> t, WaitFor what,
                Token&& token) {
    auto initiation = [engine = std::move(engine), t = std::move(t), what](auto handler) {
        using H = decltype(handler);
        auto once = std::make_shared<runtime::detail::OnceHandler<H>>();
        runtime::Executor executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        once->handler.emplace(std::move(handler));
        std::function<void()> fire = [once, executor] {
            if (auto h = once->take()) runtime::detail::complete_on(executor, std::move(*h));
        };
        if (slot.is_connected()) {
            slot.assign([once, executor, engine, t](asio::cancellation_type) {
                if (auto h = once->take()) {
                    {
                        std::lock_guard<std::mutex> lock(t->mutex);
                        t->cancelled = true;
                        t->aborted = true;
                        t->waiter = nullptr;
                    }
                    engine->abort(t);
                    runtime::detail::complete_on(executor, std::move(*h));
                }
            });
        }
        std::unique_lock<std::mutex> lock(t->mutex);
        if (t->satisfied(what)) {
            lock.unlock();
            fire();
            return;
        }
        t->waiter = std::move(fire);
    };
    return asio::async_initiate<Token, void()>(std::move(initiation), token);
}

}  // namespace zellwyn_launcher::services::cdn::detail

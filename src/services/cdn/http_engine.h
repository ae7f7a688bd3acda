#pragma once
// The transfer engines behind HttpClient: the pool of one client (its engines, the TLS
// session cache they share, the connection slots of each, the requests waiting for the first
// session to a server), one libcurl multi handle per engine driven by a thread of its own,
// the state of each transfer shared between that thread and the response's reader, and the
// wait a reader uses for headers or body bytes. Internal to the network services.
//
// Thread rules: Pool's start/resume/abort may be called from any thread; everything else
// of an engine runs on its thread. A Transfer's fields above its mutex belong to the engine
// thread once started; the ones below it are shared and guarded by the mutex. The pool's
// own state is guarded by its mutex, never held while a transfer's mutex is taken.
// Errors: a finished transfer carries its HttpError in `failure` (see http_client.h for the
// kinds); async_wait throws asio::system_error(operation_aborted) when its wait is cancelled.

#include <curl/curl.h>

#include <array>
#include <asio.hpp>
#include <atomic>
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

#include "runtime/completion.h"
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
    // Called once, when the response headers are known or the transfer has ended, whichever
    // comes first: a request held for this one's TLS session may go then.
    std::function<void()> on_first_headers;
    bool settled = false;  // its engine slot is handed back

    // The engine it runs on, chosen by the pool before the start.
    std::atomic<std::size_t> engine_index{0};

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

class Pool;

class Engine {
  public:
    // `share` (the pool's TLS session cache) and `pool` outlive the engine; with a cap, no
    // more connections than that are open at once (libcurl queues the transfers beyond it).
    Engine(const HttpClientOptions& options, CURLSH* share, Pool& pool,
           std::optional<std::size_t> connection_cap);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void start(std::shared_ptr<Transfer> t) { push({Command::Start, std::move(t)}); }
    void resume(std::shared_ptr<Transfer> t) { push({Command::Resume, std::move(t)}); }
    void abort(std::shared_ptr<Transfer> t) { push({Command::Abort, std::move(t)}); }
    // Ends the thread (its transfers dropped); the engine takes commands still, unserved.
    void stop();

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
    // Hands the transfer's slot back to the pool, once.
    void settle(Transfer& t);

    const HttpClientOptions& options_;
    CURLSH* share_;
    Pool& pool_;
    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<Command> commands_;
    bool stop_ = false;
    std::map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
    std::thread thread_;
};

class Pool {
  public:
    explicit Pool(HttpClientOptions options);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    const HttpClientOptions& options() const { return options_; }

    void start(std::shared_ptr<Transfer> t);
    void resume(std::shared_ptr<Transfer> t);
    void abort(std::shared_ptr<Transfer> t);

    // Engine thread: the transfer on engine `engine` is over.
    void ended(std::size_t engine);

  private:
    struct Origin {
        bool ready = false;  // a TLS session to it is known (or its first request failed)
        std::vector<std::shared_ptr<Transfer>> held;
    };

    // Chooses an engine and takes one of its slots (mutex_ held).
    std::size_t take_slot();
    // Engine thread: the first request to `origin` has its headers, or has ended.
    void primed(const std::string& origin);
    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user);
    static void unlock_share(CURL*, curl_lock_data data, void* user);

    HttpClientOptions options_;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
    std::mutex mutex_;
    std::vector<std::size_t> slots_;         // connections each engine may hold; empty: no limit
    std::vector<std::size_t> busy_;          // transfers on each engine
    std::vector<std::size_t> peak_;          // the most at once on each: its connections, roughly
    std::map<std::string, Origin> origins_;  // with a connection limit, https only
    std::vector<std::unique_ptr<Engine>> engines_;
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
auto async_wait(std::shared_ptr<Pool> engine, std::shared_ptr<Transfer> t, WaitFor what,
                Token&& token) {
    auto initiation = [engine = std::move(engine), t = std::move(t), what](auto handler) {
        using H = decltype(handler);
        auto once = std::make_shared<runtime::OnceHandler<H>>();
        runtime::Executor executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        once->handler.emplace(std::move(handler));
        std::function<void()> fire = [once, executor] {
            if (auto h = once->take()) runtime::complete_on(executor, std::move(*h));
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
                    runtime::complete_on(executor, std::move(*h));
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

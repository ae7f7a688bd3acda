/*
 * Runs HTTP requests on libcurl from one or more engine threads and hands headers and body bytes
 * to a reader through a shared Transfer. Pool picks an engine and queues a command; the engine's
 * run loop makes the libcurl handle, and on_header and on_write then fill the Transfer and wake
 * the reader. A full buffer pauses the transfer until a Resume command comes. With a connection
 * limit, later https requests to a new server wait until the first has its headers or has ended.
 * Finished, failed and aborted transfers that had a handle pass through drop, which frees it and
 * gives the engine slot back.
 */
#include "services/cdn/http_engine.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <tuple>

namespace zellwyn_launcher::services::cdn::detail {

namespace {

// Shared by every Pool in the process, so curl_global_init runs once however many pools are made.
std::once_flag curl_init_once;

// The sizes are compared first, so strncasecmp stays inside both views, which need not end in a
// null.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Line ends are stripped at the back only. A bare "\r\n" becomes empty, which is how on_header
// recognises the end of a header block.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Codes libcurl follows when a Location is present; the body of such a response is skipped.
bool is_followed_redirect(int status) {
    // 304 is not in the list, so it is published as the answer even if it carries a Location.
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
           status == 308;
}

// The pointer belongs to the handle and dies with it, so the address is returned as a copy. Call
// this before curl_easy_cleanup.
std::string effective_url_of(CURL* easy, const std::string& fallback) {
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url && *url) {
        return url;
    }
    return fallback;
}

// Makes the final header block the response's (engine thread, mutex held).
void publish_headers(Transfer& t) {
    // From here on on_header ignores further lines, so the published status and headers stay as
    // they are.
    t.headers_ready = true;
    t.status = t.block_status;
    t.headers = t.block_headers;
    t.effective_url = effective_url_of(t.easy, t.request_url);
}

// Lets the requests held for this one's TLS session go (engine thread, no mutex held).
void first_headers(Transfer& t) {
    // The callback is taken out before it is called, so on_header, on_write and settle may each
    // come here and it still runs once. It locks the pool's mutex, hence no transfer mutex may be
    // held.
    if (auto f = std::exchange(t.on_first_headers, nullptr)) f();
}

// Gets one header line per call. Any return value other than len would make libcurl fail the
// transfer, so lines that are skipped or not understood return len too.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    t->last_progress = std::chrono::steady_clock::now();
    std::string_view line(data, len);
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->headers_ready) return len;  // trailers of a chunked body
    }
    // A status line opens a new block. Clearing the old one keeps the headers of a redirect or a
    // 1xx reply out of the final response.
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        t->block_headers.clear();
        t->block_status = 0;
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int code = 0;
            // Reads at most three digits after the first space: in "HTTP/1.1 206 Partial Content"
            // the space is at 8, so positions 9 to 11 give 206. With no digit there the status
            // stays 0.
            for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
                char c = line[i];
                if (c < '0' || c > '9') break;
                code = code * 10 + (c - '0');
            }
            t->block_status = code;
        }
        return len;
    }
    std::string_view content = trim(line);
    if (content.empty()) {
        // End of a header block: interim and followed responses are not the answer.
        if (t->block_status >= 100 && t->block_status <= 199) return len;
        // Without a Location there is nothing to follow, so such a response is published as the
        // answer. The flag set here later lets finish tell a bad redirect target from a bad reply.
        if (is_followed_redirect(t->block_status) && find_header(t->block_headers, "Location")) {
            t->redirect_seen = true;
            return len;
        }
        // wake releases the lock before it calls the waiter, so first_headers then runs with no
        // mutex held, as it must.
        std::unique_lock<std::mutex> lock(t->mutex);
        publish_headers(*t);
        t->wake(lock);
        first_headers(*t);
        return len;
    }
    // A line that starts with a blank continues the previous header: "X-A: one" followed by "
    // two" is stored as "one two".
    if ((line.front() == ' ' || line.front() == '\t') && !t->block_headers.empty()) {
        t->block_headers.back().second += ' ';
        t->block_headers.back().second += content;
        return len;
    }
    std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return len;
    t->block_headers.emplace_back(std::string(trim(content.substr(0, colon))),
                                  std::string(trim(content.substr(colon + 1))));
    return len;
}

// Takes a piece of the body on the engine thread. It returns len when the piece is stored, 0 to
// fail the transfer, or the pause code to have the piece kept by libcurl.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    t->last_progress = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(t->mutex);
    if (t->aborted) return 0;  // fails the transfer at once
    // Body bytes can then not become visible before a status and headers are.
    if (!t->headers_ready) publish_headers(*t);
    // An empty buffer takes a piece of any size; otherwise a piece larger than the limit would
    // pause the transfer again after each resume. With a limit of 65536, 60000 bytes held and
    // 16384 arriving, the sum of 76384 pauses it.
    if (!t->buffer.empty() && t->buffer.size() + len > t->max_buffered) {
        // libcurl keeps this piece and hands it over again after the resume.
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t->buffer.append(data, len);
    t->high_water = std::max(t->high_water, t->buffer.size());
    t->wake(lock);
    first_headers(*t);
    return len;
}

}  // namespace

// The first match wins when a name is repeated. The pointer leads into the given vector and holds
// only while that is unchanged.
const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view name) {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return &v;
    }
    return nullptr;
}

std::optional<std::uint64_t> parse_content_length(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    // Chunked transfer overrides any Content-Length. The search is for a substring in lower case,
    // so "gzip, Chunked" counts as well.
    if (const auto* te = find_header(headers, "Transfer-Encoding")) {
        std::string lower;
        for (char c : *te)
            lower.push_back(static_cast<char>(std::tolower(c)));
        if (lower.find("chunked") != std::string::npos) return std::nullopt;
    }
    const auto* cl = find_header(headers, "Content-Length");
    if (!cl || cl->empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : *cl) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before the multiplication, so v * 10 + 9 still fits: the largest v let through is
        // 1844674407370955160, which gives at most 18446744073709551609.
        if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

HttpError make_error(HttpError::Kind kind, std::string url, std::string detail) {
    HttpError e;
    e.kind = kind;
    e.url = std::move(url);
    e.detail = std::move(detail);
    return e;
}

namespace {

// An address as libcurl parses it, its parts read on demand.
class CurlUrl {
  public:
    // With flags 0 libcurl guesses no scheme, so "example.com/x" does not parse and check_url
    // refuses it.
    explicit CurlUrl(const std::string& url) : handle_(curl_url()) {
        if (handle_) parsed_ = curl_url_set(handle_, CURLUPART_URL, url.c_str(), 0);
    }
    ~CurlUrl() { curl_url_cleanup(handle_); }
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;

    // False when libcurl could not even make the handle.
    bool made() const { return handle_ != nullptr; }
    // CURLUE_OK when the address parsed.
    CURLUcode parsed() const { return parsed_; }
    // The part, or nothing when the address has none or did not parse.
    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
        if (!handle_ || parsed_ != CURLUE_OK) return std::nullopt;
        char* value = nullptr;
        // libcurl allocates the part for the caller, so it is freed on both paths, after being
        // copied on the good one. curl_free accepts null.
        if (curl_url_get(handle_, which, &value, flags) != CURLUE_OK || !value) {
            curl_free(value);
            return std::nullopt;
        }
        std::string out(value);
        curl_free(value);
        return out;
    }

  private:
    CURLU* handle_;
    // Stays at this value when no handle could be made, so parsed() does not report success then.
    CURLUcode parsed_ = CURLUE_OUT_OF_MEMORY;
};

bool is_web_scheme(const std::optional<std::string>& scheme) {
    return scheme && (iequals(*scheme, "http") || iequals(*scheme, "https"));
}

// "https://host:port" of an https URL; empty for any other.
std::string https_origin(const std::string& url) {
    const CurlUrl u(url);
    const auto scheme = u.part(CURLUPART_SCHEME);
    if (!scheme || !iequals(*scheme, "https")) return {};
    const auto host = u.part(CURLUPART_HOST);
    const auto port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || !port) return {};
    std::string out = "https://" + *host + ":" + *port;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Looks at the scheme alone; the host is left to check_url.
bool is_web_url(const std::string& url) {
    return is_web_scheme(CurlUrl(url).part(CURLUPART_SCHEME));
}

// An empty result means the address is accepted. The parse comes before the scheme and host checks
// because part() gives nothing for an address that did not parse.
std::optional<HttpError> check_url(const std::string& url) {
    const CurlUrl u(url);
    if (!u.made()) return make_error(HttpError::Kind::Builder, url, "out of memory");
    if (u.parsed() != CURLUE_OK) {
        return make_error(HttpError::Kind::Builder, url, curl_url_strerror(u.parsed()));
    }
    if (!is_web_scheme(u.part(CURLUPART_SCHEME))) {
        return make_error(HttpError::Kind::Builder, url, "URL scheme is not allowed");
    }
    const auto host = u.part(CURLUPART_HOST);
    if (!host || host->empty()) return make_error(HttpError::Kind::Builder, url, "URL has no host");
    return std::nullopt;
}

Pool::Pool(HttpClientOptions options) : options_(std::move(options)) {
    std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share_ = curl_share_init();
    // Engine threads use the session cache at the same time, so libcurl needs these locks. They
    // are set before any engine can attach a handle to the share.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock_share);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock_share);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    std::size_t threads = std::max<std::size_t>(1, options_.network_threads);
    if (options_.max_connections) {
        const std::size_t limit = std::max<std::size_t>(1, *options_.max_connections);
        // With no more engines than connections, each engine gets at least one slot.
        threads = std::min(threads, limit);
        // The remainder goes to the first engines: a limit of 10 over 4 threads gives 3, 3, 2 and
        // 2.
        for (std::size_t k = 0; k < threads; ++k)
            slots_.push_back(limit / threads + (k < limit % threads ? 1 : 0));
    }
    busy_.assign(threads, 0);
    peak_.assign(threads, 0);
    for (std::size_t k = 0; k < threads; ++k) {
        std::optional<std::size_t> cap;
        if (!slots_.empty()) cap = slots_[k];
        // The engine keeps a reference to options_, not a copy, so the pool's own member is
        // passed, which outlives it.
        engines_.push_back(std::make_unique<Engine>(options_, share_, *this, cap));
    }
}

Pool::~Pool() {
    // Every thread ends before any engine goes: one engine's last transfers may still hand
    // held requests to another.
    for (auto& e : engines_)
        e->stop();
    // The engines go before the share, since libcurl refuses to free a share that handles still
    // use.
    engines_.clear();
    curl_share_cleanup(share_);
}

// Each kind of shared data has a mutex of its own, picked by its number; unlock_share must pick
// the same one.
void Pool::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->share_locks_.at(static_cast<std::size_t>(data)).lock();
}

void Pool::unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->share_locks_.at(static_cast<std::size_t>(data)).unlock();
}

std::size_t Pool::take_slot() {
    // A free slot where a connection is likely idle (fewer transfers than it once had),
    // else the least busy engine with a free slot, else (all full: libcurl queues it) the
    // least busy one.
    std::size_t best = 0;
    // Tuples compare left to right and false sorts first. An engine with 2 busy, 3 slots and a
    // peak of 3 ranks (false, false, 2) and beats an unused one at (false, true, 0), because it
    // likely has a connection to reuse. On a tie the lower index stays.
    auto rank = [&](std::size_t k) {
        const bool free = slots_.empty() || busy_[k] < slots_[k];
        const bool idle = busy_[k] < peak_[k];
        return std::make_tuple(!free, !idle, busy_[k]);
    };
    for (std::size_t k = 1; k < busy_.size(); ++k) {
        if (rank(k) < rank(best)) best = k;
    }
    ++busy_[best];
    peak_[best] = std::max(peak_[best], busy_[best]);
    return best;
}

// Starts the transfer or, with a connection limit, holds it behind the first https request to the
// same origin. A held one takes no slot until primed lets it go.
void Pool::start(std::shared_ptr<Transfer> t) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!slots_.empty()) {
        if (std::string origin = https_origin(t->request_url); !origin.empty()) {
            // Only the request that creates the entry sees first as true. It goes ahead and
            // carries the callback that releases the others.
            auto [it, first] = origins_.try_emplace(origin);
            if (!it->second.ready) {
                if (!first) {
                    it->second.held.push_back(std::move(t));
                    return;
                }
                t->on_first_headers = [this, origin] { primed(origin); };
            }
        }
    }
    const std::size_t k = take_slot();
    // Stored before the engine gets the transfer, since resume, abort and settle find the engine
    // by this index.
    t->engine_index.store(k, std::memory_order_relaxed);
    lock.unlock();
    engines_[k]->start(std::move(t));
}

// Also runs when the first request failed, or the held ones would wait for good. The origin stays
// ready, so later requests to it go straight through.
void Pool::primed(const std::string& origin) {
    std::vector<std::pair<std::size_t, std::shared_ptr<Transfer>>> go;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Origin& o = origins_[origin];
        o.ready = true;
        for (auto& t : o.held) {
            // Slots are taken one by one, so each choice sees the counts left by the one before
            // and the group spreads over the engines.
            const std::size_t k = take_slot();
            t->engine_index.store(k, std::memory_order_relaxed);
            go.emplace_back(k, std::move(t));
        }
        o.held.clear();
    }
    // The engines are called only after the pool's mutex is released.
    for (auto& [k, t] : go)
        engines_[k]->start(std::move(t));
}

void Pool::resume(std::shared_ptr<Transfer> t) {
    const std::size_t k = t->engine_index.load(std::memory_order_relaxed);
    engines_[k]->resume(std::move(t));
}

void Pool::abort(std::shared_ptr<Transfer> t) {
    bool held = false;
    {
        // Under this mutex a transfer is either still held or already moved out by primed, so just
        // one of the two ways below applies.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [origin, o] : origins_) {
            auto it = std::find(o.held.begin(), o.held.end(), t);
            if (it == o.held.end()) continue;
            o.held.erase(it);
            held = true;
            break;
        }
    }
    if (!held) {
        // The Abort may reach the engine ahead of the Start that primed is about to send. begin
        // then finds the aborted flag set by async_wait.
        engines_[t->engine_index.load(std::memory_order_relaxed)]->abort(std::move(t));
        return;
    }
    // Never started: it ends here, with no engine.
    std::unique_lock<std::mutex> lock(t->mutex);
    t->finished = true;
    t->aborted = true;
    t->wake(lock);
}

void Pool::ended(std::size_t engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is unsigned, so it is not lowered past zero, where it would wrap to a huge value.
    if (engine < busy_.size() && busy_[engine] > 0) --busy_[engine];
}

Engine::Engine(const HttpClientOptions& options, CURLSH* share, Pool& pool,
               std::optional<std::size_t> connection_cap)
    : options_(options), share_(share), pool_(pool) {
    multi_ = curl_multi_init();
    if (connection_cap) {
        // libcurl reads 0 as no limit, so the cap is at least 1. It bounds both the open
        // connections and the idle ones kept for reuse.
        const auto cap = static_cast<long>(std::max<std::size_t>(1, *connection_cap));
        curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, cap);
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, cap);
    }
    // The thread starts last because run uses multi_ at once.
    thread_ = std::thread([this] { run(); });
}

Engine::~Engine() {
    stop();
    curl_multi_cleanup(multi_);
}

// The flag is set before the wakeup, so the loop finds it when the poll returns. The joinable test
// lets the destructor call this again after the pool has. It must run on another thread, as a
// thread cannot join itself.
void Engine::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
}

// The command is queued before the wakeup. A wakeup sent while the engine is not polling makes its
// next poll return at once, so the command does not wait out the second.
void Engine::push(Command c) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(std::move(c));
    }
    curl_multi_wakeup(multi_);
}

void Engine::begin(const std::shared_ptr<Transfer>& t) {
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->aborted) {
            t->finished = true;
        }
    }
    if (t->finished) {
        // The pool took a slot for this transfer and may hold others behind it, so both are
        // released even though no handle was made.
        settle(*t);
        return;
    }
    CURL* e = curl_easy_init();
    t->easy = e;
    t->max_buffered = std::max<std::size_t>(1, options_.max_buffered_bytes);
    t->last_progress = std::chrono::steady_clock::now();
    curl_easy_setopt(e, CURLOPT_URL, t->request_url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Clearing the default directory as well leaves the given file as the source of trusted
    // certificates.
    if (!options_.ca_file.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    // Bodies come as sent: gzip files stay gzip.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // libcurl must not use signals for timeouts when several threads run it.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share_);
    // A proxy's CONNECT answer is not the response.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (options_.receive_buffer_bytes) {
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(*options_.receive_buffer_bytes));
    }
    if (options_.connect_timeout) {
        // libcurl takes 0 as its own default timeout, so the shortest limit passed on is 1 ms.
        curl_easy_setopt(
            e, CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(std::max<std::int64_t>(1, options_.connect_timeout->count())));
    }
    if (t->form_body) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes; otherwise the
        // copy would stop at the first null byte in the body.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t->form_body->size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, t->form_body->c_str());
        // No "Expect: 100-continue" round trip.
        t->extra_headers = curl_slist_append(nullptr, "Expect:");
        // libcurl does not copy the list, so it lives in the Transfer until drop has cleaned up
        // the handle.
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->extra_headers);
    }
    // This holder keeps the Transfer alive while libcurl has raw pointers to it and to its error
    // buffer. It is entered before the handle is added, so a refusal can go through give_up and
    // drop.
    active_[e] = t;
    // A transfer libcurl does not take would never end: it fails at once instead.
    if (CURLMcode rc = curl_multi_add_handle(multi_, e); rc != CURLM_OK) {
        give_up(t, curl_multi_strerror(rc));
    }
}

void Engine::drop(const std::shared_ptr<Transfer>& t) {
    // No handle means the transfer was not begun or is already dropped, so a repeated call does
    // nothing. The caller must pass a holder of its own, as the erase below destroys the one in
    // active_.
    if (!t->easy) return;
    curl_multi_remove_handle(multi_, t->easy);
    curl_easy_cleanup(t->easy);
    curl_slist_free_all(t->extra_headers);
    active_.erase(t->easy);
    t->easy = nullptr;
    t->extra_headers = nullptr;
    settle(*t);
}

void Engine::settle(Transfer& t) {
    if (t.settled) return;
    t.settled = true;
    // Held requests are placed while this transfer still counts as busy; its slot is given back
    // after that.
    first_headers(t);
    pool_.ended(t.engine_index.load(std::memory_order_relaxed));
}

void Engine::finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    std::shared_ptr<Transfer> t = it->second;
    // Address and error text are read now because end destroys the handle.
    std::string url = effective_url_of(easy, t->request_url);
    std::string detail = t->error_buffer[0] ? t->error_buffer : curl_easy_strerror(code);
    std::unique_lock<std::mutex> lock(t->mutex);
    // A transfer that succeeded without a published block still needs a status for its reader, so
    // the last block is published, with libcurl's code if that block had none.
    if (code == CURLE_OK && !t->headers_ready) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (t->block_status == 0) t->block_status = static_cast<int>(status);
        publish_headers(*t);
    }
    t->result = code;
    if (code != CURLE_OK) {
        HttpError::Kind kind = HttpError::Kind::Request;
        if (t->headers_ready) {
            kind = HttpError::Kind::Body;
        } else if (code == CURLE_TOO_MANY_REDIRECTS ||
                   (t->redirect_seen &&
                    (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) &&
                    !is_web_url(url))) {
            // A Location that leads to a refused scheme (or to no URL at all). The request's
            // own URL passed check_url before the transfer began, so any other protocol
            // failure is the reply's: one that is not HTTP at all (garbage, HTTP/0.9).
            kind = HttpError::Kind::Redirect;
        }
        t->failure = make_error(kind, std::move(url), std::move(detail));
    }
    end(t, lock);
}

void Engine::give_up(const std::shared_ptr<Transfer>& t, std::string detail) {
    std::string url = effective_url_of(t->easy, t->request_url);
    std::unique_lock<std::mutex> lock(t->mutex);
    // The same code stands for a refused handle, a failed resume and a stall; the actual reason is
    // in the failure's detail.
    t->result = CURLE_OPERATION_TIMEDOUT;
    t->failure = make_error(t->headers_ready ? HttpError::Kind::Body : HttpError::Kind::Request,
                            std::move(url), std::move(detail));
    end(t, lock);
}

// Marks the transfer ended, hands its handle back and wakes the reader (mutex held on entry).
void Engine::end(const std::shared_ptr<Transfer>& t, std::unique_lock<std::mutex>& lock) {
    t->finished = true;
    // drop can run the first-headers callback and lock the pool's mutex, so the transfer's mutex
    // is released around it. A waiting reader is woken only after the slot is back.
    lock.unlock();
    drop(t);
    lock.lock();
    t->wake(lock);
}

// A transfer that has had no byte for the stall limit is dead; time spent paused for a
// reader that has not made room yet does not count.
void Engine::check_stalls() {
    if (!options_.stall_timeout) return;
    const auto now = std::chrono::steady_clock::now();
    // Collected first, because give_up erases from active_ and would break the loop over it. The
    // copies also keep each transfer alive through its drop.
    std::vector<std::shared_ptr<Transfer>> stalled;
    for (const auto& [easy, t] : active_) {
        // The clock starts in begin, so time spent connecting counts towards the limit too.
        if (now - t->last_progress < *options_.stall_timeout) continue;
        std::lock_guard<std::mutex> lock(t->mutex);
        if (!t->paused) stalled.push_back(t);
    }
    for (const auto& t : stalled) {
        give_up(t, "no data for " + std::to_string(options_.stall_timeout->count()) + " s");
    }
}

void Engine::run() {
    for (;;) {
        std::vector<Command> commands;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) break;
            // The swap takes the whole queue in order, so the commands run without the mutex and
            // other threads can go on pushing.
            commands.swap(commands_);
        }
        for (auto& c : commands) {
            switch (c.kind) {
                case Command::Start:
                    begin(c.transfer);
                    break;
                case Command::Resume:
                    // The transfer may have ended while the command was queued; there is no handle
                    // left to resume.
                    if (!c.transfer->easy) break;
                    // The clock restarts first, so the pause is not taken for a stall. Lifting the
                    // pause may call on_write at once with the piece libcurl kept.
                    c.transfer->last_progress = std::chrono::steady_clock::now();
                    // Left paused, it would wait for good: a refused resume ends it.
                    if (CURLcode rc = curl_easy_pause(c.transfer->easy, CURLPAUSE_CONT);
                        rc != CURLE_OK) {
                        give_up(c.transfer, curl_easy_strerror(rc));
                    }
                    break;
                case Command::Abort: {
                    // The slot is handed back before the flags are set and the reader is woken.
                    // For a transfer that is not begun yet, this does nothing and begin settles it
                    // later.
                    drop(c.transfer);
                    std::unique_lock<std::mutex> lock(c.transfer->mutex);
                    c.transfer->finished = true;
                    c.transfer->aborted = true;
                    c.transfer->wake(lock);
                    break;
                }
            }
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        // Handle and code are passed by value, since finish removes the handle and the message
        // must not be used after that.
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
        }
        check_stalls();
        // Waits for socket activity or a wakeup, but at most a second, so stalls are noticed even
        // when nothing arrives.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // The last holder is gone: nobody waits on what is left.
    while (!active_.empty()) {
        // A copy of the holder, because drop erases the map entry it came from.
        auto t = active_.begin()->second;
        drop(t);
    }
}

}  // namespace zellwyn_launcher::services::cdn::detail

#pragma once
// The HTTP client of the network services: GET and form POST over http and https.
//
// Rules: only http and https, also on redirects (followed, at most max_redirects); TLS
// peer and host verification always on; no automatic content decoding (no Accept-Encoding);
// no retries and no headers of its own beyond the library's defaults (Host, Accept, and the
// form's Content-Type). No time-out unless one is given in the options.
//
// Connections: the transfers of one client share its connections and its TLS sessions
// (a connection made for one request is kept for the next to the same server, and a new
// connection resumes the session of an earlier one); nothing outlives the client. With
// max_connections the client is a pool for a run of many transfers: never more open
// connections than that, each request going to the network thread with a free connection,
// and the first https request to a server runs alone until its response headers come, so
// that the ones after it resume its session rather than each making a full handshake.
//
// Thread rules
// - One HttpClient owns its transfer engines (each a libcurl multi handle driven by a
//   thread of its own; one unless network_threads says more). Copies share them; they end
//   with the last copy and the last response. Many requests may run at once on one client,
//   from any number of tasks.
// - The coroutines resume on the executor of the awaiting coroutine (its strand), never on
//   the engine's thread.
// - One HttpResponse is read by one task at a time. Finish or drop every request before
//   the runtime that awaits it is shut down.
//
// Errors: every failure is an HttpError carrying the URL and libcurl's words in `detail`:
// Builder for an unusable URL or a scheme other than http/https; Request when no response
// came (DNS, connect, TLS, a reply that is not HTTP at all, a stall before the headers);
// Redirect for too many redirects or a redirect to a refused scheme; Body when the body
// breaks off (a cut connection, a body shorter than its Content-Length, a stall) or is
// larger than the reader's limit. decode_error() makes the Decode error of a body
// its reader refuses. A status outside 2xx is no error here: the caller looks at status().
// A wait that is cancelled (a lost with_timeout race) aborts the transfer and throws
// asio::system_error(operation_aborted).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/launcher_error.h"
#include "runtime/runtime.h"

namespace zellwyn_launcher::services::cdn {

template <class T>
using HttpResult = BasicResult<T, HttpError>;

struct HttpClientOptions {
    // A PEM file of CA certificates that replaces the system's trust store (tests use the
    // loopback server's CA). Empty: the system's store.
    std::string ca_file;
    // Give up a connection attempt after this long (Kind::Request). None: no limit.
    std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(30);
    // Abort a transfer once no byte has arrived for this long, before the headers
    // (Kind::Request) or in the body (Kind::Body); time spent waiting for a slow reader
    // does not count. Checked about once a second. None: no limit.
    std::optional<std::chrono::seconds> stall_timeout = std::chrono::seconds(60);
    // Body bytes held for a reader that has not taken them yet; past this the transfer
    // pauses until the reader catches up, so memory stays bounded whatever the body size.
    std::size_t max_buffered_bytes = 256 * 1024;
    // Bytes read from the connection at a time; larger reads mean fewer system calls on a
    // fast link. None: libcurl's default (16 KiB).
    std::optional<std::size_t> receive_buffer_bytes;
    long max_redirects = 10;
    // Network threads, each with a connection pool of its own that the others' requests do
    // not use; more than one when bodies arrive faster than one thread takes them in.
    std::size_t network_threads = 1;
    // At most this many connections open at once, split evenly over the network threads; a
    // request beyond them waits for one to come free. None: no limit, and no request waits
    // for another's TLS session.
    std::optional<std::size_t> max_connections;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: name=value pairs joined by '&', each byte other than
// ASCII letters, digits and "*-._" written as %XX (upper-case hex), a blank as '+'.
std::string form_urlencode(const FormFields& fields);

namespace detail {
class Pool;
struct Transfer;
}  // namespace detail

class HttpResponse {
  public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;
    // Aborts the transfer when the body has not been read to its end.
    ~HttpResponse();

    int status() const { return status_; }
    bool is_success() const { return status_ >= 200 && status_ <= 299; }
    // "404 Not Found", "599 <unknown status code>".
    std::string status_text() const;
    // The address that answered, after redirects.
    const std::string& url() const { return url_; }
    // The Content-Length header, when the response has one (never with chunked transfer).
    std::optional<std::uint64_t> content_length() const { return content_length_; }
    // First value of a header, names compared without case.
    std::optional<std::string> header(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    // The charset parameter of Content-Type in lower case, empty when none.
    std::string charset() const;

    // The next piece of the body as it arrives; empty at the end. Kind::Body when the body
    // breaks off or ends short of its Content-Length.
    runtime::Task<HttpResult<std::string>> next_chunk();
    // The whole (rest of the) body. With a limit, a body larger than it is the error
    // Kind::Body "larger than the limit of ..." (shown in the error's text), refused before
    // reading when its Content-Length says so, else as soon as the bytes would pass the
    // limit: the bytes held never exceed it.
    runtime::Task<HttpResult<std::string>> read_all(
        std::optional<std::uint64_t> limit = std::nullopt);
    // The whole body decoded to UTF-8 by its charset (see text_decode.h); the decoding
    // never fails, only the reading.
    runtime::Task<HttpResult<std::string>> text();

    // Kind::Decode with this response's URL, for a body its reader refused.
    HttpError decode_error(std::string detail) const;

    // Diagnostics: the most body bytes this response held for its reader at one time.
    std::size_t buffered_high_water() const;

  private:
    friend class HttpClient;
    HttpResponse() = default;
    void release() noexcept;

    std::shared_ptr<detail::Pool> pool_;
    std::shared_ptr<detail::Transfer> transfer_;
    int status_ = 0;
    std::string url_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<std::uint64_t> content_length_;
    std::uint64_t received_ = 0;
};

class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options = {});

    // Sends the request and answers once the status and headers are known; the body is
    // then read through the response (or never, for a refused status).
    runtime::Task<HttpResult<HttpResponse>> get(std::string url) const;
    runtime::Task<HttpResult<HttpResponse>> post_form(std::string url, FormFields fields) const;

  private:
    runtime::Task<HttpResult<HttpResponse>> send(std::string url,
                                                 std::optional<std::string> form_body) const;

    std::shared_ptr<detail::Pool> pool_;
};

}  // namespace zellwyn_launcher::services::cdn

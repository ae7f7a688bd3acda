/*
 * Sends GET and form requests through a shared pool and hands response bodies to coroutines piece
 * by piece. Sending creates a Transfer, starts it on the pool and waits for the headers; the
 * response then shares that Transfer and drains its buffer until the end. The Transfer's mutex
 * guards the state both sides touch, and it is released before calls into the pool and before
 * suspending. Both waiting loops look at the state again after each wake, so a wake alone proves
 * nothing. Dropping a response early aborts its transfer.
 */
#include "services/cdn/http_client.h"

#include <asio.hpp>
#include <mutex>

#include "services/cdn/http_engine.h"
#include "services/cdn/text_decode.h"

namespace zellwyn_launcher::services::cdn {

// Works byte by byte, so UTF-8 text becomes one escape per byte: the field "a b" with the value
// "c&d" gives a+b=c%26d. Order and duplicate names are kept, and no fields give an empty string.
std::string form_urlencode(const FormFields& fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto encode = [&](const std::string& s) {
        for (char ch : s) {
            // Plain char may be signed; without the cast a byte such as 0xC3 could turn negative
            // and index kHex out of range below.
            auto c = static_cast<unsigned char>(ch);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_') {
                out.push_back(ch);
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                out.push_back('%');
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0x0F]);
            }
        }
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out.push_back('&');
        encode(fields[i].first);
        out.push_back('=');
        encode(fields[i].second);
    }
    return out;
}

// ---- HttpResponse ----

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        // The transfer held so far is given up first, otherwise it would keep running with no
        // reader. The self check above keeps a response from aborting itself here.
        release();
        pool_ = std::move(other.pool_);
        transfer_ = std::move(other.transfer_);
        status_ = other.status_;
        url_ = std::move(other.url_);
        headers_ = std::move(other.headers_);
        content_length_ = other.content_length_;
        received_ = other.received_;
    }
    return *this;
}

HttpResponse::~HttpResponse() {
    release();
}

void HttpResponse::release() noexcept {
    // True after a move or an earlier release, so destroying a moved-from response leaves the
    // transfer of its new owner alone.
    if (!transfer_) return;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(transfer_->mutex);
        running = !transfer_->finished;
        transfer_->aborted = true;
    }
    // Called after the lock is gone, and only for a transfer that had not finished when the flag
    // was read.
    if (running) pool_->abort(transfer_);
    transfer_.reset();
    pool_.reset();
}

std::string HttpResponse::status_text() const {
    // The qualified name is needed: inside the class, a plain status_text would find this member
    // and not the free function.
    return zellwyn_launcher::status_text(status_);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    if (const auto* v = detail::find_header(headers_, name)) return *v;
    return std::nullopt;
}

std::string HttpResponse::charset() const {
    auto ct = header("Content-Type");
    return ct ? charset_of(*ct) : std::string();
}

HttpError HttpResponse::decode_error(std::string detail) const {
    return detail::make_error(HttpError::Kind::Decode, url_, std::move(detail));
}

std::size_t HttpResponse::buffered_high_water() const {
    if (!transfer_) return 0;
    std::lock_guard<std::mutex> lock(transfer_->mutex);
    return transfer_->high_water;
}

runtime::Task<HttpResult<std::string>> HttpResponse::next_chunk() {
    for (;;) {
        std::unique_lock<std::mutex> lock(transfer_->mutex);
        if (transfer_->cancelled) throw asio::system_error(asio::error::operation_aborted);
        // Buffered bytes come before the finished check, so whatever arrived ahead of a failure is
        // delivered first and the failure is reported by a later call. An empty buffer is never
        // returned as a chunk, since empty means the end.
        if (!transfer_->buffer.empty()) {
            std::string out;
            out.swap(transfer_->buffer);
            // The flag is read and cleared under the lock, so one pause leads to one resume; the
            // pool is called only after unlocking.
            bool resume = transfer_->paused;
            transfer_->paused = false;
            lock.unlock();
            if (resume) pool_->resume(transfer_);
            received_ += out.size();
            co_return out;
        }
        if (transfer_->finished) {
            if (transfer_->failure) co_return Err<HttpError>{*transfer_->failure};
            if (transfer_->aborted) {
                co_return Err<HttpError>{
                    detail::make_error(HttpError::Kind::Body, url_, "transfer aborted")};
            }
            // A body that ended short of its announced length never counts as whole.
            if (content_length_ && received_ < *content_length_ && status_ != 204 &&
                status_ != 304) {
                // With 1000 bytes announced and 600 received, the text reads "body ended after 600
                // of 1000 bytes". Statuses 204 and 304 are exempt because they carry no body even
                // if a length is announced.
                co_return Err<HttpError>{
                    detail::make_error(HttpError::Kind::Body, url_,
                                       "body ended after " + std::to_string(received_) + " of " +
                                           std::to_string(*content_length_) + " bytes")};
            }
            co_return std::string();
        }
        lock.unlock();
        co_await detail::async_wait(pool_, transfer_, detail::WaitFor::Data, asio::use_awaitable);
    }
}

namespace {

// "64 MiB (67108864 bytes)".
std::string size_limit_text(std::uint64_t limit) {
    std::string n = std::to_string(limit);
    // Only whole multiples of 1 MiB get the short form: 67108864 gives "64 MiB (67108864 bytes)",
    // while 1500000 gives "1500000 bytes".
    if (limit >= (1u << 20) && limit % (1u << 20) == 0) {
        return std::to_string(limit >> 20) + " MiB (" + n + " bytes)";
    }
    return n + " bytes";
}

}  // namespace

runtime::Task<HttpResult<std::string>> HttpResponse::read_all(std::optional<std::uint64_t> limit) {
    // Dereferences limit, so it may be called only where a limit is known to be set.
    auto too_large = [&] {
        HttpError e = detail::make_error(HttpError::Kind::Body, url_, "body too large");
        e.reason = "larger than the limit of " + size_limit_text(*limit);
        return Err<HttpError>{std::move(e)};
    };
    // Refuses on the announced length before reading anything. A body exactly as large as the
    // limit is still accepted, here and in the loop.
    if (limit && content_length_ && *content_length_ > *limit) co_return too_large();
    std::string body;
    // A body of known length grows once instead of doubling its way up (a manifest of a
    // large pack runs to tens of MiB); a claimed length is trusted only within the limit.
    if (limit && content_length_) body.reserve(static_cast<std::size_t>(*content_length_));
    for (;;) {
        auto chunk = co_await next_chunk();
        if (!chunk) co_return Err<HttpError>{std::move(chunk).error()};
        if (chunk->empty()) co_return body;
        // Checked before the bytes are added, so nothing beyond the limit is ever held.
        if (limit && body.size() + chunk->size() > *limit) co_return too_large();
        // Takes over the first chunk's storage instead of copying it, unless the string already
        // has room, as after the reserve above; moving then would throw the reserved space away.
        if (body.empty() && body.capacity() < chunk->size()) {
            body = std::move(*chunk);
        } else {
            body += *chunk;
        }
    }
}

runtime::Task<HttpResult<std::string>> HttpResponse::text() {
    auto body = co_await read_all();
    if (!body) co_return Err<HttpError>{std::move(body).error()};
    co_return decode_text(*body, charset());
}

// ---- HttpClient ----

HttpClient::HttpClient(HttpClientOptions options)
    : pool_(std::make_shared<detail::Pool>(std::move(options))) {}

runtime::Task<HttpResult<HttpResponse>> HttpClient::get(std::string url) const {
    return send(std::move(url), std::nullopt);
}

runtime::Task<HttpResult<HttpResponse>> HttpClient::post_form(std::string url,
                                                              FormFields fields) const {
    // The form is encoded when this is called, not when the task is awaited. An empty form still
    // passes an empty string, which stays distinct from the nullopt that marks a GET.
    return send(std::move(url), form_urlencode(fields));
}

runtime::Task<HttpResult<HttpResponse>> HttpClient::send(
    std::string url, std::optional<std::string> form_body) const {
    // An unusable address is answered here, before a transfer exists or the pool is involved.
    if (auto bad = detail::check_url(url)) co_return Err<HttpError>{std::move(*bad)};
    std::shared_ptr<detail::Pool> pool = pool_;
    auto t = std::make_shared<detail::Transfer>();
    t->request_url = url;
    t->form_body = std::move(form_body);
    pool->start(t);
    for (;;) {
        std::unique_lock<std::mutex> lock(t->mutex);
        if (t->cancelled) throw asio::system_error(asio::error::operation_aborted);
        // Tested before finished, because a short reply may be complete by the time this task
        // wakes. A failure after the headers is left for next_chunk to report.
        if (t->headers_ready) {
            HttpResponse response;
            response.pool_ = pool;
            response.transfer_ = t;
            response.status_ = t->status;
            // The address after redirects, which later body errors will name, and not the one
            // requested.
            response.url_ = t->effective_url;
            response.headers_ = t->headers;
            response.content_length_ = detail::parse_content_length(t->headers);
            lock.unlock();
            co_return response;
        }
        // Finished without headers means there is no response to hand out, so the outcome is an
        // error even when no failure was recorded.
        if (t->finished) {
            if (t->failure) co_return Err<HttpError>{*t->failure};
            co_return Err<HttpError>{
                detail::make_error(HttpError::Kind::Request, url, "transfer aborted")};
        }
        lock.unlock();
        co_await detail::async_wait(pool, t, detail::WaitFor::Headers, asio::use_awaitable);
    }
}

}  // namespace zellwyn_launcher::services::cdn

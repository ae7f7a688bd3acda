/*
 * Turns failures into the text that the page is shown. The inner errors, IoError for system calls
 * and HttpError for transfers, each build their own sentence, and LauncherError puts a prefix for
 * its kind in front. The factories pair each kind with the payload that text() later reads, so the
 * two must change together. Equality of LauncherError compares these texts, so rewording one also
 * changes which errors count as equal.
 */
#include "error/launcher_error.h"

#include <cstdio>
#include <cstring>

namespace zellwyn_launcher {

// Keeps the number beside the message, so code 21 on Linux shows as "Is a directory (os error
// 21)".
IoError IoError::from_errno(int os_error) {
    IoError e;
    e.os_error_ = os_error;
    // strerror_r's GNU form may return a static text instead of filling the buffer.
    char buf[256];
    // Read the message through `msg`, not `buf`, which may stay unfilled. The assignment to
    // `description_` copies the text before `buf` goes out of scope.
    const char* msg = strerror_r(os_error, buf, sizeof buf);
    e.description_ = msg ? msg : "Unknown error";
    return e;
}

IoError IoError::from_error_code(const std::error_code& ec) {
    // On POSIX systems the values of these two categories are errno numbers. Other categories
    // number their errors in their own way, so from_errno would give an unrelated message; for
    // them the message alone is kept and os_error() stays 0.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return from_errno(ec.value());
    }
    return custom(ec.message());
}

IoError IoError::custom(std::string description) {
    IoError e;
    e.description_ = std::move(description);
    return e;
}

std::string IoError::text() const {
    // Zero marks an error without a system number, so custom errors show their description with no
    // suffix.
    if (os_error_ != 0) {
        return description_ + " (os error " + std::to_string(os_error_) + ")";
    }
    return description_;
}

// Builds the sentence in a fixed order: the kind, then our own `reason`, then the address. A
// Request error with reason "timed out" and address U gives "error sending request: timed out for
// url (U)". An empty reason or address leaves its part out, and `detail` is never included.
std::string HttpError::text() const {
    std::string out;
    switch (kind) {
        case Kind::Builder:
            out = "builder error";
            break;
        case Kind::Request:
            out = "error sending request";
            break;
        case Kind::Body:
            out = "request or response body error";
            break;
        case Kind::Decode:
            out = "error decoding response body";
            break;
        case Kind::Redirect:
            out = "error following redirect";
            break;
        case Kind::Upgrade:
            out = "error upgrading connection";
            break;
        case Kind::Status: {
            // The range 400 to 499 gets the client wording and every other status the server
            // wording: 404 gives "HTTP status client error (404 Not Found)", 503 gives "HTTP
            // status server error (503 Service Unavailable)".
            out = (status >= 400 && status <= 499) ? "HTTP status client error ("
                                                   : "HTTP status server error (";
            char code[8];
            std::snprintf(code, sizeof code, "%03d", status);
            out += code;
            // This local hides the member `reason` inside the case. It holds the standard phrase
            // for the brackets, while the member is added after the switch, so a Status error can
            // show both.
            auto reason = canonical_reason(status);
            if (!reason.empty()) {
                out += ' ';
                out += reason;
            }
            out += ')';
            break;
        }
    }
    if (!reason.empty()) out += ": " + reason;
    if (!url.empty()) {
        out += " for url (" + url + ")";
    }
    return out;
}

// The views point at string literals, so they stay valid for the whole run and callers may keep
// them. Codes missing from the table, such as 306 or 599, return an empty view, and the callers
// differ on that: HttpError::text() shows the bare number, status_text() puts in a placeholder.
std::string_view canonical_reason(int code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

std::string status_text(int code) {
    char digits[8];
    // Pads to three digits, so 7 would read "007"; the size limit cuts longer output instead of
    // overrunning the array.
    std::snprintf(digits, sizeof digits, "%03d", code);
    auto reason = canonical_reason(code);
    return std::string(digits) + " " +
           (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// Sets the kind and the payload together, which text() depends on. `message_` stays empty here and
// in request(), because their words live in the payload.
LauncherError LauncherError::io(IoError e) {
    LauncherError out(Kind::Io, {});
    out.payload_ = std::move(e);
    return out;
}

LauncherError LauncherError::request(HttpError e) {
    LauncherError out(Kind::Request, {});
    out.payload_ = std::move(e);
    return out;
}

// The expected value is stored in `message_`, so message() returns it for this kind; the found
// value shows up through text() alone.
LauncherError LauncherError::hash_mismatch(std::string expected, std::string found) {
    LauncherError out(Kind::HashMismatch, std::move(expected));
    out.found_ = std::move(found);
    return out;
}

// Io and Request read their payload with std::get, which throws if the variant holds another type;
// the private constructor leaves it to the factories to keep kind and payload matched. Prefixes
// nest, so a 404 reads "Request Error: HTTP status client error (404 Not Found)", followed by the
// address if there is one.
std::string LauncherError::text() const {
    switch (kind_) {
        case Kind::Io:
            return "IO Error: " + std::get<IoError>(payload_).text();
        case Kind::Network:
            return "Network Error: " + message_;
        case Kind::Api:
            return "API Error: " + message_;
        case Kind::Authentication:
            return "Authentication Error: " + message_;
        case Kind::Download:
            return "Download Error: " + message_;
        case Kind::Compression:
            return "Compression Error: " + message_;
        case Kind::Launcher:
            return "Launcher Error: " + message_;
        case Kind::LaunchFailed:
            return "Launch Failed: " + message_;
        case Kind::Internal:
            return "Internal Error: " + message_;
        case Kind::Request:
            return "Request Error: " + std::get<HttpError>(payload_).text();
        case Kind::Steam:
            return "Steam Error: " + message_;
        case Kind::Manifest:
            return "Manifest Error: " + message_;
        case Kind::Config:
            return "Config Error: " + message_;
        case Kind::Cancelled:
            return "Cancelled";
        case Kind::HashMismatch:
            return "Hash Mismatch: expected " + message_ + ", found " + found_;
    }
    // Every listed kind returns above, so this line serves just a value outside the enum. Leaving
    // out a default case lets the compiler warn when a new kind has no text.
    return {};
}

}  // namespace zellwyn_launcher

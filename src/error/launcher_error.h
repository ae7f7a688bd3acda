#pragma once
// LauncherError: the one error type of every command and service. It crosses IPC
// as its display text only (text()).

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "error/result.h"

namespace zellwyn_launcher {

// An I/O failure: an operating-system error (shown "<message> (os error N)") or an error
// of our own with its own description (e.g. "stream did not contain valid UTF-8").
class IoError {
  public:
    static IoError from_errno(int os_error);
    static IoError from_error_code(const std::error_code& ec);
    static IoError custom(std::string description);

    int os_error() const { return os_error_; }  // 0 when not an OS error
    std::string text() const;                   // the text shown, in the form above

  private:
    int os_error_ = 0;
    std::string description_;
};

// An HTTP client failure, shown by text() in the forms of the client ("error sending
// request for url (...)", "HTTP status client error (404 Not Found) for url (...)").
struct HttpError {
    enum class Kind { Builder, Request, Body, Decode, Redirect, Upgrade, Status };
    Kind kind = Kind::Request;
    int status = 0;      // Kind::Status only
    std::string url;     // empty when the error carries none
    std::string detail;  // the library's own words; not part of text(), kept for diagnostics
    std::string reason;  // a cause of our own worth showing; text() adds it after the kind

    std::string text() const;  // the text shown, in the form above
};

// "404 Not Found", "599 <unknown status code>": the status convention of printed lines.
std::string status_text(int code);
// The standard reason phrase, or empty when the code has none.
std::string_view canonical_reason(int code);

class LauncherError {
  public:
    enum class Kind {
        Io,
        Network,
        Api,
        Authentication,
        Download,
        Compression,
        Launcher,
        LaunchFailed,
        Internal,
        Request,
        Steam,
        Manifest,
        Config,
        Cancelled,
        HashMismatch,
    };

    static LauncherError io(IoError e);
    static LauncherError request(HttpError e);
    static LauncherError network(std::string t) { return {Kind::Network, std::move(t)}; }
    static LauncherError api(std::string t) { return {Kind::Api, std::move(t)}; }
    static LauncherError authentication(std::string t) {
        return {Kind::Authentication, std::move(t)};
    }
    static LauncherError download(std::string t) { return {Kind::Download, std::move(t)}; }
    static LauncherError compression(std::string t) { return {Kind::Compression, std::move(t)}; }
    static LauncherError launcher(std::string t) { return {Kind::Launcher, std::move(t)}; }
    static LauncherError launch_failed(std::string t) { return {Kind::LaunchFailed, std::move(t)}; }
    static LauncherError internal(std::string t) { return {Kind::Internal, std::move(t)}; }
    static LauncherError steam(std::string t) { return {Kind::Steam, std::move(t)}; }
    static LauncherError manifest(std::string t) { return {Kind::Manifest, std::move(t)}; }
    static LauncherError config(std::string t) { return {Kind::Config, std::move(t)}; }
    static LauncherError cancelled() { return {Kind::Cancelled, {}}; }
    static LauncherError hash_mismatch(std::string expected, std::string found);

    Kind kind() const { return kind_; }
    // The display text, e.g. "IO Error: Is a directory (os error 21)".
    std::string text() const;
    // The payload text of the text variants (empty for the others).
    const std::string& message() const { return message_; }
    const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
    const HttpError* http_error() const { return std::get_if<HttpError>(&payload_); }

    bool operator==(const LauncherError& o) const { return text() == o.text(); }

  private:
    LauncherError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}

    Kind kind_;
    std::string message_;  // text payload; `expected` for HashMismatch
    std::string found_;    // HashMismatch only
    std::variant<std::monostate, IoError, HttpError> payload_;
};

template <class T = void>
using Result = BasicResult<T, LauncherError>;

inline Err<LauncherError> fail(LauncherError e) {
    return Err<LauncherError>{std::move(e)};
}

}  // namespace zellwyn_launcher

#pragma once
// The one call type between an intake (the window's message handler, the zl-ipc harness),
// the shell's router and the command dispatcher. A call's arguments are checked once, where
// the request comes in (read_request, Payload::check); nothing after it reads them as
// unchecked text.
// Thread rules: plain values, moved from thread to thread, never shared.
// Errors: the JSON reader's text of a malformed request or payload.

#include <functional>
#include <optional>
#include <string>

#include "error/result.h"

namespace zellwyn_launcher::ipc {

// Answers one call exactly once. ok = true: `json` is the compact JSON text of the
// answer value; ok = false: the compact JSON text of the rejection value, which for
// every rejection of this program is a JSON string holding the error text.
// May be called from any thread; the shell hops to its own thread as it needs.
using Responder = std::function<void(bool ok, std::string json)>;

struct Request;

// A call's arguments: the JSON text of one value that passed the reader's check.
class Payload {
  public:
    Payload() = default;  // no arguments: the empty object
    // Errors: the reader's text for a text that is not one JSON value.
    static BasicResult<Payload, std::string> check(std::string text);

    const std::string& text() const { return text_; }
    std::string take() && { return std::move(text_); }

  private:
    friend BasicResult<Request, std::string> read_request(std::string text);
    explicit Payload(std::string checked) : text_(std::move(checked)) {}

    std::string text_ = "{}";
};

struct IpcCall {
    std::string name;  // command name exactly as the page sent it
    Payload payload;
    std::string window_label = "main";
    Responder respond;
};

// One request as an intake receives it: {"cmd": name, "args": value, "id": value}.
struct Request {
    bool object = false;              // the text is a JSON object
    std::optional<std::string> name;  // "cmd", when it is a string
    std::string id_json = "null";     // "id" as compact JSON
    Payload payload;                  // "args", or the empty object without it
};

// Checks the request text once; "args" goes on as the text it was sent as, so a large
// list is never held as a tree. Errors: the reader's text of a malformed document.
BasicResult<Request, std::string> read_request(std::string text);

}  // namespace zellwyn_launcher::ipc

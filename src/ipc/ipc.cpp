/*
 * Checks incoming text as JSON and splits a request into its parts, passing the reader's message
 * on when the check fails.
 */
#include "ipc/ipc.h"

#include "json/json.h"

namespace zellwyn_launcher::ipc {

BasicResult<Payload, std::string> Payload::check(std::string text) {
    auto checked = json::check_document(text);
    if (!checked) return make_err(checked.error().message);
    return Payload(std::move(text));
}

BasicResult<Request, std::string> read_request(std::string text) {
    auto document = json::check_document(text);
    if (!document) return make_err(document.error().message);
    Request out;
    out.object = document->is_object();
    std::optional<json::RawValue> args;
    // A document that is not an object has no members, so it succeeds with the defaults.
    for (auto& [key, value] : document->members()) {
        if (key == "cmd")
            out.name = value.is_string() ? std::optional(value.as_string()) : std::nullopt;
        if (key == "id") out.id_json = json::to_compact(value.to_value());
        if (key == "args") args = value;
    }
    // The cut waits for the loop to end, since `value` and `args` are views into the buffer that
    // keep_only changes.
    if (args) {
        json::keep_only(text, args->text());
        out.payload = Payload(std::move(text));
    }
    return out;
}

}  // namespace zellwyn_launcher::ipc

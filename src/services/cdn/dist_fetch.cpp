/*
 * Downloads JSON documents from a distribution server and turns each outcome into a value or a
 * LauncherError with the fetch command's wording. The two manifest commands build an address,
 * print it, and hand a fresh client to the shared GET routine, which reports transport, status and
 * decode failures apart. The wording helper then maps those three kinds to text, with only the
 * refused-status text supplied by the command. The version list goes its own way, because a
 * refused status there is an empty list and no error.
 */
#include "services/cdn/dist_fetch.h"

#include "json/read.h"
#include "platform/console.h"

namespace zellwyn_launcher::services::cdn {

namespace {

// The client's failure to decode a body; like the body readers, it names no address.
HttpError decode_failure(std::string detail) {
    return HttpError{HttpError::Kind::Decode, 0, "", std::move(detail)};
}

// The fetch commands' texts; only a refused status is worded per command.
LauncherError manifest_failure(const ManifestFetchError& e, const std::string& status_refusal) {
    // Decode covers both a body that could not be read and one that could not be parsed, so both
    // come out as "Invalid JSON".
    switch (e.kind) {
        case ManifestFetchError::Kind::Transport:
            return LauncherError::api("Failed: " + e.http.text());
        case ManifestFetchError::Kind::Status:
            return LauncherError::api(status_refusal);
        case ManifestFetchError::Kind::Decode:
            break;
    }
    return LauncherError::api("Invalid JSON: " + e.http.text());
}

}  // namespace

HttpClientOptions DistServer::client_options() const {
    HttpClientOptions o;
    o.ca_file = ca_file;
    return o;
}

std::string DistServer::url(std::string_view path) const {
    std::string base = base_url;
    // Strips every trailing slash, so a base ending in two slashes still joins with a path
    // starting with one to give a single slash. The path must bring its own leading slash, since
    // none is added here.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + std::string(path);
}

runtime::Task<BasicResult<records::Manifest, ManifestFetchError>> get_manifest(
    const HttpClient& client, std::string url, std::function<void(const HttpResponse&)> on_status) {
    using Err = ManifestFetchError;
    auto response = co_await client.get(std::move(url));
    if (!response) co_return make_err(Err{Err::Kind::Transport, response.error(), 0});
    // Runs before the status is judged, so the caller's line is printed for a refused status too,
    // but not when no response came.
    if (on_status) on_status(*response);
    if (!response->is_success()) co_return make_err(Err{Err::Kind::Status, {}, response->status()});
    auto body = co_await response->read_all(max_document_bytes);
    if (!body) co_return make_err(Err{Err::Kind::Decode, body.error(), 0});
    auto manifest = records::deserialize_manifest(*body);
    if (!manifest) {
        co_return make_err(Err{Err::Kind::Decode, decode_failure(manifest.error().message), 0});
    }
    co_return std::move(*manifest);
}

runtime::Task<Result<records::Manifest>> fetch_live_manifest(const DistServer& server) {
    std::string url = server.url("/zellwyn/manifest.json");
    platform::print_line(">>> Fetching live manifest from: " + url);
    HttpClient client(server.client_options());
    std::function<void(const HttpResponse&)> print_status = [](const HttpResponse& r) {
        platform::print_line(">>> Live manifest status: " + r.status_text());
    };
    auto got = co_await get_manifest(client, url, print_status);
    if (got) co_return std::move(*got);
    // The status text is built for every failure, but manifest_failure uses it only for
    // Kind::Status; for the other kinds the status is 0 and the text is dropped.
    co_return fail(manifest_failure(got.error(), "Status " + status_text(got.error().status)));
}

runtime::Task<Result<records::Manifest>> fetch_manifest_for_version(const DistServer& server,
                                                                    std::string version) {
    std::string url = server.url("/zellwyn/manifests/" + version + ".json");
    platform::print_line(">>> Fetching manifest for version " + version + " from: " + url);
    HttpClient client(server.client_options());
    auto got = co_await get_manifest(client, url);
    if (got) co_return std::move(*got);
    // Any status outside 2xx gets this text, a 500 as well as a 404.
    co_return fail(manifest_failure(got.error(), "Manifest for version " + version + " not found"));
}

runtime::Task<Result<json::Value>> fetch_version_history(const DistServer& server) {
    HttpClient client(server.client_options());
    auto response = co_await client.get(server.url("/zellwyn/versions.json"));
    if (!response) co_return fail(LauncherError::api("Failed: " + response.error().text()));
    // The refused body is never read; dropping the response at the end of this coroutine ends its
    // transfer.
    if (!response->is_success()) {
        json::Value::Object empty;
        empty.emplace("versions", json::Value(json::Value::Array{}));
        co_return json::Value(std::move(empty));
    }
    auto body = co_await response->read_all(max_document_bytes);
    if (!body) co_return fail(LauncherError::api("Invalid JSON: " + body.error().text()));
    auto value = json::parse_value(*body);
    if (!value) {
        // Passing the parser's message through an HttpError gives it the same text form as the
        // read failure above.
        co_return fail(
            LauncherError::api("Invalid JSON: " + decode_failure(value.error().message).text()));
    }
    co_return std::move(*value);
}

}  // namespace zellwyn_launcher::services::cdn

#pragma once
// Reads of the distribution server: the live manifest, a published version's manifest
// and the version list. Each call makes its own client. Printed lines go to standard
// output. Errors are LauncherError::Api with the texts of the fetch commands. A body larger
// than max_document_bytes is refused as it arrives (a read failure: "Invalid JSON: {}" or,
// for the update check, "JSON Parse Error: {}", the client's text naming the limit).

#include <functional>
#include <string>

#include "error/launcher_error.h"
#include "json/value.h"
#include "records/manifest.h"
#include "runtime/runtime.h"
#include "services/cdn/http_client.h"

namespace zellwyn_launcher::services::cdn {

// Far above any real pack's manifest (a manifest of 100,000 files is about 25 MB).
inline constexpr std::uint64_t max_document_bytes = std::uint64_t{64} << 20;

struct DistServer {
    std::string base_url;  // scheme and host, no trailing slash needed
    std::string ca_file;   // extra trust for tests; empty: the system's
    HttpClientOptions client_options() const;
    std::string url(std::string_view path) const;  // base joined with an absolute path
};

// One GET of a manifest, with the three ways it can fail kept apart for callers that word
// them differently. on_status runs once the status is known (for printed lines).
struct ManifestFetchError {
    enum class Kind { Transport, Status, Decode };
    Kind kind;
    HttpError http;  // Transport and Decode: the client's error
    int status = 0;  // Status: the refused status
};
runtime::Task<BasicResult<records::Manifest, ManifestFetchError>> get_manifest(
    const HttpClient& client, std::string url,
    std::function<void(const HttpResponse&)> on_status = {});

// ">>> Fetching live manifest from: {url}", ">>> Live manifest status: {status}";
// "Failed: {}", "Status {}", "Invalid JSON: {}".
runtime::Task<Result<records::Manifest>> fetch_live_manifest(const DistServer& server);
// ">>> Fetching manifest for version {v} from: {url}"; "Failed: {}",
// "Manifest for version {v} not found", "Invalid JSON: {}".
runtime::Task<Result<records::Manifest>> fetch_manifest_for_version(const DistServer& server,
                                                                    std::string version);
// Any JSON value; a refused status answers {"versions":[]}. "Failed: {}", "Invalid JSON: {}".
runtime::Task<Result<json::Value>> fetch_version_history(const DistServer& server);

}  // namespace zellwyn_launcher::services::cdn

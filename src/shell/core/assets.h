#pragma once
// The embedded web interface: a table of brotli-compressed files keyed by path, and the
// answer the window gives the web view for a path of our local origin. The table is
// read-only program data; every function here may run on any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "shell/core/app_config.h"

namespace zellwyn_launcher::shell {

struct AssetEntry {
    std::string_view key;           // "/index.html", "/assets/index-1234abcd.js", ...
    const unsigned char* data;      // one brotli stream
    std::size_t size;               // stored (compressed) bytes
    std::size_t original_size;      // bytes of the file
    std::string_view content_type;  // type of the file by its content and name
};

struct PageHashes {
    std::string_view page_key;
    std::span<const std::string_view> script;  // "'sha256-<base64>'" sources
    std::span<const std::string_view> style;
};

struct AssetTable {
    std::span<const AssetEntry> entries;
    // Hash sources valid for every page: the SHA-256 of each script file of the table.
    std::span<const std::string_view> global_script_hashes;
    std::span<const PageHashes> page_hashes;
};

// The table compiled into the program (the interface built into the build folder, or the
// placeholder page).
const AssetTable& embedded_assets();

// The window's icons, compiled in beside the table: the 32 by 32 default as raw RGBA
// (4,096 bytes) and the 512 by 512 PNG that setup puts in its place.
std::span<const unsigned char> default_window_icon_rgba();
std::span<const unsigned char> window_icon_png();
inline constexpr int kDefaultIconSize = 32;

// The decompressed bytes of the entry with exactly this key; nullopt for a missing key
// or a stream that does not decompress to its recorded size.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

// The global hashes followed by the page's own script hashes.
std::vector<std::string> page_script_hashes(const AssetTable& table, std::string_view page_key);

struct ServedAsset {
    std::string key;  // the entry that answered
    std::string bytes;
    std::string mime_type;
    std::optional<std::string> csp;  // Content-Security-Policy header, pages only
};

// The answer for a request path of the local origin: one trailing "/" dropped,
// percent-decoded, then the key, key + ".html", key + "/index.html" and "/index.html"
// tried in turn. Pages get the policy with the script hashes joined to script-src.
// Error: "asset not found: <path>" when not even "/index.html" answers.
BasicResult<ServedAsset, std::string> serve_asset(const AssetTable& table,
                                                  const std::vector<CspDirective>& csp,
                                                  std::string_view request_path);

// The MIME type of served bytes: what the content shows (JPEG, PNG, ...) unless the path
// ends with ".svg"; otherwise, or when the content shows nothing or plain text, by the
// path's extension; "text/html" for a path without a known extension.
std::string mime_type_for(std::string_view bytes, std::string_view path);

// Placeholders a page may carry; each occurrence becomes a fresh number that the policy
// then admits as 'nonce-<number>'.
inline constexpr std::string_view kScriptNoncePlaceholder = "{{ZELLWYN_SCRIPT_NONCE}}";
inline constexpr std::string_view kStyleNoncePlaceholder = "{{ZELLWYN_STYLE_NONCE}}";

}  // namespace zellwyn_launcher::shell

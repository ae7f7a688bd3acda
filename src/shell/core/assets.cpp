/*
 * Turns a request path into one entry of the compressed table and, for pages, into a policy made
 * for that one answer. serve_asset cleans the path and tries its candidates through lookup_asset,
 * which decompresses afresh on each call. For a key ending in ".html" it then swaps the nonce
 * placeholders in the text and adds nonces and hashes to a copy of the caller's policy. The tables
 * are only read and the random generator is one per thread, so calls share no changing state.
 */
#include "shell/core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <random>

#include "text/percent.h"
#include "text/utf8.h"

namespace zellwyn_launcher::shell {

namespace {

// "/" and the path's components joined by "/": empty components collapse and "." is
// dropped except in front, as a path's component list gives them.
std::string key_from(std::string_view path) {
    // "assets//./a.js" gives "/assets/a.js", while "./a.js" gives "/./a.js". A ".." stays as an
    // ordinary component: the key is only compared with table keys, never opened as a file.
    std::string key;
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && !(part == "." && !first)) {
            key += '/';
            key += part;
        }
        if (!part.empty()) first = false;
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

// Replaces every `placeholder` in `text` by a fresh number; returns the numbers used.
std::vector<std::string> replace_nonces(std::string& text, std::string_view placeholder) {
    std::vector<std::string> nonces;
    std::size_t at = 0;
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        std::string n = std::to_string(rng());
        text.replace(at, placeholder.size(), n);
        // The search goes on behind the number just written, so inserted text is not scanned
        // again.
        at += n.size();
        nonces.push_back(std::move(n));
    }
    return nonces;
}

void extend_directive(std::vector<CspDirective>& csp, std::string_view name,
                      const std::vector<std::string>& nonces,
                      const std::vector<std::string>& hashes) {
    // With nothing to add the directive must stay absent: creating it would end the fallback to
    // default-src.
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::find_if(csp.begin(), csp.end(), [&](const auto& d) { return d.first == name; });
    if (it == csp.end()) {
        csp.emplace_back(std::string(name), std::vector<std::string>{});
        it = csp.end() - 1;
    }
    auto& sources = it->second;
    // A new directive replaces default-src for its kind, so the page's own origin has to be named
    // in it. Nonce 7 and hash h on a policy without script-src give "script-src 'self' 'nonce-7'
    // h".
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
        sources.push_back("'self'");
    }
    for (const auto& n : nonces)
        sources.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes)
        sources.push_back(h);
}

}  // namespace

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
    auto it = std::find_if(table.entries.begin(), table.entries.end(),
                           [&](const AssetEntry& e) { return e.key == key; });
    if (it == table.entries.end()) return std::nullopt;
    std::string out(it->original_size, '\0');
    // Goes in as the room available and comes back as the bytes written. A longer stream fails in
    // the decoder, a shorter one at the size comparison.
    std::size_t decoded = out.size();
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    if (BrotliDecoderDecompress(it->size, it->data, &decoded, dst) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != it->original_size) {
        return std::nullopt;
    }
    return out;
}

std::vector<std::string> page_script_hashes(const AssetTable& table, std::string_view page_key) {
    std::vector<std::string> out(table.global_script_hashes.begin(),
                                 table.global_script_hashes.end());
    for (const auto& p : table.page_hashes) {
        if (p.page_key == page_key) out.insert(out.end(), p.script.begin(), p.script.end());
    }
    return out;
}

BasicResult<ServedAsset, std::string> serve_asset(const AssetTable& table,
                                                  const std::vector<CspDirective>& csp,
                                                  std::string_view request_path) {
    std::string_view p = request_path;
    // Dropped before decoding, so an encoded slash at the end is not removed here; key_from
    // collapses it later.
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string path = text::percent_decode_lossy(p);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    std::string key = key_from(path);

    ServedAsset served;
    for (std::string candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        // An entry that does not decompress counts as missing, and the next candidate gets its
        // turn.
        if (auto bytes = lookup_asset(table, candidate)) {
            served.key = std::move(candidate);
            served.bytes = std::move(*bytes);
            break;
        }
    }
    // Every candidate starts with "/", so an empty key means that none answered; an empty file
    // still counts as an answer.
    if (served.key.empty()) return make_err("asset not found: " + path);

    if (served.key.size() >= 5 && served.key.substr(served.key.size() - 5) == ".html") {
        std::string text = text::utf8_lossy(served.bytes);
        std::vector<CspDirective> policy = csp;
        auto script_nonces = replace_nonces(text, kScriptNoncePlaceholder);
        auto style_nonces = replace_nonces(text, kStyleNoncePlaceholder);
        extend_directive(policy, "script-src", script_nonces,
                         page_script_hashes(table, served.key));
        std::vector<std::string> style_hashes;
        for (const auto& ph : table.page_hashes) {
            if (ph.page_key == served.key) style_hashes.assign(ph.style.begin(), ph.style.end());
        }
        extend_directive(policy, "style-src", style_nonces, style_hashes);
        served.csp = csp_to_string(policy);
        served.bytes = std::move(text);
    }
    // Judged by the requested path, not the key: "/mods" answered by "/index.html" has no
    // extension and still ends as text/html.
    served.mime_type = mime_type_for(served.bytes, path);
    return served;
}

}  // namespace zellwyn_launcher::shell

#pragma once
// Turns a folder into a distribution server's content: every file gzip-compressed under
// zellwyn/files/, the manifest (zellwyn/manifest.json and zellwyn/manifests/<version>.json)
// and the version list (zellwyn/versions.json). For tests, benchmarks and demos.

#include <cstdint>
#include <string>
#include <vector>

#include "records/manifest.h"

namespace zellwyn_launcher::tools {

struct PackOptions {
    std::string base_url;  // where OUT will be served: file URLs start with it
    std::string version = "1.0.0";
    std::string timestamp = "2026-01-01T00:00:00Z";
    std::string description = "Test pack";
    std::vector<records::WorkshopItemPreview> workshop_mods;
    int gzip_level = 6;
};

// Builds OUT from DIR and answers the manifest. Files are listed in byte order of their
// paths ('/' separators); each entry has modified_at (the file's modification second).
// Throws std::runtime_error on I/O failures.
records::Manifest build_pack(const std::string& dir, const std::string& out,
                             const PackOptions& options);

// gzip-compresses one file into another, streaming.
void gzip_file(const std::string& from, const std::string& to, int level = 6);
// gzip of an in-memory text.
std::string gzip_bytes(const std::string& data, int level = 6);

}  // namespace zellwyn_launcher::tools

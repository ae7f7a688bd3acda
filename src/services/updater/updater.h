#pragma once
// The launcher's self-update as a service: the update notice, the package's download, its
// minisign signature and the install in place of the running program. The shell's plugin
// "updater" (shell/plugins/updater_plugin.h) turns the page's calls into calls of this one.
//
// check(): fetches the update notice from the endpoint (a 204 answer means no update; a
// body over max_notice_bytes is refused as it arrives, never held whole) and answers
// nullopt, or the offer of a strictly newer version (see update_notice.h) under a new rid
// that download_and_install takes.
// download_and_install(rid, progress): downloads that offer's package into a private
// temporary folder (mode 0700, the file 0600; streamed, so memory stays bounded), telling
// `progress` Started (with the Content-Length, when there is one), Progress per piece and
// Finished; verifies its minisign signature against the configured key and that the
// signature's trusted comment names exactly the offered version (signed_version), so an
// older signed release cannot be offered as a newer one; and only then installs it: the
// package must be an x86-64 Linux program, which replaces the running
// program's file (atomic rename), is started by its path with the launcher's own arguments
// (no shell) and the launcher then ends with status 0 (through exit_process). It answers
// only when something failed, or when an exit_process hook returned.
// Notice and package come over https only; plain http is accepted only when
// allow_loopback_http is set (the test build) and only for a loopback host.
//
// Thread rules: the calls are coroutines for the runtime's tasks; any number may run at
// once, from any tasks. `progress` is called on the awaiting task, between its steps.
// The Updater must outlive every call.
//
// Errors (the texts the page's calls reject with):
// - check: "Refused address <url>: updates come over https only"; "Could not fetch the
//   update notice: <client text>" (for a notice over the bound, the client's "larger than
//   the limit of 1 MiB (1048576 bytes)") or "...: status <code> <reason>"; "The update
//   notice is not valid: <reason>"; "The update notice has no entry for the platform
//   linux-x86_64".
// - download_and_install: "No pending update with rid <rid>"; "No public key is configured
//   for updates"; "The updater's public key is not valid: <reason>"; "The package signature
//   is not valid: <reason>" (no signature file); the refused-address text; "The package
//   download failed: <client text>" or "The package download failed with status <code>
//   <reason>"; "Could not store the package: <system text>"; "The package signature does
//   not verify: <reason>"; "Could not install the update: its signature is for version
//   <signed>, not <offered>" and "Could not install the update: <signed_version's text>";
//   "The update package is no installer: it is not an x86-64 Linux program"; "Could not
//   install the update: <system text>"; "The update was installed but could not be
//   started: <system text>".

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "services/cdn/http_client.h"
#include "services/updater/update_notice.h"

namespace zellwyn_launcher::services::updater {

struct MinisignPublicKey;
struct MinisignSignature;

struct UpdaterOptions {
    std::string endpoint;                         // the update notice's address
    std::string pubkey;                           // Base64 of the minisign public-key file
    std::string current_version;                  // the running launcher's version
    std::vector<std::string> args;                // the launcher's own arguments, argv[1..]
    bool allow_loopback_http = false;             // test build only
    std::string ca_file;                          // replaces the system's CA store (test build)
    std::string executable_path;                  // the file to replace; empty: the running program
    std::string temp_root;                        // where private folders go; empty: the system's
    platform::ProcessStarter* starter = nullptr;  // null: the system's starter
    // Ends the process once the new program runs; empty: flush output and _exit(code).
    std::function<void(int)> exit_process;
};

// An update the notice offers, kept under `rid` for download_and_install.
struct Offer {
    std::uint64_t rid = 0;
    std::string current_version;
    OfferedUpdate update;
};

// What the download reports, in this order: one Started, a Progress per piece, one Finished.
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started: the Content-Length, if any
    std::uint64_t chunk_length = 0;               // Progress: the piece's bytes
};
using ProgressSink = std::function<void(const DownloadEvent&)>;

template <class T>
using UpdateResult = BasicResult<T, std::string>;

// True for an https address, and for an http one on a loopback host (localhost,
// 127.x.x.x, [::1]) when `allow_loopback_http` is set.
bool update_address_allowed(std::string_view url, bool allow_loopback_http);

// The version a release's signature names. A release is signed with a trusted comment
// that holds the word "version:<v>" (minisign -S -t "version:2.1.0 ..."): the comment is
// split into words at blanks and tabs, and exactly one word must begin with "version:";
// the rest of that word is the version, compared byte for byte with the notice's.
// Errors: "its signature names no version" (no such word, or nothing after the colon);
// "its signature names more than one version".
BasicResult<std::string, std::string> signed_version(std::string_view trusted_comment);

class Updater {
  public:
    explicit Updater(UpdaterOptions options);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    runtime::Task<UpdateResult<std::optional<Offer>>> check();
    runtime::Task<UpdateResult<void>> download_and_install(std::uint64_t rid,
                                                           ProgressSink progress);

  private:
    bool allowed(std::string_view url) const;
    runtime::Task<UpdateResult<std::string>> fetch_and_install(const std::string& url,
                                                               const std::string& package,
                                                               const OfferedUpdate& update,
                                                               const MinisignSignature& signature,
                                                               const MinisignPublicKey& key,
                                                               const ProgressSink& progress);
    runtime::Task<UpdateResult<void>> download(const std::string& url, const std::string& path,
                                               const ProgressSink& progress);

    UpdaterOptions options_;
    cdn::HttpClient client_;

    std::mutex mutex_;
    std::map<std::uint64_t, OfferedUpdate> pending_;
    std::uint64_t next_rid_ = 1;
};

}  // namespace zellwyn_launcher::services::updater

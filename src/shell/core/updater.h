#pragma once
// The launcher's self-updater: the plugin "updater" with its commands "check" and
// "download_and_install", as the page's launcher-update store calls them.
//
// check {}: fetches the update notice from the endpoint (a 204 answer means no update)
// and answers null, or the update object {rid, currentVersion, version, date, body,
// rawJson} when the notice offers a strictly newer version (see update_notice.h).
// download_and_install {rid, onEvent}: downloads that update's package into a private
// temporary folder (mode 0700, the file 0600; streamed, so memory stays bounded), sending
// {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":
// {"chunkLength":n}} per piece and {"event":"Finished"} on the channel; verifies its
// minisign signature against the configured key; and only then installs it: the package
// must be an x86-64 Linux program, which replaces the running program's file (atomic
// rename), is started by its path with the launcher's own arguments (no shell) and the
// launcher then ends with status 0. On success the call is never answered.
// Notice and package come over https only; plain http is accepted only when
// allow_loopback_http is set (the test build) and only for a loopback host.
//
// Thread rules: the plugin runs on the main thread and answers at once; the work runs as
// tasks on the runtime, which answer the call from their own threads. Several calls may
// run at once.
//
// Errors (rejection texts):
// - check: "Refused address <url>: updates come over https only"; "Could not fetch the
//   update notice: <client text>" or "...: status <code> <reason>"; "The update notice is
//   not valid: <reason>"; "The update notice has no entry for the platform linux-x86_64".
// - download_and_install: the invalid-args texts for `rid` and `onEvent`; "No pending
//   update with rid <rid>"; "No public key is configured for updates"; "The updater's
//   public key is not valid: <reason>"; "The package signature is not valid: <reason>"
//   (no signature file); the refused-address text; "The package download failed: <client
//   text>" or "The package download failed with status <code> <reason>"; "Could not store
//   the package: <system text>"; "The package signature does not verify: <reason>"; "The
//   update package is no installer: it is not an x86-64 Linux program"; "Could not install
//   the update: <system text>"; "The update was installed but could not be started:
//   <system text>".

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "runtime/runtime.h"
#include "shell/core/events.h"
#include "shell/core/router.h"

namespace zellwyn_launcher::shell {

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

// True for an https address, and for an http one on a loopback host (localhost,
// 127.x.x.x, [::1]) when `allow_loopback_http` is set.
bool update_address_allowed(std::string_view url, bool allow_loopback_http);

// The plugin for Router::add_plugin("updater", ...). `runtime` and `events` must outlive
// every call's task.
std::shared_ptr<Plugin> make_updater_plugin(runtime::Runtime& runtime, EventHub& events,
                                            UpdaterOptions options);

}  // namespace zellwyn_launcher::shell

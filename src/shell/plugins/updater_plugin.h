#pragma once
// The shell's plugin "updater": the page's calls "check" and "download_and_install", as
// its launcher-update store makes them, passed to the self-update service
// (services/updater/updater.h), whose texts the calls reject with.
//
// check {}: answers null, or the update object {rid, currentVersion, version, date, body,
// rawJson} of the service's offer.
// download_and_install {rid, onEvent}: the download's progress goes to the channel as
// {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":
// {"chunkLength":n}} per piece and {"event":"Finished"}. On success the call is never
// answered: the launcher ends. Bad arguments reject with the invalid-args texts of `rid`
// and `onEvent`.
//
// Thread rules: the plugin runs on the main thread and answers at once; the work runs as
// tasks on the runtime, which answer the call from their own threads. Several calls may
// run at once. An internal fault rejects with "internal error: <what>".

#include <memory>

#include "runtime/runtime.h"
#include "services/updater/updater.h"
#include "shell/core/event_delivery.h"
#include "shell/core/router.h"

namespace zellwyn_launcher::shell {

// The plugin for Router::add_plugin("updater", ...). `runtime` and `events` must outlive
// every call's task.
std::shared_ptr<Plugin> make_updater_plugin(runtime::Runtime& runtime, EventHub& events,
                                            services::updater::UpdaterOptions options);

}  // namespace zellwyn_launcher::shell

#pragma once
// The scripts the window runs in every page of our own origin before the page's own
// scripts: the IPC bridge, the link and drag-strip scripts, and the global API object
// with its plugin members. Fixed program text; safe to read from any thread.

#include <string_view>
#include <vector>

#include "shell/core/app_config.h"

namespace zellwyn_launcher::shell {

// window.__ZELLWYN_INTERNALS__: invoke(cmd, args) -> Promise (rejects with the error
// value, a string for every rejection of this program), listen(event, fn) -> Promise of
// an unlisten function, Channel (serialised {"__channel": id}), and deliver(batch) for
// the window host. The interface's own bridge speaks the same wire and receives the same
// batches through window.__zellwyn_deliver.
std::string_view bridge_script();
// A click on a link with target "_blank" and a web, mail or telephone address becomes
// "plugin:shell|open" and the link's own navigation is cancelled.
std::string_view link_script();
// The attribute that marks the drag strip.
inline constexpr std::string_view kDragRegionAttribute = "data-zellwyn-drag-region";
// A primary press on a marked element asks to move the window; the second press of a
// double click asks to toggle maximised.
std::string_view drag_region_script();
// window.__ZELLWYN__, then its dialog, fs, shell and updater members: five scripts, core first.
std::vector<std::string_view> global_api_scripts();

// Everything, in the order the window adds it: bridge, links, drag strip, then the
// global API scripts when the configuration asks for them.
std::vector<std::string_view> init_scripts(const AppConfig& config);

}  // namespace zellwyn_launcher::shell

// Commands whose work lands with the Workshop and update engine: each reads its
// arguments as the dispatcher's table says, then answers that it is not available yet.

#include "commands/commands.h"
#include "records/manifest.h"
#include "records/workshop.h"

namespace zellwyn_launcher::commands {

namespace {
Answer not_available(const CallArgs& args) {
    return fail(LauncherError::internal(args.command() + " is not available yet"));
}
using Texts = json::List<json::String>;
}  // namespace

runtime::Task<Answer> check_for_updates(App&, const CallArgs& args) {
    (void)args.get<json::String>("installPath");
    co_return not_available(args);
}

runtime::Task<Answer> verify_installed_files(App&, const CallArgs& args) {
    (void)args.get<json::String>("installPath");
    co_return not_available(args);
}

runtime::Task<Answer> perform_update(App&, const CallArgs& args) {
    (void)args.get<json::String>("installPath");
    (void)args.get<records::ManifestFileListKind>("files");
    (void)args.get<Texts>("filesToDelete");
    co_return not_available(args);
}

runtime::Task<Answer> perform_update_v2(App&, const CallArgs& args) {
    co_return not_available(args);
}

runtime::Task<Answer> perform_full_update(App&, const CallArgs& args) {
    (void)args.get<json::String>("installPath");
    (void)args.get<records::ManifestFileListKind>("files");
    (void)args.get<Texts>("filesToDelete");
    (void)args.get<records::WorkshopModInfoListKind>("workshopMods");
    (void)args.get<Texts>("allWorkshopModIds");
    co_return not_available(args);
}

}  // namespace zellwyn_launcher::commands

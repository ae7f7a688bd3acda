/*
 * Carries the page's update calls to the updater service and turns its results into JSON. handle
 * reads the arguments on the calling thread, then spawns a coroutine that awaits the service and
 * answers through its own copy of the responder. Download progress takes another way: the sink
 * formats each event with progress_message and sends it to the page's channel through the
 * EventHub. Both commands share one Updater, which the running tasks keep alive; the runtime and
 * the hub are held by reference only.
 */
#include "shell/plugins/updater_plugin.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "json/writer.h"

namespace zellwyn_launcher::shell {

namespace {

namespace updater = services::updater;

// `data` writes only the members; the braces around them are written here. An empty function
// leaves the "data" key out altogether, as for Finished.
std::string channel_message(std::string_view event,
                            const std::function<void(json::Writer&)>& data) {
    json::Writer w;
    w.begin_object();
    w.key("event");
    w.string(event);
    if (data) {
        w.key("data");
        w.begin_object();
        data(w);
        w.end_object();
    }
    w.end_object();
    return w.take();
}

// The channel message of one download event.
std::string progress_message(const updater::DownloadEvent& e) {
    using Kind = updater::DownloadEvent::Kind;
    switch (e.kind) {
        case Kind::Started:
            return channel_message("Started", [&](json::Writer& w) {
                w.key("contentLength");
                // An unknown length is written as null, so the key is present in every Started
                // message.
                e.content_length ? w.u64(*e.content_length) : w.null();
            });
        case Kind::Progress:
            return channel_message("Progress", [&](json::Writer& w) {
                w.key("chunkLength");
                w.u64(e.chunk_length);
            });
        case Kind::Finished:
            break;
    }
    return channel_message("Finished", {});
}

// The update object the page keeps as its pending update.
std::string update_object(const updater::Offer& offer) {
    const updater::OfferedUpdate& update = offer.update;
    json::Writer w;
    w.begin_object();
    w.key("rid");
    // The page names the offer by this number when it calls download_and_install.
    w.u64(offer.rid);
    w.key("currentVersion");
    w.string(offer.current_version);
    w.key("version");
    w.string(update.version);
    w.key("date");
    update.date ? w.string(*update.date) : w.null();
    w.key("body");
    update.body ? w.string(*update.body) : w.null();
    w.key("rawJson");
    // Embedded as a JSON value, not as a quoted string, so the page reads its members directly.
    w.value(update.raw);
    w.end_object();
    return w.take();
}

// The service and the responder are taken by value, so the coroutine's frame owns them: the
// PluginCall they came from may be gone by the time the task resumes.
runtime::Task<void> run_check(std::shared_ptr<updater::Updater> service, ipc::Responder respond) {
    auto offer = co_await service->check();
    // Two layers are unwrapped: the outer result says whether the check worked, the inner optional
    // whether there is an update. No update is a success and answers null.
    if (!offer) {
        reject(respond, offer.error());
    } else if (!*offer) {
        resolve_null(respond);
    } else {
        respond(true, update_object(**offer));
    }
}

runtime::Task<void> run_install(std::shared_ptr<updater::Updater> service, EventHub& events,
                                std::uint64_t rid, std::uint64_t channel, ipc::Responder respond) {
    // The hub is captured by reference and the channel number by copy, so a late progress event
    // still needs the hub to be alive.
    updater::ProgressSink progress = [&events, channel](const updater::DownloadEvent& e) {
        events.send_channel(channel, progress_message(e));
    };
    auto done = co_await service->download_and_install(rid, std::move(progress));
    // Success ends the process; a test's exit hook returns, and the call stays unanswered.
    if (!done) reject(respond, done.error());
}

class UpdaterPlugin final : public Plugin {
  public:
    UpdaterPlugin(runtime::Runtime& rt, EventHub& events, updater::UpdaterOptions options)
        : runtime_(rt),
          events_(events),
          service_(std::make_shared<updater::Updater>(std::move(options))) {}

    bool handle(PluginCall& call) override {
        if (call.command == "check") {
            spawn(run_check(service_, call.respond), call.respond);
            return true;
        }
        if (call.command == "download_and_install") {
            // Both arguments are checked before anything is spawned, so a bad one is rejected at
            // once and no download starts.
            auto rid = u64_arg(call, "rid");
            if (!rid) return reject(call.respond, rid.error()), true;
            auto channel = channel_arg(call, "onEvent");
            if (!channel) return reject(call.respond, channel.error()), true;
            spawn(run_install(service_, events_, *rid, *channel, call.respond), call.respond);
            return true;
        }
        return false;
    }

  private:
    // The tasks report the service's own errors themselves; this callback rejects only when an
    // exception escaped one. Without an exception it sends nothing, since a second answer would
    // follow the one the task gave.
    void spawn(runtime::Task<void> task, ipc::Responder respond) {
        runtime_.spawn(std::move(task), [respond](std::exception_ptr error) {
            if (error) reject(respond, "internal error: " + runtime::describe_exception(error));
        });
    }

    runtime::Runtime& runtime_;
    EventHub& events_;
    std::shared_ptr<updater::Updater> service_;
};

}  // namespace

std::shared_ptr<Plugin> make_updater_plugin(runtime::Runtime& runtime, EventHub& events,
                                            services::updater::UpdaterOptions options) {
    return std::make_shared<UpdaterPlugin>(runtime, events, std::move(options));
}

}  // namespace zellwyn_launcher::shell

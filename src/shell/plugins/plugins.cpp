/*
 * Answers the page's event, shell, window and file-access calls, with one Plugin subclass for each
 * group. handle compares call.command with the names it knows: true means the call was dealt with,
 * by an answer or a rejection, while false is returned before anything goes to call.respond. The
 * event and window plugins hold plain references, so the EventHub and the WindowControl must
 * outlive them; the shell plugin shares ownership of its opener. add_standard_plugins builds the
 * four and hands them to the router under their names.
 */
#include "shell/plugins/plugins.h"

#include "json/json.h"

namespace zellwyn_launcher::shell {

namespace {

class EventPlugin final : public Plugin {
  public:
    explicit EventPlugin(EventHub& events) : events_(events) {}

    bool handle(PluginCall& call) override {
        if (call.command == "listen") {
            auto event = string_arg(call, "event");
            // The comma expression rejects first and then yields true: a bad argument still counts
            // as handled, because the call already has its answer.
            if (!event) return reject(call.respond, event.error()), true;
            auto handler = u64_arg(call, "handler");
            if (!handler) return reject(call.respond, handler.error()), true;
            auto id = events_.listen(std::move(*event), *handler);
            // The answer is JSON text, and a number's decimal digits are already valid JSON: id 7
            // is sent as 7, without quotes. The page passes it back as `eventId` to unlisten.
            call.respond(true, std::to_string(id));
            return true;
        }
        if (call.command == "unlisten") {
            auto event = string_arg(call, "event");
            if (!event) return reject(call.respond, event.error()), true;
            auto id = u64_arg(call, "eventId");
            if (!id) return reject(call.respond, id.error()), true;
            events_.unlisten(*event, *id);
            resolve_null(call.respond);
            return true;
        }
        if (call.command == "emit" || call.command == "emit_to") {
            auto event = string_arg(call, "event");
            if (!event) return reject(call.respond, event.error()), true;
            const json::Value* payload = call.args.find("payload");
            // A missing payload reaches the listeners as JSON null; one that is present is written
            // out again as compact JSON.
            events_.emit(std::move(*event), payload ? json::to_compact(*payload) : "null");
            resolve_null(call.respond);
            return true;
        }
        return false;
    }

  private:
    EventHub& events_;
};

class ShellPlugin final : public Plugin {
  public:
    explicit ShellPlugin(std::shared_ptr<platform::Opener> opener) : opener_(std::move(opener)) {}

    bool handle(PluginCall& call) override {
        if (call.command != "open") return false;
        auto path = string_arg(call, "path");
        if (!path) return reject(call.respond, path.error()), true;
        // Checked before the opener is looked at, so a refused address never reaches it and gets
        // the same text whether or not there is an opener.
        if (!platform::is_openable_address(*path)) {
            return reject(call.respond, "Not allowed to open address " + *path), true;
        }
        if (!opener_) return reject(call.respond, "No handler to open " + *path), true;
        auto opened = opener_->open(*path);
        if (!opened) return reject(call.respond, opened.error().text()), true;
        resolve_null(call.respond);
        return true;
    }

  private:
    std::shared_ptr<platform::Opener> opener_;
};

class WindowPlugin final : public Plugin {
  public:
    explicit WindowPlugin(WindowControl& window) : window_(window) {}

    bool handle(PluginCall& call) override {
        if (call.command != "internal_toggle_maximize") return false;
        window_.toggle_maximize();
        resolve_null(call.respond);
        return true;
    }

  private:
    WindowControl& window_;
};

class FsPlugin final : public Plugin {
  public:
    bool handle(PluginCall& call) override {
        // No path scope is granted to the page, so no path passes.
        std::string path;
        // The path serves only the error text. A missing one leaves the text ending after the
        // colon, and one that is not a string is shown as JSON: {"path":5} gives "forbidden path:
        // 5".
        if (const json::Value* p = call.args.is_object() ? call.args.find("path") : nullptr) {
            path = p->is_string() ? p->as_string() : json::to_compact(*p);
        }
        reject(call.respond, "forbidden path: " + path);
        return true;
    }
};

}  // namespace

std::shared_ptr<Plugin> make_event_plugin(EventHub& events) {
    return std::make_shared<EventPlugin>(events);
}
std::shared_ptr<Plugin> make_shell_plugin(std::shared_ptr<platform::Opener> opener) {
    return std::make_shared<ShellPlugin>(std::move(opener));
}
std::shared_ptr<Plugin> make_window_plugin(WindowControl& window) {
    return std::make_shared<WindowPlugin>(window);
}
std::shared_ptr<Plugin> make_fs_plugin() {
    return std::make_shared<FsPlugin>();
}

void add_standard_plugins(Router& router, EventHub& events,
                          std::shared_ptr<platform::Opener> opener, WindowControl& window) {
    router.add_plugin("event", make_event_plugin(events));
    router.add_plugin("shell", make_shell_plugin(std::move(opener)));
    router.add_plugin("window", make_window_plugin(window));
    router.add_plugin("fs", make_fs_plugin());
}

}  // namespace zellwyn_launcher::shell

#include "shell/gtk/shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "json/json.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/window_activity.h"

namespace zellwyn_launcher::shell::gtk {

namespace {

constexpr const char* kScheme = "zellwyn";
constexpr std::string_view kLocalPrefix = "zellwyn://localhost";

// A page address of our own origin: "zellwyn://localhost" followed by nothing, a path,
// a query or a fragment (never "zellwyn://localhost.evil").
bool is_local_address(std::string_view uri) {
    if (uri.substr(0, kLocalPrefix.size()) != kLocalPrefix) return false;
    std::string_view rest = uri.substr(kLocalPrefix.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// Runs `fn` on the main loop (at once when called there).
void on_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The text setup's failure is shown with: the I/O error's own words, the detail of
// the text variants, else the display text.
std::string setup_error_text(const LauncherError& e) {
    if (const IoError* io = e.io_error()) return io->text();
    if (!e.message().empty()) return e.message();
    return e.text();
}

Result<void> default_open(const std::string& address) {
    // Argument vector only: the address never passes through a shell.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(address.c_str()), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "xdg-open failed";
        if (error) g_error_free(error);
        return fail(LauncherError::launcher(text));
    }
    return {};
}

// The compositor redraws only what changed in a frame, not the whole window: under software
// rendering a frame of a small pulsing dot costs about a quarter of a whole-window frame.
void enable_damage_compositing(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature),
                        "UseDamagingInformationForCompositing") == 0) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
        }
    }
    webkit_feature_list_unref(features);
}

// One pending answer of the page's postMessage. Released on the main thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::atomic<bool> answered{false};

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
};

std::shared_ptr<PendingReply> make_pending(WebKitScriptMessageReply* r, JSCContext* c) {
    return std::shared_ptr<PendingReply>(new PendingReply(r, c),
                                         [](PendingReply* p) { on_main([p] { delete p; }); });
}

void answer_now(PendingReply& p, const std::string& envelope) {
    JSCValue* v = jsc_value_new_string(p.js, envelope.c_str());
    webkit_script_message_reply_return_value(p.reply, v);
    g_object_unref(v);
}

commands::Responder make_responder(std::shared_ptr<PendingReply> pending) {
    return [pending](bool ok, std::string json) {
        if (pending->answered.exchange(true)) return;
        std::string envelope = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
        envelope += json.empty() ? "null" : json;
        envelope += '}';
        on_main([pending, envelope = std::move(envelope)] { answer_now(*pending, envelope); });
    };
}

}  // namespace

struct Shell::Impl final : WindowControl {
    const AppContext& ctx;
    WindowOptions options;
    EventHub events;
    Dispatcher dispatcher;
    std::unique_ptr<Router> router;
    std::shared_ptr<DialogBackend> dialogs;
    GtkDialogBackend* gtk_dialogs = nullptr;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;

    std::atomic<int> exit_code{0};
    bool running = false;
    bool quitting = false;
    // Guards callbacks queued by other threads against a shell that is already gone.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    Impl(const AppContext& c, WindowOptions o) : ctx(c), options(std::move(o)) {}

    void toggle_maximize() override {
        if (!window) return;
        if (gtk_window_is_maximized(GTK_WINDOW(window))) {
            gtk_window_unmaximize(GTK_WINDOW(window));
        } else {
            gtk_window_maximize(GTK_WINDOW(window));
        }
    }

    void quit(int code) {
        if (quitting) return;
        quitting = true;
        exit_code = code;
        if (running) gtk_main_quit();
    }

    void open_external(const std::string& uri) {
        if (!is_openable_address(uri)) return;
        auto r = options.opener ? options.opener(uri) : default_open(uri);
        (void)r;  // nothing is shown for a failed open
    }

    void schedule_events() {
        // At the default priority, not as an idle: a page that keeps the view busy
        // (animations, scrolling) must not hold its events back.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* impl = static_cast<Impl*>(p);
                auto batch = impl->events.take_batch();
                if (!batch.script.empty() && impl->view) {
                    webkit_web_view_evaluate_javascript(
                        impl->view, batch.script.c_str(), static_cast<gssize>(batch.script.size()),
                        nullptr, nullptr, nullptr, nullptr, nullptr);
                }
                return batch.more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    // --- WebKit callbacks -------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        if (!is_local_address(uri)) {
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        std::string_view path = uri.substr(kLocalPrefix.size());
        if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
            path = path.substr(0, cut);
        auto served =
            serve_asset(*impl->ctx.assets, impl->ctx.config.csp, path.empty() ? "/" : path);
        if (!served) {
            GError* e =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        auto* bytes_owner = new std::string(std::move(served->bytes));
        GBytes* bytes = g_bytes_new_with_free_func(
            bytes_owner->data(), bytes_owner->size(),
            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
        gsize size = g_bytes_get_size(bytes);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (served->csp) {
            soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        auto pending = make_pending(reply, jsc_value_get_context(value));
        commands::Responder respond = make_responder(pending);

        const char* page = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
        Invocation call;
        call.origin = page && is_local_address(page) ? Origin::local_origin()
                                                     : Origin::remote(page ? page : "");
        call.respond = respond;

        std::string text;
        if (jsc_value_is_string(value)) {
            gchar* s = jsc_value_to_string(value);
            text = s;
            g_free(s);
        }
        // The message is checked once; its arguments go on as the text they were sent as.
        auto parsed = json::check_document(text);
        std::optional<json::RawValue> cmd, args;
        if (parsed) {
            for (auto& [key, value] : parsed->members()) {
                if (key == "cmd") cmd = value;
                if (key == "args") args = value;
            }
        }
        if (!cmd || !cmd->is_string()) {
            reject(respond,
                   parsed ? std::string("IPC message without a command") : parsed.error().message);
            return TRUE;
        }
        call.name = cmd->as_string();
        if (impl->options.on_call) impl->options.on_call(call.name);
        if (args) {
            json::keep_only(text, args->text());
            call.payload_json = std::move(text);
            call.payload_checked = true;
        } else {
            call.payload_json = "{}";
        }
        impl->router->handle(std::move(call));
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            (is_local_address(u) || u == "about:blank")) {
            return FALSE;
        }
        // Other pages never open inside the window: the system's handler gets them.
        webkit_policy_decision_ignore(decision);
        if (!is_local_address(u)) impl->open_external(std::string(u));
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && !is_local_address(uri)) impl->open_external(uri);
        return nullptr;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->events.clear_listeners();
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, impl->ctx.config.package.package_name.c_str());
        webkit_application_info_set_version(info,
                                            static_cast<guint64>(impl->ctx.config.package.major),
                                            static_cast<guint64>(impl->ctx.config.package.minor),
                                            static_cast<guint64>(impl->ctx.config.package.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             return static_cast<Impl*>(d)->view;
                         }),
                         impl);
    }

    // --- building the window ----------------------------------------------------------

    void build() {
        const WindowConfig& w = ctx.config.window;
        std::string data_dir = options.data_directory;
        std::string cache_dir;
        if (data_dir.empty()) {
            gchar* d =
                g_build_filename(g_get_user_data_dir(), ctx.config.identifier.c_str(), nullptr);
            gchar* c =
                g_build_filename(g_get_user_cache_dir(), ctx.config.identifier.c_str(), nullptr);
            data_dir = d;
            cache_dir = c;
            g_free(d);
            g_free(c);
        } else {
            cache_dir = data_dir + "/cache";
        }
        auto* data_manager = WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                         "base-cache-directory", cache_dir.c_str(), nullptr));
        web_context = webkit_web_context_new_with_website_data_manager(data_manager);
        g_object_unref(data_manager);

        webkit_web_context_register_uri_scheme(web_context, kScheme, &Impl::on_scheme_request, this,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        if (options.automation) {
            webkit_web_context_set_automation_allowed(web_context, TRUE);
            g_signal_connect(web_context, "automation-started",
                             G_CALLBACK(&Impl::on_automation_started), this);
        }

        content = webkit_user_content_manager_new();
        // Scripts and the bridge only for pages of our own origin, top frame only.
        const gchar* allow[] = {"zellwyn://localhost/*", nullptr};
        auto add_script = [&](std::string_view source) {
            std::string text(source);
            WebKitUserScript* script =
                webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        };
        for (auto s : ctx.init_scripts)
            add_script(s);
        for (const auto& s : options.extra_init_scripts)
            add_script(s);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc",
                                                                               nullptr);
        g_signal_connect(content, "script-message-with-reply-received::ipc",
                         G_CALLBACK(&Impl::on_message), this);

        view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
            "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_javascript(settings, w.javascript_disabled ? FALSE : TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        enable_damage_compositing(settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
        g_signal_connect(
            view, "close",
            G_CALLBACK(+[](WebKitWebView*, gpointer d) { static_cast<Impl*>(d)->quit(0); }), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(window);
        gtk_window_set_title(win, w.title.c_str());
        gtk_window_set_default_size(win, w.width, w.height);
        GdkGeometry hints{};
        hints.min_width = w.min_width;
        hints.min_height = w.min_height;
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(win, w.resizable ? TRUE : FALSE);
        gtk_window_set_decorated(win, w.decorations ? TRUE : FALSE);
        if (w.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        set_default_icon();
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "delete-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                             static_cast<Impl*>(d)->quit(0);
                             return TRUE;
                         }),
                         this);
        if (gtk_dialogs) gtk_dialogs->set_parent(win);
        watch_window_activity(win, view);
    }

    void set_default_icon() {
        auto icon = ctx.default_icon_rgba;
        if (icon.size() != static_cast<std::size_t>(kDefaultIconSize * kDefaultIconSize * 4))
            return;
        GBytes* bytes = g_bytes_new(icon.data(), icon.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kDefaultIconSize,
                                      kDefaultIconSize, kDefaultIconSize * 4);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
};

Shell::Shell(const AppContext& context, WindowOptions options)
    : impl_(std::make_unique<Impl>(context, std::move(options))) {
    gtk_init(nullptr, nullptr);
    impl_->router = std::make_unique<Router>(
        impl_->ctx.permissions,
        [impl = impl_.get()](commands::IpcCall call) {
            return impl->dispatcher && impl->dispatcher(std::move(call));
        },
        impl_->events);
    add_standard_plugins(
        *impl_->router, impl_->events,
        [impl = impl_.get()](const std::string& address) -> Result<void> {
            return impl->options.opener ? impl->options.opener(address) : default_open(address);
        },
        *impl_);
    if (impl_->options.dialogs) {
        impl_->dialogs = impl_->options.dialogs;
    } else {
        auto gtk_dialogs = std::make_shared<GtkDialogBackend>();
        impl_->gtk_dialogs = gtk_dialogs.get();
        impl_->dialogs = std::move(gtk_dialogs);
    }
    auto token = impl_->alive;
    impl_->events.set_wakeup([impl = impl_.get(), token] {
        on_main([impl, token] {
            if (*token) impl->schedule_events();
        });
    });
}

Shell::~Shell() {
    *impl_->alive = false;
    impl_->events.set_wakeup({});
    if (impl_->gtk_dialogs) impl_->gtk_dialogs->set_parent(nullptr);
    if (impl_->window) gtk_widget_destroy(impl_->window);
    impl_->window = nullptr;
    impl_->view = nullptr;
    // Let queued main-loop work that still points at us run against the dead token.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    if (impl_->content) g_object_unref(impl_->content);
    if (impl_->web_context) g_object_unref(impl_->web_context);
}

EventHub& Shell::events() {
    return impl_->events;
}
DialogBackend& Shell::dialogs() {
    return *impl_->dialogs;
}
Router& Shell::router() {
    return *impl_->router;
}

void Shell::request_exit(int code) {
    auto token = impl_->alive;
    Impl* impl = impl_.get();
    on_main([impl, token, code] {
        if (*token) impl->quit(code);
    });
}

Result<void> Shell::set_window_icon_png(std::span<const unsigned char> png) {
    if (!impl_->window) return fail(LauncherError::internal("the window does not exist yet"));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        std::string text = error ? error->message : "invalid image";
        if (error) g_error_free(error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return fail(LauncherError::internal(text));
    }
    gtk_window_set_icon(GTK_WINDOW(impl_->window), gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    return {};
}

int Shell::run(Dispatcher dispatcher, SetupHook setup) {
    Impl& impl = *impl_;
    impl.dispatcher = std::move(dispatcher);
    impl.build();
    gtk_widget_show_all(impl.window);
    std::string start = std::string(kLocalPrefix) + "/";
    webkit_web_view_load_uri(impl.view, start.c_str());

    struct SetupCall {
        Impl* impl;
        SetupHook hook;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            auto* call = static_cast<SetupCall*>(p);
            if (call->hook && !call->impl->quitting) {
                auto r = call->hook();
                if (!r) {
                    std::fprintf(stderr,
                                 "Failed to setup app: error encountered during setup hook: %s\n",
                                 setup_error_text(r.error()).c_str());
                    std::fflush(stderr);
                    call->impl->quit(101);
                }
            }
            return G_SOURCE_REMOVE;
        },
        new SetupCall{&impl, std::move(setup)},
        [](gpointer p) { delete static_cast<SetupCall*>(p); });

    impl.running = !impl.quitting;
    if (impl.running) gtk_main();
    impl.running = false;
    return impl.exit_code;
}

void* Shell::native_window() const {
    return impl_->window;
}
void* Shell::native_view() const {
    return impl_->view;
}

void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

void run_window(const AppContext& context, std::function<Dispatcher(Shell&)> make_dispatcher,
                std::function<SetupHook(Shell&)> make_setup, WindowOptions options) {
    // Never destroyed: tasks still running at the exit may hold the shell.
    auto* shell = new Shell(context, std::move(options));
    Dispatcher dispatcher = make_dispatcher ? make_dispatcher(*shell) : Dispatcher{};
    SetupHook setup = make_setup ? make_setup(*shell) : SetupHook{};
    exit_process(shell->run(std::move(dispatcher), std::move(setup)));
}

}  // namespace zellwyn_launcher::shell::gtk

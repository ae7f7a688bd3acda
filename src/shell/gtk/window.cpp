// Building the window: the web context with its storage, the scheme and automation, the
// view with our scripts, the IPC bridge and the navigation policy, and the GTK window around
// it with the configured size, hints and icon.

#include <cstring>
#include <string>

#include "shell/gtk/automation.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/shell_impl.h"
#include "shell/gtk/window_activity.h"

namespace zellwyn_launcher::shell::gtk {

namespace {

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

// The page's own background: Tailwind's zinc-950, behind the layout (ui/src/app/Layout.tsx)
// and beneath it (ui/src/styles/index.css). The window and the view show it until the page
// draws its first frame: GTK's grey and then WebKit's white flashed for a second or two
// before the dark page.
constexpr const char* kPageBackground = "rgb(9, 9, 11)";

void paint_page_background(GtkWidget* window, WebKitWebView* view) {
    GdkRGBA colour{};
    gdk_rgba_parse(&colour, kPageBackground);
    webkit_web_view_set_background_color(view, &colour);
    std::string style = std::string("window { background-color: ") + kPageBackground + "; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, style.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// The lists a <select> opens are GTK's own popups, which follow GTK's theme rather than the
// page's `color-scheme`: without this the language list opened white over the dark page.
void prefer_dark_controls() {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace

void Shell::Impl::build() {
    const WindowConfig& w = ctx.config.window;
    std::string data_dir = options.data_directory;
    std::string cache_dir;
    if (data_dir.empty()) {
        gchar* d = g_build_filename(g_get_user_data_dir(), ctx.config.identifier.c_str(), nullptr);
        gchar* c = g_build_filename(g_get_user_cache_dir(), ctx.config.identifier.c_str(), nullptr);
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

    register_app_scheme(web_context, ctx);
    if (options.automation) allow_automation(web_context, ctx.config.package, &view);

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
    connect_ipc_bridge(content, bridge);

    view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
        "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, w.javascript_disabled ? FALSE : TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    enable_damage_compositing(settings);
    bridge.view = view;
    connect_navigation_policy(view, options.opener);
    // A new page starts without listeners.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                         if (event == WEBKIT_LOAD_COMMITTED)
                             static_cast<Impl*>(d)->events.clear_listeners();
                     }),
                     this);
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer d) {
            static_cast<Impl*>(d)->on_page_process_ended(reason);
        }),
        this);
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
    paint_page_background(window, view);
    prefer_dark_controls();
    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                         static_cast<Impl*>(d)->quit(0);
                         return TRUE;
                     }),
                     this);
    if (gtk_dialogs) gtk_dialogs->set_parent(win);
    watch_window_activity(win, view);
}

void Shell::Impl::set_default_icon() {
    auto icon = ctx.default_icon_rgba;
    if (icon.size() != static_cast<std::size_t>(kDefaultIconSize * kDefaultIconSize * 4)) return;
    GBytes* bytes = g_bytes_new(icon.data(), icon.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kDefaultIconSize,
                                  kDefaultIconSize, kDefaultIconSize * 4);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

}  // namespace zellwyn_launcher::shell::gtk

// The baseline of the window benchmark: the least a GTK + WebKitGTK program needs to show a
// static page in a window of the launcher's size. It serves one page from memory under a
// scheme of its own, as the launcher does, and quits when its window is closed.
//   zl-bench-minimal-window [ADDRESS]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

// A dark page with a panel, a heading and text: enough that its first frame cannot be
// mistaken for the blank one.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>minimal</title></head>
<body style="margin:0;background:#09090b;color:#fff;font-family:sans-serif;display:flex;height:100vh">
<aside style="width:256px;background:#18181b;padding:24px"><h1 style="color:#dc2626">Minimal</h1>
<p>One</p><p>Two</p><p>Three</p></aside>
<main style="flex:1;padding:32px"><h2 style="font-size:48px">A static page</h2>
<p style="font-size:20px;color:#d4d4d8">Nothing on this page moves.</p>
<div style="margin-top:24px;height:200px;border-radius:24px;background:#27272a"></div></main>
</body></html>)";

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)),
                                     "text/html");
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "minimal", serve, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    // Another address as the first argument: a page to try a cost on beside the baseline.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argc > 1 ? argv[1] : "minimal://page/");
    gtk_main();
    return 0;
}

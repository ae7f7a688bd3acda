/*
 * Opens native file and folder choosers from whichever thread asks and reports the choice through
 * a callback. Both public calls end in show, which packs its arguments into a heap task for the
 * main context. The response handler then ends the dialog's life and passes on the path, or
 * nothing.
 */
#include "shell/gtk/dialogs.h"

#include <cctype>
#include <functional>

namespace zellwyn_launcher::shell::gtk {

namespace {

struct Pending {
    platform::DialogCallback done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        // A null name leaves the path empty, so the callback sees the same result as for a
        // cancelled dialog.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = name;
            g_free(name);
        }
    }
    // The callback is moved out first, so it runs last, when neither the record nor this handler's
    // hold on the dialog remains.
    platform::DialogCallback done = std::move(pending->done);
    delete pending;
    g_object_unref(dialog);
    if (done) done(std::move(path));
}

}  // namespace

// Bracketed wildcards match literally: "7z" gives "*.7[zZ]" and "a*" gives "*.[aA][*]".
std::string extension_pattern(const std::string& extension) {
    std::string out = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            out += '[';
            out += static_cast<char>(std::tolower(c));
            out += static_cast<char>(std::toupper(c));
            out += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?') {
            out += '[';
            out += static_cast<char>(c);
            out += ']';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void GtkDialogBackend::open_file(std::string title, std::vector<platform::FileFilter> filters,
                                 platform::DialogCallback done) {
    show(false, std::move(title), std::move(filters), std::move(done));
}

void GtkDialogBackend::open_folder(std::string title, platform::DialogCallback done) {
    show(true, std::move(title), {}, std::move(done));
}

void GtkDialogBackend::show(bool folder, std::string title,
                            std::vector<platform::FileFilter> filters,
                            platform::DialogCallback done) {
    // The task captures this, so the backend must outlive it, and parent_ is read only once the
    // task runs. It can run only once, because it moves the callback out.
    auto* task =
        new std::function<void()>([this, folder, title = std::move(title),
                                   filters = std::move(filters), done = std::move(done)]() mutable {
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                title.c_str(), parent_,
                folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                folder ? "_Select" : "_Open", "_Cancel");
            for (const auto& f : filters) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.name.c_str());
                for (const auto& ext : f.extensions) {
                    gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
                }
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
            }
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
            auto* pending = new Pending{std::move(done)};
            g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
    // Runs the task at once if the caller's thread can own the default context, otherwise queues
    // it; the last function frees it afterwards.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace zellwyn_launcher::shell::gtk

#pragma once
// The file-open and folder-pick dialogs with GtkFileChooserNative.

#include <gtk/gtk.h>

#include "platform/dialogs.h"

namespace zellwyn_launcher::shell::gtk {

class GtkDialogBackend final : public platform::DialogBackend {
  public:
    // Main thread: the window the dialogs belong to (null: none).
    void set_parent(GtkWindow* parent) { parent_ = parent; }

    // Any thread; the dialog opens on the main loop and the callback runs there.
    void open_file(std::string title, std::vector<platform::FileFilter> filters,
                   platform::DialogCallback done) override;
    void open_folder(std::string title, platform::DialogCallback done) override;

  private:
    void show(bool folder, std::string title, std::vector<platform::FileFilter> filters,
              platform::DialogCallback done);

    GtkWindow* parent_ = nullptr;  // main thread only
};

// "exe" -> "*.[eE][xX][eE]": extensions match whatever their letters' case.
std::string extension_pattern(const std::string& extension);

}  // namespace zellwyn_launcher::shell::gtk

#pragma once
// The native file-open and folder-pick dialogs, behind an interface so the commands can
// be tested with a fake and the window host can show the real ones.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zellwyn_launcher::platform {

struct FileFilter {
    std::string name;                     // shown to the user, e.g. "Arma 3"
    std::vector<std::string> extensions;  // without the dot, e.g. {"exe"}
};

// Receives the chosen path (UTF-8), or nullopt when the user cancelled. Called at most
// once, on the window's main thread. When the dialog cannot be shown at all the callback
// is destroyed without being called; the caller detects that through what it captured
// (for example a guard whose destructor closes the caller's channel).
using DialogCallback = std::function<void(std::optional<std::string> path)>;

class DialogBackend {
  public:
    virtual ~DialogBackend() = default;

    // Both may be called from any thread and return at once; the dialog is shown
    // without blocking the main loop. An empty `filters` list shows all files.
    virtual void open_file(std::string title, std::vector<FileFilter> filters,
                           DialogCallback done) = 0;
    virtual void open_folder(std::string title, DialogCallback done) = 0;
};

// Answers dialogs from a list, one entry per dialog in order: a path, or an empty line
// for a cancel; once the list is used up every dialog is cancelled. For the test build.
class ScriptedDialogBackend final : public DialogBackend {
  public:
    explicit ScriptedDialogBackend(std::vector<std::string> answers);
    // One answer per line of the file; a missing file gives an empty list.
    static std::unique_ptr<ScriptedDialogBackend> from_file(const std::string& path);

    // The callback runs on the calling thread.
    void open_file(std::string title, std::vector<FileFilter> filters,
                   DialogCallback done) override;
    void open_folder(std::string title, DialogCallback done) override;

    struct Request {
        bool folder;
        std::string title;
        std::vector<FileFilter> filters;
    };
    std::vector<Request> requests() const;

  private:
    std::optional<std::string> next(Request r);

    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zellwyn_launcher::platform

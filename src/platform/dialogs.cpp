/*
 * Answers dialog requests from a prepared list instead of showing anything. Both open functions
 * log their request and draw an answer through next, then run the callback before they return. The
 * list, its position and the log sit in one State behind a mutex.
 */
#include "platform/dialogs.h"

#include <fstream>
#include <mutex>

namespace zellwyn_launcher::platform {

struct ScriptedDialogBackend::State {
    std::mutex mutex;
    std::vector<std::string> answers;
    std::size_t next = 0;
    std::vector<Request> requests;
};

ScriptedDialogBackend::ScriptedDialogBackend(std::vector<std::string> answers)
    : state_(std::make_shared<State>()) {
    state_->answers = std::move(answers);
}

std::unique_ptr<ScriptedDialogBackend> ScriptedDialogBackend::from_file(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Lines are split at the line feed only, so a CRLF file would otherwise leave a carriage
        // return at the end of each path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return std::make_unique<ScriptedDialogBackend>(std::move(lines));
}

std::optional<std::string> ScriptedDialogBackend::next(Request r) {
    std::lock_guard lock(state_->mutex);
    // Recorded before the answer is looked up, so cancelled dialogs appear in the log too.
    state_->requests.push_back(std::move(r));
    if (state_->next >= state_->answers.size()) return std::nullopt;
    // An empty answer also uses up its entry: "a", "", "b" gives a, a cancel, then b.
    std::string a = state_->answers[state_->next++];
    if (a.empty()) return std::nullopt;
    return a;
}

void ScriptedDialogBackend::open_file(std::string title, std::vector<FileFilter> filters,
                                      DialogCallback done) {
    auto answer = next(Request{false, std::move(title), std::move(filters)});
    // next has released the mutex by now, so the callback may open another dialog without a
    // deadlock.
    if (done) done(std::move(answer));
}

void ScriptedDialogBackend::open_folder(std::string title, DialogCallback done) {
    auto answer = next(Request{true, std::move(title), {}});
    if (done) done(std::move(answer));
}

std::vector<ScriptedDialogBackend::Request> ScriptedDialogBackend::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace zellwyn_launcher::platform

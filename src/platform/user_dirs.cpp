/*
 * Works out the configuration root and the Documents folder from HOME, XDG_CONFIG_HOME and the
 * text of user-dirs.dirs. The two functions ending in _from decide purely from the values handed
 * to them, while the System classes fetch those values from the environment and the disk at each
 * call. Documents depends on the configuration root, because user-dirs.dirs is looked for below
 * it.
 */
#include "platform/user_dirs.h"

#include <cstdlib>
#include <sstream>

#include "platform/file_io.h"

namespace zellwyn_launcher::platform {

namespace {

// Keeps an unset variable (none) apart from one set to an empty text; the callers treat both as
// unusable.
std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Adds a slash only where one is missing: "/home/a" and ".config" give "/home/a/.config", "/"
// gives "/.config". An empty folder gives the bare name.
std::string join(std::string folder, std::string_view name) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    folder += name;
    return folder;
}

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents". The file is written in
// shell syntax, so a backslash escapes the next character.
std::optional<std::string> documents_line_value(std::string_view line, const std::string& home) {
    line = skip_blanks(line);
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
    if (line.substr(0, key.size()) != key) return std::nullopt;
    line = skip_blanks(line.substr(key.size()));
    // This test also refuses longer names such as XDG_DOCUMENTS_DIR_OLD, which pass the prefix
    // comparison above.
    if (line.empty() || line.front() != '=') return std::nullopt;
    line = skip_blanks(line.substr(1));
    if (line.empty() || line.front() != '"') return std::nullopt;
    line.remove_prefix(1);

    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            value += line[i];
        }
    }
    // Text after the closing quote is not looked at, but a value that never closes is refused
    // whole rather than taken cut short.
    if (!closed) return std::nullopt;

    constexpr std::string_view home_var = "$HOME";
    std::string path;
    // The name must end right after $HOME: with home "/home/a", "$HOME/Docs" gives "/home/a/Docs",
    // while "$HOMEX/Docs" is refused below as relative.
    if (value.compare(0, home_var.size(), home_var) == 0 &&
        (value.size() == home_var.size() || value[home_var.size()] == '/')) {
        path = home + value.substr(home_var.size());
    } else if (!value.empty() && value.front() == '/') {
        path = value;
    } else {
        return std::nullopt;  // relative paths are not allowed in this file
    }
    // Stops at one character, so "/" stays the root folder instead of becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::optional<std::string> config_root_from(const std::optional<std::string>& home,
                                            const std::optional<std::string>& xdg_config_home) {
    if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
        return *xdg_config_home;
    }
    if (!home || home->empty()) return std::nullopt;
    return join(*home, ".config");
}

std::optional<std::string> documents_dir_from(const std::optional<std::string>& home,
                                              const std::optional<std::string>& user_dirs_text) {
    if (!home || home->empty()) return std::nullopt;
    std::optional<std::string> found;
    if (user_dirs_text) {
        std::istringstream lines(*user_dirs_text);
        std::string line;
        while (std::getline(lines, line)) {
            // A later line without a usable value leaves the earlier find in place.
            if (auto value = documents_line_value(line, *home)) found = std::move(value);
        }
    }
    if (found) return found;
    return join(*home, "Documents");
}

std::optional<std::string> SystemDocumentsDir::resolve_documents_dir() const {
    const auto home = env_value("HOME");
    std::optional<std::string> text;
    if (const auto root = config_root_from(home, env_value("XDG_CONFIG_HOME"))) {
        // A failed read leaves the text at none, which leads to the "Documents" fallback below
        // HOME.
        if (auto content = read_file_bytes(join(*root, "user-dirs.dirs")))
            text = std::move(*content);
    }
    return documents_dir_from(home, text);
}

std::optional<std::string> SystemConfigDir::resolve_config_root() const {
    return config_root_from(env_value("HOME"), env_value("XDG_CONFIG_HOME"));
}

}  // namespace zellwyn_launcher::platform

#pragma once
// The user's folders: Documents (for the game's profiles) and the root of the per-user
// configuration folders (the settings file lives below it).

#include <optional>
#include <string>
#include <string_view>

namespace zellwyn_launcher::platform {

// Where the user's Documents folder is. Implementations are safe to call from any thread.
class DocumentsDirResolver {
  public:
    virtual ~DocumentsDirResolver() = default;
    // None when it cannot be determined.
    virtual std::optional<std::string> resolve_documents_dir() const = 0;
};

// Where the per-user configuration folders are (`~/.config`). Thread-safe.
class ConfigDirResolver {
  public:
    virtual ~ConfigDirResolver() = default;
    // None when it cannot be determined.
    virtual std::optional<std::string> resolve_config_root() const = 0;
};

// The configuration root from the environment values: XDG_CONFIG_HOME when it is set and
// absolute, else HOME joined with ".config"; none when neither gives one (HOME unset or
// empty).
std::optional<std::string> config_root_from(const std::optional<std::string>& home,
                                            const std::optional<std::string>& xdg_config_home);

// The Documents folder: XDG_DOCUMENTS_DIR of the user-dirs.dirs text (`user_dirs_text`,
// none when the file could not be read), "$HOME/..." expanded and absolute paths taken as
// they are, the last valid line winning; else HOME joined with "Documents". None when HOME
// is unset or empty.
std::optional<std::string> documents_dir_from(const std::optional<std::string>& home,
                                              const std::optional<std::string>& user_dirs_text);

// The real ones: they read HOME, XDG_CONFIG_HOME and `<config root>/user-dirs.dirs` at each
// call. The environment must not be changed by another thread meanwhile.
class SystemDocumentsDir final : public DocumentsDirResolver {
  public:
    std::optional<std::string> resolve_documents_dir() const override;
};

class SystemConfigDir final : public ConfigDirResolver {
  public:
    std::optional<std::string> resolve_config_root() const override;
};

// Fixed answers for tests.
class FakeDocumentsDir final : public DocumentsDirResolver {
  public:
    explicit FakeDocumentsDir(std::optional<std::string> dir) : dir_(std::move(dir)) {}
    std::optional<std::string> resolve_documents_dir() const override { return dir_; }

  private:
    std::optional<std::string> dir_;
};

class FakeConfigDir final : public ConfigDirResolver {
  public:
    explicit FakeConfigDir(std::optional<std::string> dir) : dir_(std::move(dir)) {}
    std::optional<std::string> resolve_config_root() const override { return dir_; }

  private:
    std::optional<std::string> dir_;
};

}  // namespace zellwyn_launcher::platform

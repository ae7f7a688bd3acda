#pragma once
// Settings: the player's launcher settings, the content of launcher_settings.json and of
// the get_settings / save_settings IPC values. Plain value; AppState guards the shared one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "json/read.h"

namespace zellwyn_launcher::records {

enum class Theme { Dark, Light, System };

// The kind of the `theme` member: "dark", "light", "system", or the one-member object form
// {"light": null} on reading; always written as the string.
struct ThemeKind {
    using type = Theme;
    static Theme read_text(json::TextReader& r);
    static Theme read_value(const json::Value& v);
    static void write(json::Writer& w, Theme t);
};
std::string_view theme_name(Theme t);

struct Settings {
    std::optional<std::string> arma_path;
    std::optional<std::string> mod_install_path;
    std::uint64_t max_download_speed = 0;
    std::uint32_t parallel_downloads = 8;
    bool auto_launch = false;
    bool notifications_enabled = true;
    bool check_updates_on_startup = true;
    bool close_on_launch = false;
    Theme theme = Theme::Dark;
    std::optional<std::string> last_news_tab;
    bool tos_accepted = false;
    std::string language = "en";
    bool multithreading_enabled = true;
    std::optional<std::string> dev_mode_path;
    std::string arma_fixed_launch_args;
    std::optional<std::string> dev_password_hash;
    std::string launch_params;
    std::string character_name = "Max Mustermann";
    bool launcher_auto_update = true;

    // The defaults, with the fixed launch arguments descrambled.
    static Settings defaults();
    static const json::RecordDef<Settings>& json_def();
    bool operator==(const Settings&) const = default;
};

// Builds a text from scrambled bytes: each byte XOR the scramble table entry at
// (start + i) mod 32, read as Latin-1.
std::string descramble(std::span<const std::uint8_t> source, std::uint8_t start);

// The indented file form (launcher_settings.json), no final line feed.
std::string serialize_settings(const Settings& s);
// The compact answer form of get_settings.
std::string settings_to_json_bytes(const Settings& s);
// The file reader; refusals carry their place.
json::ReadResult<Settings> deserialize_settings(std::string_view text);
// The IPC reader: an object (keys in byte order) or an array of the field values.
json::ReadResult<Settings> settings_from_value(const json::Value& v);

}  // namespace zellwyn_launcher::records

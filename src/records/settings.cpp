/*
 * Converts the launcher settings between the struct and JSON, and builds their defaults. One field
 * table in json_def drives the file form, the compact form and both readers. The theme has its own
 * kind, ThemeKind, because it accepts two spellings on reading, and the default launch arguments
 * are unscrambled when Settings::defaults is called.
 */
#include "records/settings.h"

#include <array>
#include <functional>

namespace zellwyn_launcher::records {

using namespace json;

namespace {

// Indexed by the numeric value of Theme, so the order must match the enum: Dark is 0, Light 1,
// System 2. A new theme needs an entry here, in the enum and in the list given to unknown_variant
// below.
constexpr std::array<std::string_view, 3> theme_names = {"dark", "light", "system"};

// Shared by both readers, which differ in how they report a refusal; `fail` supplies that part.
// The comparison is exact, so "Dark" is unknown.
Theme theme_from_name(std::string_view name, const std::function<void(std::string)>& fail) {
    for (std::size_t i = 0; i < theme_names.size(); ++i) {
        if (theme_names[i] == name) return static_cast<Theme>(i);
    }
    fail(unknown_variant(name, {"dark", "light", "system"}));
    // std::function cannot promise that a call never returns, so a value is needed here. If a
    // callback did return, an unknown name would be read as Dark.
    return Theme::Dark;
}

// The scrambled default of armaFixedLaunchArgs and its table. It is no secret; it is
// kept in this form so the plain text is not one grep away in the binary.
constexpr std::array<std::uint8_t, 32> scramble_table = {
    0x27, 0xe0, 0x68, 0xfe, 0xf3, 0x51, 0x80, 0x1f, 0x19, 0xed, 0x9d, 0xd2, 0xa0, 0x10, 0xdc, 0xdf,
    0x46, 0xb0, 0x43, 0x4b, 0xe0, 0xf8, 0x62, 0xd5, 0x1b, 0x38, 0x35, 0xee, 0x75, 0x6e, 0xc4, 0x34,
};
// Tied to the table above and to the start offset 0 used in Settings::defaults: changing any one
// of the three without the others changes the resulting text.
constexpr std::array<std::uint8_t, 131> scrambled_launch_args = {
    0x0a, 0x8e, 0x07, 0xad, 0x83, 0x3d, 0xe1, 0x6c, 0x71, 0xcd, 0xb0, 0xa1, 0xcb, 0x79, 0xac,
    0x96, 0x28, 0xc4, 0x31, 0x24, 0xc0, 0xd5, 0x15, 0xba, 0x69, 0x54, 0x51, 0xd3, 0x10, 0x03,
    0xb4, 0x40, 0x5e, 0xc0, 0x45, 0x9b, 0x9d, 0x30, 0xe2, 0x73, 0x7c, 0xa5, 0xc9, 0xf2, 0x8d,
    0x78, 0xa9, 0xb8, 0x23, 0xe0, 0x22, 0x2c, 0x85, 0x8b, 0x42, 0xf8, 0x75, 0x57, 0x65, 0x8f,
    0x00, 0x1d, 0xa1, 0x75, 0x52, 0x84, 0x01, 0x91, 0xd3, 0x7c, 0xee, 0x70, 0x5f, 0x84, 0xf1,
    0xb7, 0xf0, 0x71, 0xa8, 0xbc, 0x2e, 0xd9, 0x2d, 0x2c, 0xc0, 0xd5, 0x0c, 0xba, 0x57, 0x57,
    0x52, 0x9d, 0x55, 0x43, 0xaa, 0x55, 0x4a, 0x85, 0x55, 0x85, 0x88, 0x32, 0xe8, 0x7e, 0x6b,
    0x8c, 0xfe, 0xa6, 0xc5, 0x62, 0x83, 0xb1, 0x27, 0xdd, 0x26, 0x36, 0x9d, 0xd8, 0x4f, 0xb8,
    0x7a, 0x40, 0x78, 0x8b, 0x18, 0x53, 0xf5, 0x02, 0x14, 0xd8, 0x5c,
};

}  // namespace

// The index is not checked, so `t` must be one of the declared enumerators.
std::string_view theme_name(Theme t) {
    return theme_names[static_cast<std::size_t>(t)];
}

// Reads either "light" or {"light": null} straight from the text. The code dereferences the peeked
// character right after the fail calls, so it relies on those calls not returning.
Theme ThemeKind::read_text(TextReader& r) {
    auto c = r.peek_ws();
    if (!c) r.fail_peek("EOF while parsing a value");
    auto fail_here = [&](std::string m) { r.fail(std::move(m)); };
    if (*c == '"') return theme_from_name(r.parse_string(), fail_here);
    if (*c != '{') r.fail_peek("expected value");
    r.enter();
    auto v = r.peek_ws();
    if (!v) r.fail_peek("EOF while parsing a value");
    // An empty object ends here too, since '}' is not the start of a name.
    if (*v != '"') r.fail_invalid_type("variant identifier");
    Theme t = theme_from_name(r.parse_string(), fail_here);
    r.parse_colon();
    auto u = r.peek_ws();
    // Peeking first lets any other value, or the end of the text, be reported as a wrong type
    // instead of a misspelt null.
    if (u && *u == 'n') {
        r.parse_literal("null");
    } else {
        r.fail_invalid_type("unit");
    }
    auto close = r.peek_ws();
    if (!close) r.fail_peek("EOF while parsing an object");
    // A comma is refused as well, so {"light": null, "dark": null} cannot name two themes.
    if (*close != '}') r.fail("expected value");
    r.eat();
    r.leave();
    return t;
}

// The counterpart of read_text for an already parsed value, accepting the same two forms.
Theme ThemeKind::read_value(const Value& v) {
    auto fail = [](std::string m) { refuse(std::move(m)); };
    if (v.is_string()) return theme_from_name(v.as_string(), fail);
    if (!v.is_object()) refuse(invalid_type(describe(v), "string or map"));
    const auto& obj = v.as_object();
    // Also turns away an empty object, which makes the begin() calls below valid.
    if (obj.size() != 1) refuse(invalid_value("map", "map with a single key"));
    Theme t = theme_from_name(obj.begin()->first, fail);
    if (!obj.begin()->second.is_null()) {
        refuse(invalid_type(describe(obj.begin()->second), "unit"));
    }
    return t;
}

void ThemeKind::write(Writer& w, Theme t) {
    w.string(theme_name(t));
}

// The result is UTF-8: a byte below 0x80 is copied, a higher one becomes two bytes. For example
// 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). Hence the reservation of twice the source
// size.
std::string descramble(std::span<const std::uint8_t> source, std::uint8_t start) {
    std::string out;
    out.reserve(source.size() * 2);
    std::uint8_t i = 0;  // eight bits wide; the modulo makes its wrap-around harmless
    for (std::uint8_t byte : source) {
        // With start 30 and i 5 the entry is 35 mod 32, that is 3. The wrap of i from 255 to 0
        // keeps the sequence intact because 256 is a multiple of 32.
        std::uint8_t b = byte ^ scramble_table[(static_cast<unsigned>(start) + i) % 32];
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
        ++i;
    }
    return out;
}

// A plain Settings{} leaves arma_fixed_launch_args empty, so code that wants real defaults has to
// call this.
Settings Settings::defaults() {
    Settings s;
    s.arma_fixed_launch_args = descramble(scrambled_launch_args, 0);
    return s;
}

const RecordDef<Settings>& Settings::json_def() {
    // Built by a lambda because the devPasswordHash entry needs its omit hook set before it is
    // copied into the const array. The hook answers true when no hash is present. The fallbacks
    // given for launchParams and launcherAutoUpdate repeat the initialisers in the struct, so
    // change both together.
    static const std::array<FieldDef<Settings>, 19> fields = [] {
        auto dev_hash =
            optional_field<Optional<String>, &Settings::dev_password_hash>("devPasswordHash");
        dev_hash.omit = [](const Settings& s) { return !s.dev_password_hash.has_value(); };
        return std::array<FieldDef<Settings>, 19>{
            optional_field<Optional<PathString>, &Settings::arma_path>("armaPath"),
            optional_field<Optional<PathString>, &Settings::mod_install_path>("modInstallPath"),
            field<U64, &Settings::max_download_speed>("maxDownloadSpeed"),
            field<U32, &Settings::parallel_downloads>("parallelDownloads"),
            field<Bool, &Settings::auto_launch>("autoLaunch"),
            field<Bool, &Settings::notifications_enabled>("notificationsEnabled"),
            field<Bool, &Settings::check_updates_on_startup>("checkUpdatesOnStartup"),
            field<Bool, &Settings::close_on_launch>("closeOnLaunch"),
            field<ThemeKind, &Settings::theme>("theme"),
            optional_field<Optional<String>, &Settings::last_news_tab>("lastNewsTab"),
            field<Bool, &Settings::tos_accepted>("tosAccepted"),
            field<String, &Settings::language>("language"),
            field<Bool, &Settings::multithreading_enabled>("multithreadingEnabled"),
            optional_field<Optional<PathString>, &Settings::dev_mode_path>("devModePath"),
            field<String, &Settings::arma_fixed_launch_args>("armaFixedLaunchArgs"),
            dev_hash,
            defaulted_field<String, &Settings::launch_params>(
                "launchParams", [](Settings& s) { s.launch_params.clear(); }, true),
            field<String, &Settings::character_name>("characterName"),
            defaulted_field<Bool, &Settings::launcher_auto_update>(
                "launcherAutoUpdate", [](Settings& s) { s.launcher_auto_update = true; }, true),
        };
    }();
    static const RecordDef<Settings> def{"Settings", fields};
    return def;
}

// The true argument selects the indented form; settings_to_json_bytes leaves it out and gets the
// compact one.
std::string serialize_settings(const Settings& s) {
    return to_json<Record<Settings>>(s, true);
}

std::string settings_to_json_bytes(const Settings& s) {
    return to_json<Record<Settings>>(s);
}

ReadResult<Settings> deserialize_settings(std::string_view text) {
    return parse_text<Record<Settings>>(text);
}

ReadResult<Settings> settings_from_value(const Value& v) {
    return from_value<Record<Settings>>(v);
}

}  // namespace zellwyn_launcher::records

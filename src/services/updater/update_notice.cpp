/*
 * Decides whether a published notice offers a newer version than the running one and, if so,
 * gathers what an installation needs. The body is parsed as JSON and both versions go through
 * parse_semver; the outcome is an error text, an empty optional for "nothing newer", or a filled
 * OfferedUpdate. Version and optional keys are checked before the versions are compared, the
 * package's address and signature only afterwards. No state is kept between calls.
 */
#include "services/updater/update_notice.h"

#include "json/json.h"
#include "services/updater/semver.h"

namespace zellwyn_launcher::services::updater {

namespace {

using NoticeResult = BasicResult<std::optional<OfferedUpdate>, std::string>;

Err<std::string> invalid(std::string reason) {
    return make_err("The update notice is not valid: " + std::move(reason));
}

// An optional text member: absent and null are none; any other kind is a fault.
bool optional_text(const json::Value& object, std::string_view key,
                   std::optional<std::string>& out) {
    const json::Value* v = object.find(key);
    // `out` is left untouched here, so the caller's field stays empty and counts as "not given".
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->as_string();
    return true;
}

struct Entry {
    std::string url;
    std::string signature;
};

// The `url` and `signature` of an object: nullopt when neither is there, a reason when
// only one is or one is no text.
BasicResult<std::optional<Entry>, std::string> entry_of(const json::Value& object,
                                                        const std::string& where) {
    const json::Value* url = object.find("url");
    const json::Value* signature = object.find("signature");
    if (url == nullptr && signature == nullptr) return std::optional<Entry>{};
    // At least one key is there from here on, so half a pair is an error and not "no entry". A
    // null value counts as present and fails the text test.
    if (url == nullptr || !url->is_string()) return make_err(where + " has no text `url`");
    if (signature == nullptr || !signature->is_string()) {
        return make_err(where + " has no text `signature`");
    }
    return std::optional<Entry>{Entry{url->as_string(), signature->as_string()}};
}

}  // namespace

NoticeResult read_update_notice(std::string_view body, std::string_view current_version,
                                std::string_view platform) {
    auto parsed = json::parse_value(body);
    if (!parsed) return invalid(parsed.error().message);
    if (!parsed->is_object()) return invalid("it is no JSON object");
    const json::Value& notice = *parsed;

    const json::Value* version = notice.find("version");
    if (version == nullptr || !version->is_string()) return invalid("it has no text `version`");
    auto offered = parse_semver(version->as_string());
    if (!offered) return invalid("`version` is no semantic version: " + version->as_string());
    auto current = parse_semver(current_version);
    if (!current) return invalid("this program's version is no semantic version");

    OfferedUpdate update;
    update.version = version->as_string();
    if (!optional_text(notice, "notes", update.body)) return invalid("`notes` is no text");
    if (!optional_text(notice, "pub_date", update.date)) return invalid("`pub_date` is no text");
    const json::Value* platforms = notice.find("platforms");
    // Unlike `notes`, a null `platforms` is refused: only a missing key skips the lookup.
    if (platforms != nullptr && !platforms->is_object()) {
        return invalid("`platforms` is no object");
    }

    // Equal is not newer: a notice for 1.2.0+b offers nothing to a program at 1.2.0+a. Since this
    // comes before the entry lookup, a notice that is not newer may lack a package without causing
    // an error.
    if (compare_semver(*offered, *current) <= 0) return std::optional<OfferedUpdate>{};

    std::optional<Entry> entry;
    if (platforms != nullptr) {
        if (const json::Value* mine = platforms->find(platform)) {
            std::string where = "the entry " + std::string(platform);
            if (!mine->is_object()) return invalid(where + " is no object");
            auto e = entry_of(*mine, where);
            if (!e) return invalid(e.error());
            entry = *e;
            // A platform entry with neither key is a fault; it does not fall back to the top-level
            // pair.
            if (!entry) return invalid(where + " has no text `url`");
        }
    }
    if (!entry) {
        auto e = entry_of(notice, "the notice");
        if (!e) return invalid(e.error());
        entry = *e;
    }
    if (!entry) {
        return make_err("The update notice has no entry for the platform " + std::string(platform));
    }
    update.url = std::move(entry->url);
    update.signature = std::move(entry->signature);
    // `notice` and the pointers found in it refer into this value, so the move comes after the
    // last text was copied out.
    update.raw = std::move(*parsed);
    return std::optional<OfferedUpdate>{std::move(update)};
}

}  // namespace zellwyn_launcher::services::updater

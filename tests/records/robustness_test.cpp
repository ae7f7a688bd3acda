// Every reader ends in a record or a refusal on damaged input, never in a crash; the
// sanitizer build runs this too.
#include <gtest/gtest.h>

#include <random>

#include "records/manifest.h"
#include "records/settings.h"
#include "records/steam.h"
#include "records/update_plan.h"
#include "records/workshop.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::records;

namespace {

// One well-formed text per reader, used as the starting point for the damage below. Several mix
// the object form and the array form of the same record, so mutations reach both ways of reading,
// and the escapes in the description give the string reader something to break.
const std::string fixtures[] = {
    serialize_settings(Settings::defaults()),
    R"({"version":"1","timestamp":"t","description":"d\n\u00e9","files":[{"path":"a\\b","size":1,"compressed_size":2,"hash":"h","url":"u","modified_at":-5},["p",1,2,"h","u"]],"workshop_mods":[{"id":"1","title":"t","previewUrl":"","fileSize":"1 KB","sizeBytes":1024,"updated":"2026-01-01"}]})",
    R"({"mods":{"1":{"name":"A","files":["addons/a.pbo","addons/b.pbo"]},"2":["B",[]]}})",
    R"({"response":{"publishedfiledetails":[{"publishedfileid":"1","result":1,"title":"t","file_size":"12","preview_url":"http://x","time_updated":1.5e9}]}})",
    R"([{"id":"1","name":"A","size":5,"subscribed":false},["2","B",0,true]])",
};

// The value road over checked text (how IPC arguments are read) answers exactly what the
// value road over the parsed Value answers: the same record or the same refusal text.
template <class K>
void same_on_both_value_roads(std::string_view text, const json::Value& v) {
    auto from_tree = json::from_value<K>(v);
    auto raw = json::check_document(text);
    ASSERT_TRUE(raw) << text;
    auto from_text = json::from_raw<K>(*raw);
    // ASSERT needs a function returning void and leaves only this helper, so the caller goes on
    // with the next kind. It must come before the comparison below, which dereferences both
    // results or takes both errors.
    ASSERT_EQ(static_cast<bool>(from_tree), static_cast<bool>(from_text)) << text;
    if (from_tree) {
        EXPECT_TRUE(*from_tree == *from_text) << text;
    } else {
        EXPECT_EQ(from_tree.error().message, from_text.error().message) << text;
    }
}

// Each reader applied to one text; only that it returns matters.
void read_everything(std::string_view text) {
    std::size_t outcomes = 0;
    // A success or a refusal with text adds 1, a refusal with an empty message adds 100. At most
    // eight results are counted per text, so a total of 100 or more can only come from an empty
    // message.
    auto count = [&](const auto& r) { outcomes += r ? 1 : (r.error().message.empty() ? 100 : 1); };
    count(deserialize_settings(text));
    count(deserialize_manifest(text));
    count(deserialize_workshop_tracking(text));
    count(deserialize_steam_response(text));
    auto v = json::parse_value(text);
    count(v);
    auto checked = json::check_document(text);
    // Building a value and merely checking the text must agree on what is valid JSON, and on the
    // message when it is not.
    ASSERT_EQ(static_cast<bool>(v), static_cast<bool>(checked)) << text;
    if (!v) {
        EXPECT_EQ(v.error().message, checked.error().message) << text;
    }
    if (v) {
        same_on_both_value_roads<json::Record<Settings>>(text, *v);
        same_on_both_value_roads<ManifestKind>(text, *v);
        same_on_both_value_roads<ManifestFileListKind>(text, *v);
        same_on_both_value_roads<WorkshopModInfoListKind>(text, *v);
        same_on_both_value_roads<json::StringMap<json::Any>>(text, *v);
        same_on_both_value_roads<json::List<json::Optional<json::I32>>>(text, *v);
        same_on_both_value_roads<json::Any>(text, *v);
        count(settings_from_value(*v));
        count(manifest_files_from_value(*v));
        count(workshop_mod_infos_from_value(*v));
        // The output is discarded; writing back whatever was parsed must simply finish.
        json::to_compact(*v);
        json::to_pretty(*v);
    }
    ASSERT_LT(outcomes, 100u) << "a refusal without text for: " << text;
}

TEST(Robustness, TruncatedMutatedAndNestedInputs) {
    // The fixed seed repeats the same mutations on each run, so a failing text can be reproduced.
    std::mt19937 rng(12345);
    // Bytes with a meaning to a JSON reader, plus a NUL, a control character, and bytes that are
    // invalid or incomplete UTF-8 on their own. The array has no terminator, so sizeof is the
    // number of choices.
    const char specials[] = {'{', '}', '[', ']', '"',  '\\',   ',',    ':',    '0',   '-',
                             'e', '.', 'n', ' ', '\0', '\x01', '\xC3', '\xFF', '\xEF'};
    for (const auto& fixture : fixtures) {
        read_everything(fixture);
        // Cuts at each length from zero up to one byte short of the whole text.
        for (std::size_t cut = 0; cut < fixture.size(); ++cut)
            read_everything(fixture.substr(0, cut));
        for (int round = 0; round < 3000; ++round) {
            std::string m = fixture;
            int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                std::size_t at = rng() % m.size();
                switch (rng() % 4) {
                    case 0:
                        m[at] = specials[rng() % sizeof specials];
                        break;
                    case 1:
                        m.insert(at, 1, specials[rng() % sizeof specials]);
                        break;
                    case 2:
                        // The count may run past the end; erase then stops at the end of the
                        // string.
                        m.erase(at, 1 + rng() % 3);
                        break;
                    case 3:
                        m[at] = static_cast<char>(rng() % 256);
                        break;
                }
                // The next edit takes a remainder by m.size(), which must not be zero.
                if (m.empty()) m = "{";
            }
            read_everything(m);
        }
        // Nesting far beyond the limit at the start and inside a member.
        read_everything(std::string(100000, '[') + fixture);
        std::string nested = fixture;
        // The nested list goes directly after the first colon, ahead of the member's own value, so
        // the reader meets the depth before it meets the leftover text.
        nested.insert(nested.find(':') + 1, std::string(5000, '[') + "1" + std::string(5000, ']'));
        read_everything(nested);
        read_everything("\xEF\xBB\xBF" + fixture);
        // The explicit length is needed to append a zero byte, since a plain literal would end
        // before it.
        read_everything(fixture + std::string("\0", 1));
    }
    // 10^5000 is beyond both 64-bit integers and the range of a double. The next text adds an
    // exponent that itself does not fit a signed 64-bit integer.
    read_everything("1" + std::string(5000, '0'));
    read_everything("-" + std::string(400, '9') + ".5e-99999999999999999999");
}

}  // namespace

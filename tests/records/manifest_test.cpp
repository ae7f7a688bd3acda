/*
 * Checks the manifest readers and writers against exact records and exact refusal texts. Two
 * routes are compared: deserialize_manifest reads text and ends its messages with a line and
 * column, while manifest_files_from_value reads an already parsed value and has no position to
 * report. The helpers splice small JSON fragments into an otherwise valid manifest and reduce the
 * result to "<ok>" or the error message, so a case is just an input and a string.
 */
#include <gtest/gtest.h>

#include "records/manifest.h"

using namespace zellwyn_launcher;
using namespace zellwyn_launcher::records;

namespace {

const char* file_entry =
    R"({"path":"addons/a.pbo","size":10,"compressed_size":7,"hash":"ab","url":"http://h/a.gz","modified_at":1700000000})";

// The expected columns depend on the length of this prefix. It is 79 characters long, so the files
// value starts at column 80 and a files value of null ends at column 83, the position its refusal
// reports. Changing the version, timestamp or description text shifts the columns in the tests
// that use it.
std::string manifest_with(const std::string& files, const std::string& mods = "[]") {
    return R"({"version":"1.2","timestamp":"2026-01-01T00:00:00Z","description":null,"files":)" +
           files + R"(,"workshop_mods":)" + mods + "}";
}

std::string error_of(std::string_view body) {
    auto m = deserialize_manifest(body);
    return m ? std::string("<ok>") : m.error().message;
}

// The text must be valid JSON, because the parsed value is dereferenced even after a failed
// EXPECT. Only refusals by the record reader are meant to come back as a message.
std::string files_arg_error(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v);
    auto f = manifest_files_from_value(*v);
    return f ? std::string("<ok>") : f.error().message;
}

TEST(Manifest, ReadsAndWritesInDeclarationOrder) {
    // The keys stand out of order, description and modified_at are absent, and an unknown key
    // "extra" is present. The reader accepts all of this, and the writer restores declaration
    // order, drops "extra" and writes null for the absent optionals.
    std::string body =
        R"( {"workshop_mods":[{"updated":"2026-01-02","id":"42","title":"T","previewUrl":"","fileSize":"1.0 MB","sizeBytes":1048576,"extra":[1]}],
        "files":[{"url":"http://h/b.gz","hash":"cd","compressed_size":3,"size":4,"path":"b\\c.txt"}],
        "timestamp":"ts","version":"7"} )";
    auto m = deserialize_manifest(body);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_FALSE(m->description);
    ASSERT_EQ(m->files.size(), 1u);
    EXPECT_FALSE(m->files[0].modified_at);
    EXPECT_EQ(
        manifest_to_json_bytes(*m),
        R"({"version":"7","timestamp":"ts","description":null,"files":[{"path":"b\\c.txt","size":4,"compressed_size":3,"hash":"cd","url":"http://h/b.gz","modified_at":null}],"workshop_mods":[{"id":"42","title":"T","previewUrl":"","fileSize":"1.0 MB","sizeBytes":1048576,"updated":"2026-01-02"}]})");
    // What the writer writes, both readers read back to the same record.
    EXPECT_EQ(*deserialize_manifest(manifest_to_json_bytes(*m)), *m);
    // A single entry is written without brackets, so it is wrapped in a list before the list
    // reader can take it.
    std::string entry;
    serialize_manifest_file(m->files[0], entry);
    EXPECT_EQ(*manifest_files_from_value(*json::parse_value("[" + entry + "]")), m->files);
}

TEST(Manifest, Refusals) {
    struct Case {
        std::string body;
        std::string error;
    };
    const std::string entry = file_entry;
    // A wrong scalar is reported at its last character: with "10" as size, the files list opens at
    // column 80, the key and colon end at 99 and the string ends at 103. A duplicate is reported
    // at the end of the repeated key, a missing field at the brace that closes the object. Keys
    // are case-sensitive, so "Path" is skipped as unknown and path counts as missing.
    const Case cases[] = {
        {R"({"version":"1","timestamp":"t","files":[]})",
         "missing field `workshop_mods` at line 1 column 42"},
        {R"({"version":"1","timestamp":"t","workshop_mods":[]})",
         "missing field `files` at line 1 column 50"},
        {manifest_with("null"), "invalid type: null, expected a sequence at line 1 column 83"},
        {manifest_with(
             "[" +
             std::string(R"({"path":"a","size":"10","compressed_size":7,"hash":"h","url":"u"})") +
             "]"),
         "invalid type: string \"10\", expected u64 at line 1 column 103"},
        {manifest_with(
             R"([{"path":"a","size":1,"size":2,"compressed_size":7,"hash":"h","url":"u"}])"),
         "duplicate field `size` at line 1 column 107"},
        {manifest_with(R"([{"Path":"a","size":1,"compressed_size":7,"hash":"h","url":"u"}])"),
         "missing field `path` at line 1 column 142"},
        {manifest_with("[" + entry + "]") + " {}", "trailing characters at line 1 column 215"},
        {manifest_with(
             "[" + entry + "]",
             R"([{"id":"1","title":"t","preview_url":"","fileSize":"","sizeBytes":1,"updated":""}])"),
         "missing field `previewUrl` at line 1 column 291"},
        {"[\"1\",\"t\",null,[]]",
         "invalid length 4, expected struct Manifest with 5 elements at line 1 column 17"},
        {"[\"1\",\"t\",null,[],[],1]", "trailing characters at line 1 column 21"},
        {"\"x\"", "invalid type: string \"x\", expected struct Manifest at line 1 column 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.body), c.error) << c.body;
    // Whitespace after the closing brace is accepted, whereas the " {}" case above is refused at
    // the first character that is not whitespace.
    EXPECT_EQ(error_of(manifest_with("[" + entry + "]") + " \n\t "), "<ok>");
}

TEST(Manifest, OneBadEntryAmongAThousandRefusesTheWhole) {
    std::string files = "[";
    for (int i = 0; i < 1000; ++i) {
        if (i) files += ",";
        // Entry 617 lacks url and the other 999 are complete, so a reader that skipped bad entries
        // would return "<ok>" here.
        files += i == 617 ? R"({"path":"x","size":1,"compressed_size":1,"hash":"h"})" : file_entry;
    }
    files += "]";
    std::string err = error_of(manifest_with(files));
    // Only the start of the message is compared, because the column depends on the length of the
    // 617 entries before the bad one.
    EXPECT_EQ(err.rfind("missing field `url` at line 1 column ", 0), 0u) << err;
}

TEST(Manifest, FieldRules) {
    auto entry_with = [](const std::string& key, const std::string& value) {
        std::string e = file_entry;
        // The 3 covers the two quotes and the colon around the key. Searching with the opening
        // quote keeps "size" from matching inside "compressed_size". The old value ends at the
        // next comma or brace, which works because no value in file_entry contains either.
        auto at = e.find("\"" + key + "\":") + key.size() + 3;
        auto end = e.find_first_of(",}", at);
        return "[" + e.substr(0, at) + value + e.substr(end) + "]";
    };
    struct Case {
        std::string key, value, ipc;
    };
    // size is unsigned and modified_at is signed and optional, so -1 is refused for the first and
    // accepted for the second. 9223372036854775808 is 2^63, one past the largest i64. A number
    // written with an exponent counts as floating point even when it is whole, so 1e3 is refused
    // as 1000.0.
    const Case cases[] = {
        {"size", "-1", "invalid value: integer `-1`, expected u64"},
        {"size", "1.5", "invalid type: floating point `1.5`, expected u64"},
        {"modified_at", "-1", "<ok>"},
        {"modified_at", "null", "<ok>"},
        {"modified_at", "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"modified_at", "1e3", "invalid type: floating point `1000.0`, expected i64"},
        {"hash", "null", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files_arg_error(entry_with(c.key, c.value)), c.ipc) << c.key << "=" << c.value;
    }
    auto v = json::parse_value(entry_with("modified_at", "-1"));
    EXPECT_EQ(manifest_files_from_value(*v)->at(0).modified_at, -1);
}

TEST(Manifest, FilesArgumentForms) {
    // An entry may also be an array in field order. The sixth element, modified_at, may be left
    // off; with four elements url is missing and the length is refused, and a seventh element is
    // one too many.
    EXPECT_EQ(files_arg_error("[]"), "<ok>");
    EXPECT_EQ(files_arg_error("[[\"p\",1,2,\"h\",\"u\"]]"), "<ok>");
    EXPECT_EQ(files_arg_error("[[\"p\",1,2,\"h\"]]"),
              "invalid length 4, expected struct ManifestFile with 6 elements");
    EXPECT_EQ(files_arg_error("[[\"p\",1,2,\"h\",\"u\",3,4]]"),
              "invalid length 7, expected fewer elements in array");
    EXPECT_EQ(files_arg_error("[5]"), "invalid type: integer `5`, expected struct ManifestFile");
    EXPECT_EQ(files_arg_error("null"), "invalid type: null, expected a sequence");
    // Several wrong values: the IPC value reports the first key in byte order, the text
    // the first in document order.
    const char* entry = R"({"size":"s","path":1,"compressed_size":-2,"hash":"h","url":"u"})";
    // In byte order compressed_size comes before path and size, so -2 is reported from the parsed
    // value. In the text size stands first, so "s" is reported there.
    EXPECT_EQ(files_arg_error(std::string("[") + entry + "]"),
              "invalid value: integer `-2`, expected u64");
    EXPECT_EQ(error_of(manifest_with(std::string("[") + entry + "]"))
                  .rfind("invalid type: string \"s\", expected u64 at line 1 column ", 0),
              0u);
    auto five = manifest_files_from_value(*json::parse_value("[[\"p\",1,2,\"h\",\"u\"]]"));
    EXPECT_FALSE(five->at(0).modified_at);
}

TEST(WorkshopItemPreview, Rules) {
    auto with_mods = [](const std::string& mods) { return error_of(manifest_with("[]", mods)); };
    EXPECT_EQ(
        with_mods(
            R"([{"id":"1","title":"t","previewUrl":"","fileSize":"","sizeBytes":"5","updated":""}])")
            .rfind("invalid type: string \"5\", expected u64", 0),
        0u);
    EXPECT_EQ(
        with_mods(
            R"([{"id":"1","title":"t","previewUrl":"","fileSize":"","sizeBytes":5,"updated":null}])")
            .rfind("invalid type: null, expected a string", 0),
        0u);
    // Both title and updated are absent; the one declared first is named.
    EXPECT_EQ(with_mods(R"([{"id":"1","previewUrl":"","fileSize":"","sizeBytes":5}])")
                  .rfind("missing field `title`", 0),
              0u);
    // The last field here is required, so five elements are too few, unlike a ManifestFile array
    // that may stop before modified_at.
    EXPECT_EQ(
        with_mods(R"([["1","t","","",5]])")
            .rfind("invalid length 5, expected struct WorkshopItemPreview with 6 elements", 0),
        0u);
    EXPECT_EQ(with_mods(R"([["1","t","","",5,"u"]])"), "<ok>");
    EXPECT_EQ(with_mods("null").rfind("invalid type: null, expected a sequence", 0), 0u);
}

}  // namespace

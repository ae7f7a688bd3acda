/*
 * Walks JSON text that has already passed the check and hands out views of its parts instead of
 * building a tree. check_document_or_throw runs the strict reader over the whole text first; after
 * that, elements and members find where each part ends with string_end and value_end, which test
 * no syntax and lean on the text being well formed. Numbers and strings go back to a TextReader
 * over their own piece. The views share the caller's buffer, so it must stay unchanged while they
 * are in use.
 */
#include "json/raw.h"

#include <algorithm>
#include <cstring>

#include "json/describe.h"

namespace zellwyn_launcher::json {

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

std::size_t skip_ws(std::string_view t, std::size_t pos) {
    while (pos < t.size() && is_ws(t[pos]))
        ++pos;
    return pos;
}

// The end of the string whose opening quote is at `pos`, in checked text.
std::size_t string_end(std::string_view t, std::size_t pos) {
    const char* p = t.data() + pos + 1;
    const char* end = t.data() + t.size();
    for (;;) {
        // Only a quote or a backslash matters inside a checked string.
        const char* q =
            static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        const char* b =
            static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(q - p)));
        if (!b) return static_cast<std::size_t>(q - t.data()) + 1;
        p = b + 2;
    }
}

// The end of the value that starts at `pos`, in checked text.
std::size_t value_end(std::string_view t, std::size_t pos) {
    char c = t[pos];
    if (c == '"') return string_end(t, pos);
    if (c != '{' && c != '[') {
        // A scalar can be the whole text, so running out of text ends it too.
        while (pos < t.size() && !is_ws(t[pos]) && t[pos] != ',' && t[pos] != ']' && t[pos] != '}')
            ++pos;
        return pos;
    }
    // One counter serves both bracket kinds because checked text nests them properly. Strings are
    // jumped over so that brackets inside them do not count: in [{"a":"]"}] depth goes 1, 2, 1, 0.
    int depth = 0;
    for (;;) {
        c = t[pos];
        if (c == '"') {
            pos = string_end(t, pos);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return pos + 1;
        }
        ++pos;
    }
}

std::string key_text(std::string_view quoted) {
    // Keys without escapes are the bytes between the quotes.
    if (quoted.find('\\') == std::string_view::npos)
        return std::string(quoted.substr(1, quoted.size() - 2));
    TextReader r(quoted);
    return r.parse_string();
}

}  // namespace

RawValue RawValue::trusted(std::string_view text) {
    // Trimming makes text_[0] the first character of the value, which kind() and as_bool() read.
    const std::size_t begin = skip_ws(text, 0);
    std::size_t end = text.size();
    while (end > begin && is_ws(text[end - 1]))
        --end;
    return RawValue(text.substr(begin, end - begin));
}

void keep_only(std::string& text, std::string_view part) {
    const auto offset = static_cast<std::size_t>(part.data() - text.data());
    const std::size_t size = part.size();
    // The tail goes first, while the offset still holds. For {"args":[1]} and the part [1], offset
    // 8 and size 3 cut at 11, then the first 8 characters go. Afterwards `part` no longer matches
    // the text.
    text.erase(offset + size);
    text.erase(0, offset);
}

Value::Kind RawValue::kind() const {
    switch (text_[0]) {
        case 'n':
            return Value::Kind::Null;
        case 't':
        case 'f':
            return Value::Kind::Bool;
        case '"':
            return Value::Kind::String;
        case '[':
            return Value::Kind::Array;
        case '{':
            return Value::Kind::Object;
        default:
            return Value::Kind::Number;
    }
}

Number RawValue::as_number() const {
    TextReader r(text_);
    return r.parse_number();
}

std::string RawValue::as_string() const {
    TextReader r(text_);
    return r.parse_string();
}

Value RawValue::to_value() const {
    TextReader r(text_);
    return r.parse_value();
}

std::vector<RawValue> RawValue::elements() const {
    std::vector<RawValue> out;
    if (!is_array()) return out;
    const std::string_view t = text_;
    std::size_t pos = skip_ws(t, 1);
    while (t[pos] != ']') {
        const std::size_t end = value_end(t, pos);
        out.push_back(RawValue(t.substr(pos, end - pos)));
        pos = skip_ws(t, end);
        // In [1, 2] the comma at 2 moves pos to 4; after the last element pos is already at the
        // bracket, which ends the loop.
        if (t[pos] == ',') pos = skip_ws(t, pos + 1);
    }
    return out;
}

std::vector<std::pair<std::string, RawValue>> RawValue::members() const {
    std::vector<std::pair<std::string, RawValue>> out;
    if (!is_object()) return out;
    const std::string_view t = text_;
    std::size_t pos = skip_ws(t, 1);
    while (t[pos] != '}') {
        const std::size_t key_end = string_end(t, pos);
        std::string key = key_text(t.substr(pos, key_end - pos));
        pos = skip_ws(t, skip_ws(t, key_end) + 1);  // past the colon
        const std::size_t end = value_end(t, pos);
        out.emplace_back(std::move(key), RawValue(t.substr(pos, end - pos)));
        pos = skip_ws(t, end);
        if (t[pos] == ',') pos = skip_ws(t, pos + 1);
    }
    return out;
}

std::vector<std::pair<std::string, RawValue>> RawValue::sorted_members() const {
    auto all = members();
    // Stable, so that among repeats of a key the last one ends last and is the one kept.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, RawValue>> out;
    out.reserve(all.size());
    // Members b:1, a:2, b:3 are now a:2, b:1, b:3, and this leaves a:2, b:3.
    for (auto& m : all) {
        if (!out.empty() && out.back().first == m.first) {
            out.back().second = m.second;
        } else {
            out.push_back(std::move(m));
        }
    }
    return out;
}

RawValue check_document_or_throw(std::string_view text) {
    TextReader r(text);
    // Both calls throw on bad text, so trusted() is reached by checked text alone.
    r.skip_value();
    r.end_document();
    return RawValue::trusted(text);
}

std::string describe_raw(const RawValue& v) {
    if (v.is_object()) return "map";
    if (v.is_array()) return "sequence";
    return describe(v.to_value());
}

}  // namespace zellwyn_launcher::json

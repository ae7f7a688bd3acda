#pragma once
// Record readers and writers driven by a field table.
//
// A kind (Bool, U64, String, List<K>, Record<R>, ...) reads one value from either source:
// the text road (TextReader, members in document order, a repeated record key refused,
// failures placed at line and column) or the value road (a parsed Value, members in byte
// order of their keys, no place). The value road also runs over checked text (RawValue,
// raw.h) with the same results, without the tree: kinds that hold containers read it
// directly (read_raw), the others get a Value of their own small piece. A record describes
// its fields once in a RecordDef; the same table drives the readers, the array form and the
// writer (declaration order).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "json/describe.h"
#include "json/raw.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace zellwyn_launcher::json {

struct ReadError {
    std::string message;  // the whole refusal text, with its place on the text road
    bool operator==(const ReadError&) const = default;
};
template <class T>
using ReadResult = BasicResult<T, ReadError>;

[[noreturn]] inline void refuse(std::string message) {
    throw Failure{std::move(message)};
}

namespace detail {
inline std::optional<unsigned char> peek_value(TextReader& r) {
    auto c = r.peek_ws();
    if (!c) r.fail_peek("EOF while parsing a value");
    return c;
}
inline bool starts_number(unsigned char c) {
    return c == '-' || (c >= '0' && c <= '9');
}

// The number rules of the integer kinds: a fraction or exponent is of the wrong kind, an
// integer outside the range is a wrong value.
template <class T>
std::optional<std::string> integer_refusal(const Number& n, std::string_view expected, T& out) {
    using L = std::numeric_limits<T>;
    switch (n.kind) {
        case Number::Kind::U64:
            if (n.u <= static_cast<std::uint64_t>(L::max())) {
                out = static_cast<T>(n.u);
                return std::nullopt;
            }
            return invalid_value(describe_number(n), expected);
        case Number::Kind::I64:
            if constexpr (L::is_signed) {
                if (n.i >= static_cast<std::int64_t>(L::min())) {
                    out = static_cast<T>(n.i);
                    return std::nullopt;
                }
            }
            return invalid_value(describe_number(n), expected);
        case Number::Kind::F64:
            return invalid_type(describe_number(n), expected);
    }
    return invalid_type(describe_number(n), expected);
}
}  // namespace detail

// Reads kind K from checked text by the value road's rules.
template <class K>
typename K::type read_raw_as(const RawValue& v) {
    if constexpr (requires { K::read_raw(v); }) {
        return K::read_raw(v);
    } else {
        return K::read_value(v.to_value());
    }
}

struct Bool {
    using type = bool;
    static bool read_text(TextReader& r) {
        auto c = detail::peek_value(r);
        if (*c == 't') {
            r.parse_literal("true");
            return true;
        }
        if (*c == 'f') {
            r.parse_literal("false");
            return false;
        }
        r.fail_invalid_type("a boolean");
    }
    static bool read_value(const Value& v) {
        if (!v.is_bool()) refuse(invalid_type(describe(v), "a boolean"));
        return v.as_bool();
    }
    static bool read_raw(const RawValue& v) {
        if (v.kind() != Value::Kind::Bool) refuse(invalid_type(describe_raw(v), "a boolean"));
        return v.as_bool();
    }
    static void write(Writer& w, bool b) { w.boolean(b); }
};

template <class T, const char* Expected>
struct Integer {
    using type = T;
    static T read_text(TextReader& r) {
        auto c = detail::peek_value(r);
        if (!detail::starts_number(*c)) r.fail_invalid_type(Expected);
        T out{};
        if (auto why = detail::integer_refusal(r.parse_number(), Expected, out)) r.fail(*why);
        return out;
    }
    static T read_value(const Value& v) {
        if (!v.is_number()) refuse(invalid_type(describe(v), Expected));
        T out{};
        if (auto why = detail::integer_refusal(v.as_number(), Expected, out)) refuse(*why);
        return out;
    }
    static T read_raw(const RawValue& v) {
        if (v.kind() != Value::Kind::Number) refuse(invalid_type(describe_raw(v), Expected));
        T out{};
        if (auto why = detail::integer_refusal(v.as_number(), Expected, out)) refuse(*why);
        return out;
    }
    static void write(Writer& w, T v) {
        if constexpr (std::numeric_limits<T>::is_signed) {
            w.i64(v);
        } else {
            w.u64(v);
        }
    }
};

inline constexpr char expect_u64[] = "u64";
inline constexpr char expect_u32[] = "u32";
inline constexpr char expect_i64[] = "i64";
inline constexpr char expect_i32[] = "i32";
using U64 = Integer<std::uint64_t, expect_u64>;
using U32 = Integer<std::uint32_t, expect_u32>;
using I64 = Integer<std::int64_t, expect_i64>;
using I32 = Integer<std::int32_t, expect_i32>;

template <const char* Expected>
struct StringOf {
    using type = std::string;
    static std::string read_text(TextReader& r) {
        auto c = detail::peek_value(r);
        if (*c != '"') r.fail_invalid_type(Expected);
        return r.parse_string();
    }
    static std::string read_value(const Value& v) {
        if (!v.is_string()) refuse(invalid_type(describe(v), Expected));
        return v.as_string();
    }
    static std::string read_raw(const RawValue& v) {
        if (!v.is_string()) refuse(invalid_type(describe_raw(v), Expected));
        return v.as_string();
    }
    static void write(Writer& w, const std::string& s) { w.string(s); }
};
inline constexpr char expect_string[] = "a string";
inline constexpr char expect_path[] = "path string";
using String = StringOf<expect_string>;
// A file-system path held as its text; only the expectation differs from String.
using PathString = StringOf<expect_path>;

template <class K>
struct Optional {
    using type = std::optional<typename K::type>;
    static type read_text(TextReader& r) {
        auto c = r.peek_ws();
        if (c && *c == 'n') {
            r.parse_literal("null");
            return std::nullopt;
        }
        return K::read_text(r);
    }
    static type read_value(const Value& v) {
        if (v.is_null()) return std::nullopt;
        return K::read_value(v);
    }
    static type read_raw(const RawValue& v) {
        if (v.is_null()) return std::nullopt;
        return read_raw_as<K>(v);
    }
    static void write(Writer& w, const type& v) {
        if (v) {
            K::write(w, *v);
        } else {
            w.null();
        }
    }
};

// Any JSON value, held whole.
struct Any {
    using type = Value;
    static Value read_text(TextReader& r) { return r.parse_value(); }
    static Value read_value(const Value& v) { return v; }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class K>
struct List {
    using type = std::vector<typename K::type>;
    static type read_text(TextReader& r) {
        auto c = detail::peek_value(r);
        if (*c != '[') r.fail_invalid_type("a sequence");
        r.enter();
        type out;
        try {
            bool first = true;
            while (r.next_element(first))
                out.push_back(K::read_text(r));
        } catch (Failure& f) {
            r.place(std::move(f), ']');
        }
        r.end_array();
        return out;
    }
    static type read_value(const Value& v) {
        if (!v.is_array()) refuse(invalid_type(describe(v), "a sequence"));
        type out;
        out.reserve(v.as_array().size());
        for (const auto& e : v.as_array())
            out.push_back(K::read_value(e));
        return out;
    }
    static type read_raw(const RawValue& v) {
        if (!v.is_array()) refuse(invalid_type(describe_raw(v), "a sequence"));
        const std::vector<RawValue> elements = v.elements();
        type out;
        out.reserve(elements.size());
        for (const auto& e : elements)
            out.push_back(read_raw_as<K>(e));
        return out;
    }
    static void write(Writer& w, const type& list) {
        w.begin_array();
        for (const auto& e : list)
            K::write(w, e);
        w.end_array();
    }
};

// A JSON object read as a map from member name to value; a name given twice keeps the
// later value. Written in the map's order.
template <class K>
struct StringMap {
    using type = std::map<std::string, typename K::type>;
    static type read_text(TextReader& r) {
        auto c = detail::peek_value(r);
        if (*c != '{') r.fail_invalid_type("a map");
        r.enter();
        type out;
        try {
            bool first = true;
            std::string key;
            while (r.next_key(key, first)) {
                r.parse_colon();
                out.insert_or_assign(key, K::read_text(r));
            }
        } catch (Failure& f) {
            r.place(std::move(f), '}');
        }
        r.end_object();
        return out;
    }
    static type read_value(const Value& v) {
        if (!v.is_object()) refuse(invalid_type(describe(v), "a map"));
        type out;
        for (const auto& [k, e] : v.as_object())
            out.insert_or_assign(k, K::read_value(e));
        return out;
    }
    static type read_raw(const RawValue& v) {
        if (!v.is_object()) refuse(invalid_type(describe_raw(v), "a map"));
        type out;
        for (const auto& [k, e] : v.sorted_members())
            out.insert_or_assign(k, read_raw_as<K>(e));
        return out;
    }
    static void write(Writer& w, const type& map) {
        w.begin_object();
        for (const auto& [k, e] : map) {
            w.key(k);
            K::write(w, e);
        }
        w.end_object();
    }
};

// ---- records ----

template <class R>
struct FieldDef {
    std::string_view key;
    void (*read_text)(TextReader&, R&);
    void (*read_value)(const Value&, R&);
    void (*read_raw)(const RawValue&, R&);
    void (*write)(Writer&, const R&);
    void (*absent)(R&);      // nullptr: the key is required
    bool seq_default;        // a missing element of the array form takes absent()
    bool (*omit)(const R&);  // the member is left out of the output when true
};

template <class R>
struct RecordDef {
    std::string_view name;  // "Settings": "struct Settings" in refusals
    std::span<const FieldDef<R>> fields;
};

template <class M>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
    using record = R;
    using type = T;
};
template <auto M>
using record_of = typename member_traits<decltype(M)>::record;

template <class K, auto M>
constexpr FieldDef<record_of<M>> field(std::string_view key) {
    using R = record_of<M>;
    return {key,
            [](TextReader& r, R& o) { o.*M = K::read_text(r); },
            [](const Value& v, R& o) { o.*M = K::read_value(v); },
            [](const RawValue& v, R& o) { o.*M = read_raw_as<K>(v); },
            [](Writer& w, const R& o) { K::write(w, o.*M); },
            nullptr,
            false,
            nullptr};
}

// An absent key gives the empty value (none for an optional); the array form still needs
// the element unless seq_default is set.
template <class K, auto M>
constexpr FieldDef<record_of<M>> optional_field(std::string_view key, bool seq_default = false) {
    auto f = field<K, M>(key);
    f.absent = [](record_of<M>& o) { o.*M = typename K::type{}; };
    f.seq_default = seq_default;
    return f;
}

template <class K, auto M>
constexpr FieldDef<record_of<M>> defaulted_field(std::string_view key,
                                                 void (*absent)(record_of<M>&), bool seq_default) {
    auto f = field<K, M>(key);
    f.absent = absent;
    f.seq_default = seq_default;
    return f;
}

namespace detail {
template <class R>
int find_field(const RecordDef<R>& def, std::string_view key) {
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
        if (def.fields[i].key == key) return static_cast<int>(i);
    }
    return -1;
}
template <class R>
std::string expecting(const RecordDef<R>& def) {
    return "struct " + std::string(def.name);
}
template <class R>
std::string expecting_len(const RecordDef<R>& def) {
    auto n = def.fields.size();
    return "struct " + std::string(def.name) + " with " + std::to_string(n) +
           (n == 1 ? " element" : " elements");
}
// The fields an object did not hold: their default, or the refusal naming the first one.
template <class R>
void fill_absent_fields(const RecordDef<R>& def, const std::vector<bool>& seen, R& out) {
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
        if (seen[i]) continue;
        if (!def.fields[i].absent) refuse(missing_field(def.fields[i].key));
        def.fields[i].absent(out);
    }
}
// The array form of a record: element i is field i, read by read(field, element, out).
template <class R, class Element, class Read>
void read_record_elements(const RecordDef<R>& def, const std::vector<Element>& elements, R& out,
                          Read read) {
    const auto& fields = def.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < elements.size()) {
            read(fields[i], elements[i], out);
        } else if (fields[i].seq_default) {
            fields[i].absent(out);
        } else {
            refuse(invalid_length(i, expecting_len(def)));
        }
    }
    if (elements.size() > fields.size())
        refuse(invalid_length(elements.size(), "fewer elements in array"));
}
}  // namespace detail

template <class R>
R read_record_text(TextReader& r, const RecordDef<R>& def) {
    auto c = detail::peek_value(r);
    R out{};
    const auto& fields = def.fields;
    if (*c == '{') {
        r.enter();
        try {
            std::vector<bool> seen(fields.size());
            bool first = true;
            std::string key;
            while (r.next_key(key, first)) {
                int idx = detail::find_field(def, key);
                if (idx < 0) {
                    r.parse_colon();
                    r.skip_value();
                    continue;
                }
                if (seen[idx]) refuse(duplicate_field(key));
                r.parse_colon();
                fields[idx].read_text(r, out);
                seen[idx] = true;
            }
            detail::fill_absent_fields(def, seen, out);
        } catch (Failure& f) {
            r.place(std::move(f), '}');
        }
        r.end_object();
        return out;
    }
    if (*c == '[') {
        r.enter();
        try {
            bool first = true;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (r.next_element(first)) {
                    fields[i].read_text(r, out);
                } else if (fields[i].seq_default) {
                    fields[i].absent(out);
                } else {
                    refuse(invalid_length(i, detail::expecting_len(def)));
                }
            }
        } catch (Failure& f) {
            r.place(std::move(f), ']');
        }
        r.end_array();
        return out;
    }
    r.fail_invalid_type(detail::expecting(def));
}

template <class R>
R read_record_value(const Value& v, const RecordDef<R>& def) {
    R out{};
    const auto& fields = def.fields;
    if (v.is_object()) {
        std::vector<bool> seen(fields.size());
        for (const auto& [key, member] : v.as_object()) {
            int idx = detail::find_field(def, key);
            if (idx < 0) continue;
            fields[idx].read_value(member, out);
            seen[idx] = true;
        }
        detail::fill_absent_fields(def, seen, out);
        return out;
    }
    if (v.is_array()) {
        detail::read_record_elements(
            def, v.as_array(), out,
            [](const auto& field, const Value& e, R& into) { field.read_value(e, into); });
        return out;
    }
    refuse(invalid_type(describe(v), detail::expecting(def)));
}

// The value road over checked text: the same reads, in the same order, as
// read_record_value() of the Value the text would parse to.
template <class R>
R read_record_raw(const RawValue& v, const RecordDef<R>& def) {
    R out{};
    const auto& fields = def.fields;
    if (v.is_object()) {
        std::vector<RawValue> found(fields.size());
        std::vector<bool> seen(fields.size());
        for (const auto& [key, member] : v.members()) {
            int idx = detail::find_field(def, key);
            if (idx < 0) continue;
            found[idx] = member;  // a repeated key keeps its last value
            seen[idx] = true;
        }
        // A Value object holds its members in byte order of their keys.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (seen[i]) order.push_back(i);
        }
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return fields[a].key < fields[b].key; });
        for (std::size_t i : order)
            fields[i].read_raw(found[i], out);
        detail::fill_absent_fields(def, seen, out);
        return out;
    }
    if (v.is_array()) {
        detail::read_record_elements(
            def, v.elements(), out,
            [](const auto& field, const RawValue& e, R& into) { field.read_raw(e, into); });
        return out;
    }
    refuse(invalid_type(describe_raw(v), detail::expecting(def)));
}

template <class R>
void write_record(Writer& w, const R& rec, const RecordDef<R>& def) {
    w.begin_object();
    for (const auto& f : def.fields) {
        if (f.omit && f.omit(rec)) continue;
        w.key(f.key);
        f.write(w, rec);
    }
    w.end_object();
}

// The kind of a record type R that declares `static const RecordDef<R>& json_def();`.
template <class R>
struct Record {
    using type = R;
    static R read_text(TextReader& r) { return read_record_text(r, R::json_def()); }
    static R read_value(const Value& v) { return read_record_value(v, R::json_def()); }
    static R read_raw(const RawValue& v) { return read_record_raw(v, R::json_def()); }
    static void write(Writer& w, const R& rec) { write_record(w, rec, R::json_def()); }
};

// ---- entry points ----

// Reads one whole document of kind K; white space may follow it, nothing else.
template <class K>
ReadResult<typename K::type> parse_text(std::string_view text) {
    TextReader r(text);
    try {
        auto v = K::read_text(r);
        r.end_document();
        return v;
    } catch (Failure& f) {
        if (!f.positioned) {
            try {
                r.place(std::move(f));
            } catch (Failure& placed) {
                return make_err(ReadError{placed.text()});
            }
        }
        return make_err(ReadError{f.text()});
    }
}

// Reads kind K from a parsed value; refusals carry no place.
template <class K>
ReadResult<typename K::type> from_value(const Value& v) {
    try {
        return K::read_value(v);
    } catch (Failure& f) {
        return make_err(ReadError{f.message});
    }
}

// Reads kind K from checked text by the value road's rules; refusals carry no place.
template <class K>
ReadResult<typename K::type> from_raw(const RawValue& v) {
    try {
        return read_raw_as<K>(v);
    } catch (Failure& f) {
        return make_err(ReadError{f.message});
    }
}

// Checks one whole JSON document (the failures of parse_value) and answers its view.
inline ReadResult<RawValue> check_document(std::string_view text) {
    try {
        return check_document_or_throw(text);
    } catch (Failure& f) {
        return make_err(ReadError{f.text()});
    }
}

template <class K>
std::string to_json(const typename K::type& v, bool pretty = false) {
    Writer w(pretty);
    K::write(w, v);
    return w.take();
}

// Any JSON document as a Value (the form of IPC arguments).
inline ReadResult<Value> parse_value(std::string_view text) {
    return parse_text<Any>(text);
}

}  // namespace zellwyn_launcher::json

/*
 * Builds the wording of refusals in two steps: the describe functions turn a value that was found
 * into a short phrase, and the remaining functions set such a phrase, a count or a name into a
 * full message. describe passes numbers and strings on to their own helpers, and floating point
 * numbers go through float_display, which lays out the digits. No state is kept between calls; the
 * text is returned for the caller to throw or store.
 */
#include "json/describe.h"

#include <charconv>
#include <cmath>

#include "text/quote.h"

namespace zellwyn_launcher::json {

std::string float_display(double f) {
    // Must come first: to_chars writes no exponent for infinity or NaN, and the parsing below
    // depends on finding the 'e'. Only NaN differs from itself.
    if (!std::isfinite(f)) return f != f ? "NaN" : (f < 0 ? "-inf" : "inf");
    // The shortest digits that read back to f, then written out without an exponent.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // Negative zero has its sign in the text too, so reading it from there gives "-0.0", which a
    // test for f < 0 would miss.
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    auto e = sci.find('e');
    int exp = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    std::string out = negative ? "-" : "";
    int point = exp + 1;  // digits before the decimal point
    // 0.0025 is 2.5e-03, so digits are 25 and point is -2: two zeros go between "0." and the
    // digits.
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // 1500 is 1.5e+03: digits 15 and point 4, so two zeros fill up to the point and give
        // "1500.0".
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        // 12.5 is 1.25e+01: digits 125 are split at point 2.
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::U64:
            return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::I64:
            return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::F64:
            return "floating point `" + float_display(n.f) + "`";
    }
    return {};
}

std::string describe_string(std::string_view s) {
    return "string " + text::debug_quote(s);
}

std::string describe(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::Number:
            return describe_number(v.as_number());
        case Value::Kind::String:
            return describe_string(v.as_string());
        case Value::Kind::Array:
            // Containers are named by kind alone; describe_raw repeats these two words, so keep
            // both in step.
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return {};
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string out = "invalid type: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    std::string out = "invalid value: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> names) {
    std::string out = "unknown variant `" + std::string(name) + "`, ";
    // An empty list must return here, before *names.begin() is read below.
    if (names.size() == 0) return out + "there are no variants";
    out += "expected ";
    if (names.size() == 1) return out + "`" + std::string(*names.begin()) + "`";
    if (names.size() == 2) {
        return out + "`" + std::string(*names.begin()) + "` or `" +
               std::string(*(names.begin() + 1)) + "`";
    }
    out += "one of ";
    bool first = true;
    for (auto n : names) {
        if (!first) out += ", ";
        first = false;
        out += "`";
        out += n;
        out += "`";
    }
    return out;
}

}  // namespace zellwyn_launcher::json

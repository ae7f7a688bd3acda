/*
 * Writes JSON text into one growing string, either compact or indented by two spaces per level.
 * Each value passes through before_value, which adds the comma and line break its place calls for,
 * using a stack with one frame per open container. Calls must nest as the JSON does: each begin
 * matched by its end, and in an object each key followed by one value.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

namespace zellwyn_launcher::json {

std::string quote(std::string_view s) {
    std::string out;
    write_string(out, s);
    return out;
}

// Copies stretches that need no escape in one piece; run marks the first byte not yet copied.
// Bytes from 0x80 up pass through unchanged, so UTF-8 input stays as it is.
void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case '\b':
                esc = "\\b";
                break;
            case '\t':
                esc = "\\t";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\f':
                esc = "\\f";
                break;
            case '\r':
                esc = "\\r";
                break;
            default:
                if (c >= 0x20) continue;
        }
        out.append(s.substr(run, i - run));
        run = i + 1;
        if (esc) {
            out += esc;
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(s.substr(run));
    out += '"';
}

void Writer::newline_indent(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
}

// A value right after its key needs neither comma nor line break, since key() has already called
// this for the pair. At the top level nothing is added.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (!f.empty) out_ += ',';
    f.empty = false;
    if (pretty_) newline_indent(stack_.size());
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    stack_.push_back({});
}

void Writer::end_object() {
    bool empty = stack_.back().empty;
    // Popping first puts the closing brace at the indent of the line that opened it. An empty
    // object gets no line break and stays "{}".
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent(stack_.size());
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({});
}

void Writer::end_array() {
    bool empty = stack_.back().empty;
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent(stack_.size());
    out_ += ']';
}

void Writer::key(std::string_view k) {
    before_value();
    write_string(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::string(std::string_view s) {
    before_value();
    write_string(out_, s);
}

void Writer::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating NUL, so the end comes from r.ptr. The longest value has 20
    // digits and fits.
    out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
    before_value();
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(v)) {
        out_ += "null";
        return;
    }
    // Shortest text that reads back the same; a whole number keeps a ".0", exponents
    // are written without "+" and leading zeros ("1e21", "1.5e-7").
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    if (e == std::string::npos) {
        // Without the ".0", TextReader would read 2.0 back as an integer kind, and Number compares
        // kinds first.
        if (s.find('.') == std::string::npos) s += ".0";
    } else {
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
        // Keeps at least one digit: "1e-07" becomes "1e-7".
        while (exp.size() > 1 && exp[0] == '0')
            exp.erase(0, 1);
        s = mant + "e" + (neg ? "-" : "") + exp;
    }
    out_ += s;
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

// The text goes in unchecked and is not indented again, so it must be one complete JSON value.
void Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            null();
            break;
        case Value::Kind::Bool:
            boolean(v.as_bool());
            break;
        case Value::Kind::Number: {
            const Number& n = v.as_number();
            switch (n.kind) {
                case Number::Kind::U64:
                    u64(n.u);
                    break;
                case Number::Kind::I64:
                    i64(n.i);
                    break;
                case Number::Kind::F64:
                    f64(n.f);
                    break;
            }
            break;
        }
        case Value::Kind::String:
            string(v.as_string());
            break;
        case Value::Kind::Array:
            begin_array();
            for (const auto& e : v.as_array())
                value(e);
            end_array();
            break;
        case Value::Kind::Object:
            begin_object();
            // The map iterates in ascending key order, so equal objects give the same text
            // whatever order their members were added in.
            for (const auto& [k, e] : v.as_object()) {
                key(k);
                value(e);
            }
            end_object();
            break;
    }
}

std::string to_compact(const Value& v) {
    Writer w(false);
    w.value(v);
    return w.take();
}

std::string to_pretty(const Value& v) {
    Writer w(true);
    w.value(v);
    return w.take();
}

}  // namespace zellwyn_launcher::json

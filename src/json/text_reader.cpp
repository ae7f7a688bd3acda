/*
 * Turns JSON text into Values, or checks and drops them, by recursive descent over one byte
 * offset, pos_. The reading methods peek past white space, choose by the next byte, and leave pos_
 * just after what they took, so a method can rely on the byte its caller peeked. For containers
 * the order is enter, then next_key with parse_colon or next_element before each member, then
 * end_object or end_array, which also lowers depth_ again. Errors leave by throwing Failure, with
 * line and column worked out from pos_ only at that moment.
 */
#include "json/text_reader.h"

#include <charconv>
#include <cmath>

#include "json/describe.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace zellwyn_launcher::json {

std::string Failure::text() const {
    if (!positioned) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::size_t TextReader::line_col(std::size_t index, std::size_t& column) const {
    std::size_t start_of_line = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++line;
            start_of_line = i + 1;
        }
    }
    column = index - start_of_line;
    return line;
}

void TextReader::fail(std::string message) const {
    Failure f{std::move(message), true, 0, 0};
    f.line = line_col(pos_, f.column);
    throw f;
}

void TextReader::fail_peek(std::string message) const {
    Failure f{std::move(message), true, 0, 0};
    // Counting one byte further names the next byte rather than the last one taken. At the end of
    // the text there is no next byte, so the clamp keeps the place on the last one.
    f.line = line_col(std::min(pos_ + 1, text_.size()), f.column);
    throw f;
}

// A failure that already has a place is rethrown as it is and nothing is consumed, so an inner
// position survives passing through outer containers. With the default closer of -1 white space is
// still skipped, but no byte is taken.
void TextReader::place(Failure f, int closer) {
    if (!f.positioned) {
        if (auto c = peek_ws(); c && closer >= 0 && *c == closer) eat();
        f.positioned = true;
        f.line = line_col(pos_, f.column);
    }
    throw f;
}

void TextReader::fail_invalid_value(std::string_view found, std::string_view expected) const {
    fail(invalid_value(found, expected));
}

std::optional<unsigned char> TextReader::peek_ws() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++pos_;
        } else {
            return static_cast<unsigned char>(c);
        }
    }
    return std::nullopt;
}

// A scalar is parsed to quote it in the message, which also moves pos_ to its end, where the
// failure is then placed. A malformed scalar throws its own syntax error instead. Arrays and
// objects are not entered, so for them pos_ stays at the opening byte.
void TextReader::fail_invalid_type(std::string_view expected) {
    auto c = peek_ws();
    if (!c) fail_peek("EOF while parsing a value");
    std::string found;
    switch (*c) {
        case 'n':
            parse_literal("null");
            found = "null";
            break;
        case 't':
            parse_literal("true");
            found = "boolean `true`";
            break;
        case 'f':
            parse_literal("false");
            found = "boolean `false`";
            break;
        case '"':
            found = describe_string(parse_string());
            break;
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (*c == '-' || (*c >= '0' && *c <= '9')) {
                found = describe_number(parse_number());
            } else {
                fail_peek("expected value");
            }
    }
    fail(invalid_type(found, expected));
}

// Stops at the first wrong byte, after taking it, so "nulx" fails at the 'x'. What follows the
// word is not looked at: in "nullx" the 'x' is left for the next call to refuse.
void TextReader::parse_literal(std::string_view word) {
    eat();  // the first letter was peeked
    for (std::size_t k = 1; k < word.size(); ++k) {
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        char c = text_[pos_++];
        if (c != word[k]) fail("expected ident");
    }
}

namespace {
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

// Checks the JSON grammar by hand while gathering an integer, and turns to from_chars only when
// the result must be a double. The first byte is read without a bounds check, so the caller must
// have peeked a '-' or a digit.
Number TextReader::parse_number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    char first = text_[pos_++];
    if (!is_digit(first)) fail("invalid number");

    std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
    bool overflow = false;
    if (first == '0') {
        // JSON allows no leading zeros: "0" and "0.5" pass, "01" is refused at the '1'.
        if (pos_ < text_.size() && is_digit(text_[pos_])) fail_peek("invalid number");
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            unsigned d = static_cast<unsigned>(text_[pos_] - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With
            // 1844674407370955161 gathered, a 5 still fits and gives exactly UINT64_MAX, while a 6
            // lowers the bound to 1844674407370955160 and sets overflow. The flag is not cleared
            // again; later digits are only stepped over, and the number is read as a double.
            if (significand > (UINT64_MAX - d) / 10) overflow = true;
            if (!overflow) significand = significand * 10 + d;
            ++pos_;
        }
    }

    bool is_float = overflow;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size()) fail_peek("EOF while parsing a value");
        if (!is_digit(text_[pos_])) fail_peek("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        // The byte is taken before it is judged, so fail() points at it. At least one digit must
        // follow the 'e' and its optional sign.
        if (!is_digit(text_[pos_++])) fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
    }

    if (!is_float) {
        if (!negative) return Number::from_u64(significand);
        // -0 and magnitudes beyond the signed range are read as floating point.
        if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
            // Subtracting in unsigned arithmetic reaches the lowest value without signed overflow:
            // a significand of 2^63 becomes INT64_MIN, which could not be had by negating a
            // positive int64_t.
            return Number::from_i64(static_cast<std::int64_t>(0 - significand));
        }
        if (significand == 0) return Number::from_f64(-0.0);
    }

    double value = 0.0;
    auto literal = text_.substr(start, pos_ - start);
    // The whole literal is converted again from its text, sign included, because significand holds
    // neither fraction nor exponent and stops growing on overflow. When the result is out of
    // range, value is left unmodified, so the branch below has to find out which end of the range
    // was passed.
    auto res = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is refused. The value is about 0.d x 10^m with
        // m from the place of the first non-zero digit and the exponent.
        auto e = literal.find_first_of("eE");
        auto mantissa = literal.substr(0, e);
        long long exp = 0;
        if (e != std::string_view::npos) {
            std::size_t k = e + 1;
            bool exp_negative = literal[k] == '-';
            if (literal[k] == '+' || literal[k] == '-') ++k;
            for (; k < literal.size(); ++k) {
                // The cap keeps exp from overflowing on an endless run of exponent digits, yet
                // leaves it large enough to settle the sign of the sum for literals of ordinary
                // length.
                exp = std::min<long long>(exp * 10 + (literal[k] - '0'), 1'000'000'000);
            }
            if (exp_negative) exp = -exp;
        }
        long long int_digits = 0, first_nonzero = -1, index = 0;
        bool seen_point = false;
        for (char ch : mantissa) {
            if (ch == '-') continue;
            if (ch == '.') {
                seen_point = true;
                continue;
            }
            if (!seen_point) ++int_digits;
            if (ch != '0' && first_nonzero < 0) first_nonzero = index;
            ++index;
        }
        // The sum is the m of 0.d x 10^m. For "1e-400" it is 1 - 0 - 400 = -399, so the value is
        // read as zero; for "1e400" it is 401 and the number is refused. Zeros after the point
        // count too: in "0.001e-400" the first non-zero digit has index 3, giving 1 - 3 - 400 =
        // -402.
        bool tiny = first_nonzero < 0 || (int_digits - first_nonzero) + exp <= 0;
        if (!tiny) fail("number out of range");
        value = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || !std::isfinite(value)) {
        fail("number out of range");
    }
    return Number::from_f64(value);
}

namespace {

// Writes one code point as one to four bytes, the lead byte carrying the top bits and each later
// byte six more: U+20AC becomes E2 82 AC. Surrogates are not checked here; parse_string joins or
// refuses them first.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Returns the decoded text without its quotes. Each round copies a plain run and then handles the
// one byte that stopped it, so pos_ moves forward every time until the closing quote or a failure.
std::string TextReader::parse_string() {
    eat();  // opening quote
    std::string out;
    for (;;) {
        // Copy the plain run at once; stop at a quote, an escape, a control or a non-ASCII byte.
        std::size_t run = pos_;
        while (run < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[run]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++run;
        }
        out.append(text_.substr(pos_, run - pos_));
        pos_ = run;
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c < 0x20) {
            // Taking the byte first makes fail() name the control character itself rather than the
            // byte before it.
            ++pos_;
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c >= 0x80) {
            char32_t cp;
            // Only the length is needed, as a valid sequence is copied byte for byte. A length of
            // 0 means it could not be decoded, and one byte is taken so that the failure points at
            // it.
            std::size_t len = text::decode_utf8(text_, pos_, cp);
            if (len == 0) {
                ++pos_;
                fail("invalid unicode code point");
            }
            out.append(text_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        // Escape.
        ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        char e = text_[pos_++];
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // Takes exactly four hex digits, leaving pos_ after them; the 'u' has been taken
                // already. The same steps serve both halves of a surrogate pair.
                auto read_hex4 = [&]() -> char32_t {
                    char32_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (pos_ >= text_.size()) fail("EOF while parsing a string");
                        int d = text::hex_value(text_[pos_++]);
                        if (d < 0) fail("invalid escape");
                        v = (v << 4) | static_cast<char32_t>(d);
                    }
                    return v;
                };
                char32_t cp = read_hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        if (pos_ >= text_.size()) fail("EOF while parsing a string");
                        fail("unexpected end of hex escape");
                    }
                    pos_ += 2;
                    char32_t low = read_hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                fail("invalid escape");
        }
    }
}

void TextReader::enter() {
    // Bounds the recursion of parse_value and skip_value, so deep nesting ends in a Failure rather
    // than an exhausted stack. With max_depth at 128, the 129th open container is refused at its
    // opening byte.
    if (depth_ >= max_depth) fail_peek("recursion limit exceeded");
    ++depth_;
    eat();
}

// The caller sets first to true for each new object and leaves it alone afterwards. It tells the
// start, where no comma may stand, from later rounds, where one must: {,"a":1} fails with "key
// must be a string", {"a":1 "b":2} for want of a comma, and {"a":1,} as a trailing comma.
bool TextReader::next_key(std::string& key, bool& first) {
    auto c = peek_ws();
    if (!c) fail_peek("EOF while parsing an object");
    if (*c == '}') return false;
    if (*c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (first) {
        first = false;
    } else {
        fail_peek("expected `,` or `}`");
    }
    if (!c) fail_peek("EOF while parsing a value");
    if (*c == '"') {
        key = parse_string();
        return true;
    }
    if (*c == '}') fail_peek("trailing comma");
    fail_peek("key must be a string");
}

void TextReader::parse_colon() {
    auto c = peek_ws();
    if (!c) fail_peek("EOF while parsing an object");
    if (*c != ':') fail_peek("expected `:`");
    eat();
}

// Works like next_key but takes nothing of the element itself; on true the caller must read
// exactly one value before asking again. In "[,1]" the comma is left in place, so the value reader
// refuses it.
bool TextReader::next_element(bool& first) {
    auto c = peek_ws();
    if (!c) fail_peek("EOF while parsing a list");
    if (*c == ']') return false;
    if (*c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (first) {
        first = false;
    } else {
        fail_peek("expected `,` or `]`");
    }
    if (!c) fail_peek("EOF while parsing a value");
    if (*c == ']') fail_peek("trailing comma");
    return true;
}

// After next_element has returned false the bracket is next and is taken. The other branches are
// for a caller that stops asking before the array is used up.
void TextReader::end_array() {
    auto c = peek_ws();
    if (!c) fail_peek("EOF while parsing a list");
    if (*c == ']') {
        eat();
        leave();
        return;
    }
    if (*c == ',') {
        eat();
        auto d = peek_ws();
        if (d && *d == ']') fail_peek("trailing comma");
    }
    fail_peek("trailing characters");
}

void TextReader::end_object() {
    auto c = peek_ws();
    if (!c) fail_peek("EOF while parsing an object");
    if (*c == '}') {
        eat();
        leave();
        return;
    }
    if (*c == ',') fail_peek("trailing comma");
    fail_peek("trailing characters");
}

void TextReader::end_document() {
    // Tests whether a byte is there, not its value, so even a NUL byte after the document is
    // refused.
    if (peek_ws()) fail_peek("trailing characters");
}

Value TextReader::parse_value() {
    auto c = peek_ws();
    if (!c) fail_peek("EOF while parsing a value");
    switch (*c) {
        case 'n':
            parse_literal("null");
            return Value();
        case 't':
            parse_literal("true");
            return Value(true);
        case 'f':
            parse_literal("false");
            return Value(false);
        case '"':
            return Value(parse_string());
        case '[': {
            enter();
            Value::Array arr;
            bool first = true;
            while (next_element(first))
                arr.push_back(parse_value());
            end_array();
            return Value(std::move(arr));
        }
        case '{': {
            enter();
            Value::Object obj;
            bool first = true;
            std::string key;
            while (next_key(key, first)) {
                parse_colon();
                Value v = parse_value();
                // A repeated key overwrites the earlier value: {"a":1,"a":2} yields 2. Moving from
                // key is fine because next_key assigns it afresh before it is used again.
                obj.insert_or_assign(std::move(key), std::move(v));
            }
            end_object();
            return Value(std::move(obj));
        }
        default:
            if (*c == '-' || (*c >= '0' && *c <= '9')) return Value(parse_number());
            fail_peek("expected value");
    }
}

// Follows parse_value step by step but builds no Value. Strings and numbers are still parsed in
// full, so a bad escape or an out-of-range number fails inside a skipped value too.
void TextReader::skip_value() {
    auto c = peek_ws();
    if (!c) fail_peek("EOF while parsing a value");
    switch (*c) {
        case 'n':
            parse_literal("null");
            return;
        case 't':
            parse_literal("true");
            return;
        case 'f':
            parse_literal("false");
            return;
        case '"':
            parse_string();
            return;
        case '[': {
            enter();
            bool first = true;
            while (next_element(first))
                skip_value();
            end_array();
            return;
        }
        case '{': {
            enter();
            bool first = true;
            std::string key;
            while (next_key(key, first)) {
                parse_colon();
                skip_value();
            }
            end_object();
            return;
        }
        default:
            if (*c == '-' || (*c >= '0' && *c <= '9')) {
                parse_number();
                return;
            }
            fail_peek("expected value");
    }
}

}  // namespace zellwyn_launcher::json

#pragma once
// TextReader: a strict pull reader over JSON text. It keeps the byte offset and reports
// failures with the 1-based line and the column of the byte where they were noticed.
// Reading throws Failure; the entry points of read.h turn that into a ReadError.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zellwyn_launcher::json {

// Thrown inside the readers. A failure without a place (a refusal of a record reader,
// such as a missing field) gets its place where the record that raised it ends.
struct Failure {
    std::string message;
    bool positioned = false;
    std::size_t line = 0;
    std::size_t column = 0;

    std::string text() const;  // message, plus " at line L column C" when placed
};

inline constexpr int max_depth = 128;

class TextReader {
  public:
    explicit TextReader(std::string_view text) : text_(text) {}

    // Skips white space and returns the next byte without taking it (none at the end).
    std::optional<unsigned char> peek_ws();
    void eat() { ++pos_; }

    [[noreturn]] void fail(std::string message) const;       // at the last byte taken
    [[noreturn]] void fail_peek(std::string message) const;  // at the next byte
    // Places an unplaced failure where the enclosing container ends: white space and the
    // closing byte are taken first when they follow, as the place is where it was noticed.
    [[noreturn]] void place(Failure f, int closer = -1);
    // Refuses the next value as of the wrong kind, describing it; scalars are read first.
    [[noreturn]] void fail_invalid_type(std::string_view expected);
    [[noreturn]] void fail_invalid_value(std::string_view found, std::string_view expected) const;

    Number parse_number();                      // next byte is '-' or a digit
    std::string parse_string();                 // next byte is '"'
    void parse_literal(std::string_view word);  // next bytes spell null/true/false
    Value parse_value();                        // any value
    void skip_value();                          // any value, checked and dropped

    // Containers. enter() takes the opening byte after the depth check; leave() on the way out.
    void enter();
    void leave() { --depth_; }
    // Inside an object: false at the closing brace (not taken); else reads the key.
    bool next_key(std::string& key, bool& first);
    void parse_colon();
    // Inside an array: false at the closing bracket (not taken).
    bool next_element(bool& first);
    void end_array();
    void end_object();
    // White space may follow the document; anything else is "trailing characters".
    void end_document();

  private:
    std::size_t line_col(std::size_t index, std::size_t& column) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace zellwyn_launcher::json

#pragma once
// Writer: compact or two-space indented JSON text. Records write their members in
// declaration order through it; Values write their keys in byte order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace zellwyn_launcher::json {

// Appends s as a JSON string: \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx
// (lower-case hex), every other byte as it is.
void write_string(std::string& out, std::string_view s);
// The JSON text of one string, written as write_string writes it.
std::string quote(std::string_view s);

class Writer {
  public:
    explicit Writer(bool pretty = false) : pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    void string(std::string_view s);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double v);
    void boolean(bool b);
    void null();
    void value(const Value& v);
    // Inserts already written compact JSON as one value (no re-indenting).
    void raw(std::string_view json);

    // Room for about this many bytes of output, so a large text grows once.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    void newline_indent(std::size_t level);

    std::string out_;
    bool pretty_;
    struct Frame {
        bool empty = true;
    };
    std::vector<Frame> stack_;
    bool after_key_ = false;
};

std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

}  // namespace zellwyn_launcher::json

#pragma once
// RawValue: the text of one JSON value that has already been checked, read with the rules of
// the value road (members in byte order of their keys, a repeated key keeping its last value,
// refusals without a place) but without building a Value tree first. It serves arguments that
// arrive as JSON text and can be large (a manifest's file list in an IPC call): each record is
// read straight from the text, and only small pieces a reader cannot take from text become
// Values.
//
// A RawValue is a view: the text it points into must outlive it. Reading a RawValue that did
// not come from check_document() (or a RawValue made of one) is undefined.
// Thread rules: plain values; const use from any number of threads.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/text_reader.h"
#include "json/value.h"

namespace zellwyn_launcher::json {

class RawValue {
  public:
    RawValue() = default;

    // Trusts `text` to be exactly one valid JSON value (white space around it is dropped).
    static RawValue trusted(std::string_view text);

    std::string_view text() const { return text_; }
    Value::Kind kind() const;
    bool is_null() const { return kind() == Value::Kind::Null; }
    bool is_object() const { return kind() == Value::Kind::Object; }
    bool is_array() const { return kind() == Value::Kind::Array; }
    bool is_string() const { return kind() == Value::Kind::String; }

    // Scalars, for a value of that kind.
    bool as_bool() const { return text_[0] == 't'; }
    Number as_number() const;
    std::string as_string() const;

    // The value as a Value tree (for small pieces and for the description of a refusal).
    Value to_value() const;

    // The elements of an array, in order; empty for anything else.
    std::vector<RawValue> elements() const;
    // The members of an object in document order, repeats included; empty for anything else.
    std::vector<std::pair<std::string, RawValue>> members() const;
    // The members as a Value object would hold them: byte order of the keys, each key once
    // with its last value.
    std::vector<std::pair<std::string, RawValue>> sorted_members() const;

  private:
    explicit RawValue(std::string_view text) : text_(text) {}
    std::string_view text_ = "null";
};

// Checks that `text` is one JSON document by the reader's rules (the same failures, texts and
// places as parse_value) and answers the view of its value. Throws Failure.
RawValue check_document_or_throw(std::string_view text);

// Cuts `text` down, in place, to the part `part` (a view into it) covers: a large text is not
// copied a second time.
void keep_only(std::string& text, std::string_view part);

// describe() of the value, without building a tree for a container.
std::string describe_raw(const RawValue& v);

}  // namespace zellwyn_launcher::json

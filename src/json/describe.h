#pragma once
// Texts the readers put into their refusals.

#include <string>
#include <string_view>

#include "json/value.h"

namespace zellwyn_launcher::json {

// The description of a value found: "null", "boolean `true`", "integer `5`",
// "floating point `8.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);

// Shortest decimal text that reads back to the same double, never in exponent form,
// with ".0" added to a whole number ("8.0", "-0.0", "1e21" as "1000000000000000000000.0").
std::string float_display(double f);

// Refusal texts.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (or "`a` or `b`", "`a`").
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> names);

}  // namespace zellwyn_launcher::json

#pragma once
// Value: a parsed JSON value as IPC arguments carry it. Objects keep their keys in
// ascending byte order, each once (a repeated key keeps its last value).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zellwyn_launcher::json {

// A JSON number as the reader classifies it: a non-negative integer is U64, a negative
// integer within 64 bits is I64, everything else (fraction, exponent, -0, too large) F64.
struct Number {
    enum class Kind { U64, I64, F64 };
    Kind kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;

    static Number from_u64(std::uint64_t v) { return {Kind::U64, v, 0, 0.0}; }
    static Number from_i64(std::int64_t v) {
        return v >= 0 ? from_u64(static_cast<std::uint64_t>(v)) : Number{Kind::I64, 0, v, 0.0};
    }
    static Number from_f64(double v) { return {Kind::F64, 0, 0, v}; }
    bool operator==(const Number& o) const;
};

class Value {
  public:
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value, std::less<>>;
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(Number n) : v_(n) {}
    Value(std::uint64_t u) : v_(Number::from_u64(u)) {}
    Value(std::int64_t i) : v_(Number::from_i64(i)) {}
    Value(int i) : v_(Number::from_i64(i)) {}
    Value(unsigned u) : v_(Number::from_u64(u)) {}
    Value(double f) : v_(Number::from_f64(f)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    bool as_bool() const { return std::get<bool>(v_); }
    const Number& as_number() const { return std::get<Number>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // The member of an object, or nullptr (also when this is no object).
    const Value* find(std::string_view key) const;

    bool operator==(const Value& o) const { return v_ == o.v_; }

  private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

}  // namespace zellwyn_launcher::json

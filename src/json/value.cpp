/*
 * Compares numbers and looks up object members.
 */
#include "json/value.h"

#include <cstring>

namespace zellwyn_launcher::json {

bool Number::operator==(const Number& o) const {
    // The integer 1 and the float 1.0 therefore differ.
    if (kind != o.kind) return false;
    switch (kind) {
        case Kind::U64:
            return u == o.u;
        case Kind::I64:
            return i == o.i;
        case Kind::F64:
            // The byte comparison lets a NaN equal an identical NaN; the second test makes 0.0
            // equal -0.0.
            return std::memcmp(&f, &o.f, sizeof f) == 0 || f == o.f;
    }
    return false;
}

const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const auto& obj = as_object();
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
}

}  // namespace zellwyn_launcher::json

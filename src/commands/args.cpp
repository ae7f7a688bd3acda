/*
 * Converts a dialog filter between its JSON array form and a name-and-extensions pair, with text
 * input parsed to a value first so both readings share one set of checks.
 */
#include "commands/args.h"

namespace zellwyn_launcher::commands {

using namespace json;

FilterKind::type FilterKind::read_value(const Value& v) {
    if (!v.is_array()) refuse(invalid_type(describe(v), "a tuple of size 2"));
    const auto& a = v.as_array();
    // Elements are checked in order: ["a"] passes the name and is then refused with length 1.
    if (a.empty()) refuse(invalid_length(0, "a tuple of size 2"));
    type out;
    out.first = String::read_value(a[0]);
    if (a.size() < 2) refuse(invalid_length(1, "a tuple of size 2"));
    out.second = List<String>::read_value(a[1]);
    if (a.size() > 2) refuse(invalid_length(a.size(), "fewer elements in array"));
    return out;
}

FilterKind::type FilterKind::read_text(TextReader& r) {
    return read_value(r.parse_value());
}

void FilterKind::write(Writer& w, const type& f) {
    w.begin_array();
    w.string(f.first);
    List<String>::write(w, f.second);
    w.end_array();
}

}  // namespace zellwyn_launcher::commands

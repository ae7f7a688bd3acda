#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence order, for the
// updater's "is the notice newer than this program" question. Pure functions, any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zellwyn_launcher::services::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers, in order
    std::string build;             // build metadata: kept, but no part of the order
};

// The strict form: three numbers without leading zeros, then optionally "-" and
// dot-separated identifiers of [0-9A-Za-z-] (numeric ones without leading zeros), then
// optionally "+" and such identifiers. Anything else (a leading "v", blanks, "1.2") is
// nullopt.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: the numbers, then a version with a pre-release part below the same one
// without; pre-release identifiers compare numerically when both are numbers, a number
// below a word, words by bytes, a shorter list below a longer one with the same start.
// Build metadata is ignored, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zellwyn_launcher::services::updater

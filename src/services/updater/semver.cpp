/*
 * Parses version text into numbers and identifier lists, and orders two parsed versions. Parsing
 * cuts from the right end inwards: build part, pre-release part, then the three numbers, and gives
 * no value if a piece is malformed. The comparison relies on the parser having refused leading
 * zeros in numeric pre-release identifiers.
 */
#include "services/updater/semver.h"

#include <algorithm>
#include <charconv>

namespace zellwyn_launcher::services::updater {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// "0" is accepted and "01" is not. A value beyond 64 bits, such as 18446744073709551616, makes
// from_chars report an error and gives no value.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Keeps empty parts: "1..2" gives three, and an empty text gives one empty part. That is how
// "1.2.3-" gets refused by the identifier check. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        auto p = s.find(sep);
        parts.push_back(s.substr(0, p));
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
    return parts;
}

// `numeric_strict` is set for pre-releases, where "rc.01" is refused; build identifiers may have
// leading zeros.
bool valid_identifiers(const std::vector<std::string_view>& ids, bool numeric_strict) {
    for (auto id : ids) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
        if (numeric_strict && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
    }
    return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // The build part goes first because it may contain dashes: in "1.2.3+a-b" the dash starts no
    // pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        auto build = core.substr(plus + 1);
        if (!valid_identifiers(split(build, '.'), false)) return std::nullopt;
        v.build = std::string(build);
        core = core.substr(0, plus);
    }
    // Only the first dash separates, so "1.2.3-rc-1" has the single identifier "rc-1".
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        auto ids = split(core.substr(dash + 1), '.');
        if (!valid_identifiers(ids, true)) return std::nullopt;
        for (auto id : ids)
            v.pre.emplace_back(id);
        core = core.substr(0, dash);
    }
    auto numbers = split(core, '.');
    if (numbers.size() != 3) return std::nullopt;
    auto major = number(numbers[0]), minor = number(numbers[1]), patch = number(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// The build text takes no part: 1.0.0+a and 1.0.0+b compare equal.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its own pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    std::size_t n = std::min(a.pre.size(), b.pre.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // No leading zeros, so the longer digit string is the larger number.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below one with letters or dashes: 1.0.0-1 comes before
            // 1.0.0-alpha.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        // Numbers that get here have equal length, so text order is also their numeric order,
        // without a conversion that could overflow.
        if (auto c = x.compare(y); c != 0)
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // All shared identifiers are equal, so the longer list ranks higher: alpha comes before
    // alpha.1.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace zellwyn_launcher::services::updater

#pragma once
// The parts of an address of the form scheme://[userinfo@]host[:port][/path][?query][#fragment],
// found by their separators alone: nothing is decoded, lowered or checked. For rules that
// look at the scheme or the host of an address given as text; a request's address is
// checked by the HTTP client's own parser. Pure, safe from any thread.

#include <string_view>

namespace zellwyn_launcher::text {

struct UrlParts {
    bool has_scheme = false;  // the address holds "://"
    // Before the first "://", as written; empty without one.
    std::string_view scheme;
    // After "://" (from the start without one) up to the first '/', '?' or '#', without
    // the user information up to its last '@': "host" or "host:port".
    std::string_view authority;
    // The authority without its port. A bracketed IPv6 literal keeps its brackets
    // ("[::1]"); one whose bracket is never closed gives an empty host.
    std::string_view host;
};

// The views point into `url`.
UrlParts split_url(std::string_view url);

}  // namespace zellwyn_launcher::text

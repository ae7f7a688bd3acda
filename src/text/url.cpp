/*
 * Narrows one view of the address step by step; the path and query must go before the search for
 * '@', or one inside them would be taken for the end of the credentials.
 */
#include "text/url.h"

namespace zellwyn_launcher::text {

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    std::string_view rest = url;
    if (auto p = url.find("://"); p != std::string_view::npos) {
        parts.has_scheme = true;
        parts.scheme = url.substr(0, p);
        rest = url.substr(p + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials end at the last '@' of the authority.
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    parts.authority = rest;
    if (!rest.empty() && rest.front() == '[') {
        // Without a ']' the npos + 1 wraps to 0, which gives the empty host.
        parts.host = rest.substr(0, rest.find(']') + 1);
    } else {
        parts.host = rest.substr(0, rest.find(':'));
    }
    return parts;
}

}  // namespace zellwyn_launcher::text

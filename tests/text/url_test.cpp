/*
 * Checks how split_url cuts a URL at its separators, without validating the parts: the scheme
 * keeps its case, and a missing part comes back empty.
 */
#include "text/url.h"

#include <gtest/gtest.h>

namespace zellwyn_launcher::text {
namespace {

TEST(SplitUrl, FindsSchemeAuthorityAndHostBySeparators) {
    struct Case {
        const char* url;
        bool has_scheme;
        const char* scheme;
        const char* authority;
        const char* host;
    };
    const Case cases[] = {
        {"https://dist.example/latest.json", true, "https", "dist.example", "dist.example"},
        {"HTTP://Host:8080", true, "HTTP", "Host:8080", "Host"},
        {"http://h?q=1", true, "http", "h", "h"},
        {"http://h#f", true, "http", "h", "h"},
        {"http://user:pw@h:1/x", true, "http", "h:1", "h"},
        {"http://127.0.0.1@evil.example/x", true, "http", "evil.example", "evil.example"},
        {"http://a@b@c/x@y", true, "http", "c", "c"},  // the last '@' before the path
        {"http://[::1]:9/x", true, "http", "[::1]:9", "[::1]"},
        {"http://[::1/x", true, "http", "[::1", ""},  // unclosed bracket
        {"file:///tmp/x", true, "file", "", ""},
        {"a://b://c", true, "a", "b:", "b"},
        {"127.0.0.1/x", false, "", "127.0.0.1", "127.0.0.1"},
        {"dist.example:8443", false, "", "dist.example:8443", "dist.example"},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        const UrlParts p = split_url(c.url);
        EXPECT_EQ(p.has_scheme, c.has_scheme) << c.url;
        EXPECT_EQ(p.scheme, c.scheme) << c.url;
        EXPECT_EQ(p.authority, c.authority) << c.url;
        EXPECT_EQ(p.host, c.host) << c.url;
    }
}

}  // namespace
}  // namespace zellwyn_launcher::text

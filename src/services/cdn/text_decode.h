#pragma once
// Text decoding of response bodies. Pure functions; any thread.

#include <string>
#include <string_view>

namespace zellwyn_launcher::services::cdn {

// The charset parameter of a Content-Type value ("text/html; charset=\"UTF-8\"" gives
// "utf-8"), in lower case; empty when there is none.
std::string charset_of(std::string_view content_type);

// Decodes `bytes` to UTF-8. A byte-order mark at the start decides the encoding (UTF-8,
// UTF-16LE, UTF-16BE) and is dropped; otherwise `charset` does: UTF-8, UTF-16LE/BE, or the
// Latin-1 family (ISO-8859-1, latin1, us-ascii, windows-1252: all read as windows-1252);
// an unknown or empty charset reads as UTF-8. Invalid sequences become U+FFFD, one for
// each maximal invalid subpart, so decoding never fails.
std::string decode_text(std::string_view bytes, std::string_view charset);

}  // namespace zellwyn_launcher::services::cdn

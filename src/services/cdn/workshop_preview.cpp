/*
 * Asks the Steam Web API about one Workshop item and turns the reply into a record of mostly
 * ready-to-show text. The fetch checks its result layer by layer: time limit, transport, status,
 * body, JSON, then the item itself, and the first failure ends the call. Numbers in the reply may
 * come as JSON numbers or as text, so both readers accept either form and give 0 for what they
 * cannot use. The formatting that follows relies on that 0 instead of handling a further error.
 */
#include "services/cdn/workshop_preview.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/console.h"
#include "records/steam.h"
#include "runtime/timeout.h"
#include "services/cdn/http_client.h"

namespace zellwyn_launcher::services::cdn {

namespace {

// Digits after an optional sign; none when the text is anything else or out of range.
template <class T>
std::optional<T> parse_integer_text(std::string_view text, bool allow_minus) {
    bool negative = false;
    // At most one sign is dropped, so "+-5" fails the digit check below. When minus is not allowed
    // it stays in the text and fails there too, even for "-0".
    if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Accumulate the magnitude, then apply the sign, so the signed minimum is reachable.
    using U = std::uint64_t;
    U magnitude = 0;
    for (char c : text) {
        const U digit = static_cast<U>(c - '0');
        // Tests before multiplying, so the magnitude cannot wrap. After 1844674407370955161 a
        // digit 5 still fits, giving the largest 64-bit value, while a 6 is refused.
        if (magnitude > (std::numeric_limits<U>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if constexpr (std::is_signed_v<T>) {
        // The negative side reaches one further than the positive: 2^63 against 2^63 - 1.
        const U limit = negative ? U(1) << 63 : (U(1) << 63) - 1;
        if (magnitude > limit) return std::nullopt;
        // Negating 2^63 directly would overflow the signed type, so one is taken off before the
        // cast and again after the negation. For "-0" the subtraction wraps, the cast gives -1,
        // and the result is 0.
        if (negative) return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
        return static_cast<T>(magnitude);
    } else {
        return magnitude;
    }
}

std::string fixed(double value, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating null, so the length has to come from r.ptr.
    return std::string(buf, r.ptr);
}

}  // namespace

std::string format_size_text(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    constexpr double gib = 1073741824.0, mib = 1048576.0;
    // The unit is chosen before rounding, so one byte less than 2^30 shows as "1024.0 MB", not
    // "1.00 GB".
    if (b >= gib) return fixed(b / gib, 2) + " GB";
    if (b >= mib) return fixed(b / mib, 1) + " MB";
    return fixed(b / 1024.0, 0) + " KB";
}

std::uint64_t json_value_to_u64(const std::optional<json::Value>& value) {
    if (!value) return 0;
    if (value->is_number()) {
        const auto& n = value->as_number();
        // A number of another kind counts as 0; it is not converted.
        return n.kind == json::Number::Kind::U64 ? n.u : 0;
    }
    if (value->is_string())
        return parse_integer_text<std::uint64_t>(value->as_string(), false).value_or(0);
    return 0;
}

std::int64_t json_value_to_i64(const std::optional<json::Value>& value) {
    if (!value) return 0;
    if (value->is_number()) {
        const auto& n = value->as_number();
        if (n.kind == json::Number::Kind::I64) return n.i;
        // An unsigned value above the signed maximum falls through to 0 instead of turning
        // negative.
        if (n.kind == json::Number::Kind::U64 &&
            n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(n.u);
        return 0;
    }
    if (value->is_string())
        return parse_integer_text<std::int64_t>(value->as_string(), true).value_or(0);
    return 0;
}

std::optional<std::string> format_workshop_date(std::int64_t seconds) {
    // The civil date of a day count (days since 1970-01-01), proleptic Gregorian.
    std::int64_t days = seconds / 86400;
    // Division truncates toward zero, so times before 1970 need one day less: -1 second gives day
    // -1, which is 1969-12-31.
    if (seconds % 86400 < 0) --days;
    // Counts days from 0000-03-01 instead. With years starting in March the leap day comes last,
    // so month lengths follow one formula. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy
    // 306, mp 10, and so 1970-01-01.
    const std::int64_t z = days + 719468;
    // An era is 400 years, or 146097 days. The adjustment for negative z makes the division round
    // down, which keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began in the previous calendar
    // year, so they add one.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    if (y > 262143 || y < -262144) return std::nullopt;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d));
    return std::string(buf);
}

runtime::Task<Result<records::WorkshopItemPreview>> fetch_workshop_preview(SteamWebApi api,
                                                                           std::string id) {
    HttpClientOptions options;
    options.ca_file = api.ca_file;
    options.connect_timeout = api.connect_timeout;
    options.stall_timeout = api.stall_timeout;
    HttpClient client(options);
    platform::print_line(">>> Querying Steam Workshop for ID: " + id);

    std::string url = api.base_url;
    // The path begins with a slash, so those at the end of the base are dropped to avoid a double
    // one.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += published_file_details_path;
    // id is copied into the form, not moved, because it is needed again as the fallback for
    // preview.id.
    FormFields form = {{"itemcount", "1"}, {"publishedfileids[0]", id}};
    // The library's stall check averages over a few seconds and counts the bytes sent, so
    // the wait for the headers gets a bound of its own.
    auto sent = co_await runtime::with_timeout(client.post_form(url, std::move(form)),
                                               api.connect_timeout + api.stall_timeout);
    // sent has two layers: the outer one is empty when the time ran out, the inner one holds the
    // client's own response or error.
    if (!sent) {
        HttpError timed_out{HttpError::Kind::Request, 0, url, "no response in time"};
        co_return fail(LauncherError::api("Net error: " + timed_out.text()));
    }
    if (!*sent) co_return fail(LauncherError::api("Net error: " + sent->error().text()));
    HttpResponse response = std::move(**sent);
    if (!response.is_success()) {
        platform::print_line(">>> Steam API Error: " + response.status_text());
        co_return fail(LauncherError::api("Steam Status " + response.status_text()));
    }
    auto text = co_await response.text();
    if (!text) co_return fail(LauncherError::api(text.error().text()));
    auto reply = records::deserialize_steam_response(*text);
    if (!reply) co_return fail(LauncherError::api("Parse error: " + reply.error().message));
    const auto& details = reply->response.publishedfiledetails;
    if (details.empty()) co_return fail(LauncherError::api("No data"));
    const records::SteamFileDetails& first = details.front();
    // A successful HTTP status does not mean the item was found; each entry carries its own
    // result, and only 1 is accepted.
    if (first.result != 1) co_return fail(LauncherError::api("Invalid ID"));

    records::WorkshopItemPreview preview;
    preview.id = first.publishedfileid.value_or(id);
    preview.title = first.title.value_or("Unknown");
    preview.preview_url = first.preview_url.value_or("");
    if (preview.preview_url.rfind("http://", 0) == 0) {
        std::string secure;
        std::size_t from = 0;
        for (std::size_t at; (at = preview.preview_url.find("http://", from)) != std::string::npos;
             from = at + 7) {
            secure.append(preview.preview_url, from, at - from);
            secure += "https://";
        }
        secure.append(preview.preview_url, from, std::string::npos);
        preview.preview_url = std::move(secure);
    }
    preview.size_bytes = json_value_to_u64(first.file_size);
    preview.file_size = format_size_text(preview.size_bytes);
    const std::int64_t updated = json_value_to_i64(first.time_updated);
    std::optional<std::string> date;
    // 0 also stands for a missing or unreadable time, so it shows as "Unknown" and not as
    // 1970-01-01.
    if (updated > 0) date = format_workshop_date(updated);
    preview.updated = date.value_or("Unknown");
    co_return preview;
}

}  // namespace zellwyn_launcher::services::cdn

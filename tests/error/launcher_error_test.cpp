/*
 * Pins the exact wording of launcher errors, since any change to a prefix or suffix changes what
 * the user reads. One table pairs each constructed error with its full text, and a second test
 * covers the status names and system error codes that such texts are built from.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "error/launcher_error.h"

using namespace zellwyn_launcher;

namespace {

TEST(LauncherError, DisplayTexts) {
    using E = LauncherError;
    // A prefix is added even if the text already begins with it, and an empty text still leaves
    // "Config Error: " with its trailing space. For requests, the detail "refused" is not shown,
    // an empty address drops the "for url" part, and 404 counts as a client error while 599 counts
    // as a server error.
    const std::pair<E, std::string> cases[] = {
        {E::io(IoError::from_errno(EISDIR)), "IO Error: Is a directory (os error 21)"},
        {E::io(IoError::from_errno(EACCES)), "IO Error: Permission denied (os error 13)"},
        {E::io(IoError::custom("stream did not contain valid UTF-8")),
         "IO Error: stream did not contain valid UTF-8"},
        {E::network("n"), "Network Error: n"},
        {E::api("Parse error: x"), "API Error: Parse error: x"},
        {E::authentication("a"), "Authentication Error: a"},
        {E::download("d"), "Download Error: d"},
        {E::compression("c"), "Compression Error: c"},
        {E::launcher("l"), "Launcher Error: l"},
        {E::launch_failed("f"), "Launch Failed: f"},
        {E::internal("Dialog communication failed"), "Internal Error: Dialog communication failed"},
        {E::steam("Steam Error: inner"), "Steam Error: Steam Error: inner"},
        {E::manifest("m"), "Manifest Error: m"},
        {E::config(""), "Config Error: "},
        {E::cancelled(), "Cancelled"},
        {E::hash_mismatch("a", "b"), "Hash Mismatch: expected a, found b"},
        {E::request({HttpError::Kind::Request, 0, "http://h/x", "refused"}),
         "Request Error: error sending request for url (http://h/x)"},
        {E::request({HttpError::Kind::Status, 404, "http://h/x", ""}),
         "Request Error: HTTP status client error (404 Not Found) for url (http://h/x)"},
        {E::request({HttpError::Kind::Status, 599, "", ""}),
         "Request Error: HTTP status server error (599)"},
        {E::request({HttpError::Kind::Decode, 0, "", ""}),
         "Request Error: error decoding response body"},
    };
    for (const auto& [e, text] : cases)
        EXPECT_EQ(e.text(), text);
}

TEST(LauncherError, StatusTexts) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(200), "200 OK");
    // A code without a known name gets a placeholder here, whereas the request error above shows
    // the bare number 599.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    // A std::error_code must give the same form of text as a raw errno; this condition has the
    // value ENOENT, which is 2.
    EXPECT_EQ(
        IoError::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory)).text(),
        "No such file or directory (os error 2)");
}

}  // namespace

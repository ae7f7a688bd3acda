/*
 * Writes lines straight to the file descriptors under one process-wide mutex. print_line and
 * print_error_line share write_line, and LineStream feeds print_line when it is flushed.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace zellwyn_launcher::platform {

namespace {

std::mutex& console_mutex() {
    // Created on first use, so printing also works during static initialisation.
    static std::mutex m;
    return m;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nobody is listening
        }
        // write may accept only part of the text; the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void write_line(int fd, std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line);
    out += '\n';
    // Taken after the line is assembled, so other threads wait only for the output itself.
    std::lock_guard lock(console_mutex());
    write_all(fd, out);
}

}  // namespace

void print_line(std::string_view line) {
    write_line(STDOUT_FILENO, line);
}
void print_error_line(std::string_view line) {
    write_line(STDERR_FILENO, line);
}

void print_line_parts(std::initializer_list<std::string_view> parts) {
    std::lock_guard lock(console_mutex());
    // Calls write_all directly because the lock is already held and std::mutex is not recursive.
    for (std::string_view part : parts)
        write_all(STDOUT_FILENO, part);
    write_all(STDOUT_FILENO, "\n");
}

LineStream::LineStream() : std::ostream(&buf_) {}

int LineStream::Buf::sync() {
    std::string text = str();
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        print_line(std::string_view(text).substr(start, nl - start));
    }
    str(text.substr(start));
    return 0;
}

}  // namespace zellwyn_launcher::platform

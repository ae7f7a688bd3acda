#pragma once
// Printed lines on standard output and standard error. Each line is written whole, so
// lines from concurrent tasks never interleave; both streams share one lock. A closed or
// missing stream is ignored.

#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string_view>

namespace zellwyn_launcher::platform {

void print_line(std::string_view line);        // standard output, with a line feed
void print_error_line(std::string_view line);  // standard error, with a line feed
// One line on standard output made of the parts in order, never joined into a copy first
// (an answer line can hold megabytes).
void print_line_parts(std::initializer_list<std::string_view> parts);

// A std::ostream whose text goes to print_line one line at a time, for code that writes
// to a stream.
class LineStream : public std::ostream {
  public:
    LineStream();

  private:
    class Buf : public std::stringbuf {
      public:
        int sync() override;
    };
    Buf buf_;
};

}  // namespace zellwyn_launcher::platform

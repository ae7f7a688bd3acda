#pragma once
// A streaming gzip (RFC 1952) decoder: compressed bytes go in piece by piece, decoded bytes
// come out through a callback, so no body or file is ever held whole. One member is
// decoded; bytes after its trailer are ignored. Not thread-safe; one decoder per stream.
//
// Failure texts: "invalid gzip header", "corrupt deflate stream",
// "corrupt gzip stream does not have a matching checksum" (CRC-32 or length of the
// trailer), and "unexpected end of file" when the input ends inside the member.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <zlib.h>

namespace zellwyn_launcher::services::downloader {

class GzipDecoder {
  public:
    // Receives each run of decoded bytes; answers false to stop decoding (the caller has
    // seen enough), which feed() then reports as no error with stopped() true.
    using Sink = std::function<bool(std::span<const unsigned char>)>;

    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Decodes what it can of `input`; the failure text, or none.
    std::optional<std::string> feed(std::span<const unsigned char> input, const Sink& sink);
    // After the last input: a failure when the member did not end.
    std::optional<std::string> finish() const;

    bool done() const { return state_ == State::Done; }
    bool stopped() const { return stopped_; }

  private:
    enum class State { Header, Body, Trailer, Done, Failed };
    std::optional<std::string> parse_header();

    State state_ = State::Header;
    bool stopped_ = false;
    std::string header_;   // header bytes gathered so far
    std::string trailer_;  // trailer bytes gathered so far
    z_stream z_{};
    bool z_ready_ = false;
    std::uint32_t crc_ = 0;
    std::uint32_t size_ = 0;  // decoded length modulo 2^32
};

}  // namespace zellwyn_launcher::services::downloader

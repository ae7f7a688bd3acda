#pragma once
// A streaming gzip (RFC 1952) decoder: compressed bytes go in piece by piece, decoded bytes
// come out through a callback, so no body or file is ever held whole. One member is
// decoded; bytes after its trailer are ignored. The header and the trailer (CRC-32 and
// length) are checked here; the deflate data goes through ISA-L's inflater, several times
// as fast as zlib's. Not thread-safe; one decoder per stream.
//
// Failure texts: "invalid gzip header", "corrupt deflate stream",
// "corrupt gzip stream does not have a matching checksum" (CRC-32 or length of the
// trailer), and "unexpected end of file" when the input ends inside the member.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct inflate_state;

namespace zellwyn_launcher::services::downloader {

class GzipDecoder {
  public:
    // Receives each run of decoded bytes; answers false to stop decoding (the caller has
    // seen enough), which feed() then reports as no error with stopped() true.
    using Sink = std::function<bool(std::span<const unsigned char>)>;

    // `expected_output`: about how many bytes the member unpacks to, when known; a small
    // file then gets a small output buffer.
    explicit GzipDecoder(std::size_t expected_output = SIZE_MAX);
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Decodes what it can of `input`; the failure text, or none.
    std::optional<std::string> feed(std::span<const unsigned char> input, const Sink& sink);
    // The same, but returns early once at least `budget` decoded bytes went to the sink, so a
    // small input that unpacks to a lot never makes one call run long or hold much;
    // `consumed` tells how much of `input` was taken, and the rest is to be fed again.
    std::optional<std::string> feed(std::span<const unsigned char> input, const Sink& sink,
                                    std::size_t budget, std::size_t& consumed);
    // After the last input: a failure when the member did not end.
    std::optional<std::string> finish() const;

    bool done() const { return state_ == State::Done; }
    bool stopped() const { return stopped_; }

  private:
    enum class State { Header, Body, Trailer, Done, Failed };
    std::optional<std::string> parse_header();

    std::optional<std::string> inflate_body(std::span<const unsigned char> input, const Sink& sink,
                                            std::size_t budget, std::size_t& consumed);
    std::optional<std::string> check_trailer(std::span<const unsigned char> input);

    State state_ = State::Header;
    bool stopped_ = false;
    std::string header_;   // header bytes gathered so far
    std::string trailer_;  // trailer bytes gathered so far
    struct StateDeleter {
        void operator()(inflate_state* s) const;
    };
    std::unique_ptr<inflate_state, StateDeleter> inflater_;
    std::size_t out_size_;
    std::unique_ptr<unsigned char[]> out_;  // one run of decoded bytes
    // The last body bytes fed before the current piece: the inflater reads ahead, so the end
    // of the deflate data, and the trailer after it, may lie in an earlier piece.
    std::array<unsigned char, 16> recent_{};
    std::size_t recent_size_ = 0;
    std::uint32_t size_ = 0;  // decoded length modulo 2^32
};

}  // namespace zellwyn_launcher::services::downloader

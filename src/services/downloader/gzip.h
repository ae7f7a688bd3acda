#pragma once
// A streaming gzip (RFC 1952) decoder: compressed bytes go in piece by piece and are decoded
// straight into the caller's buffer, so no body or file is ever held whole. One member is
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
#include <memory>
#include <optional>
#include <span>
#include <string>

struct inflate_state;

namespace zellwyn_launcher::services::downloader {

class GzipDecoder {
  public:
    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Decodes from `input` into `out` until the input is used up, `out` is full or the
    // member has ended (the rest of the input is then its trailer and ignored bytes);
    // `consumed` and `produced` tell how much of each was used. The failure text, or none.
    // After a call that filled `out`, output_pending() tells that more may come without
    // more input: call again with the rest of the input, or none.
    std::optional<std::string> decode(std::span<const unsigned char> input,
                                      std::span<unsigned char> out, std::size_t& consumed,
                                      std::size_t& produced);
    // After the last input: a failure when the member did not end.
    std::optional<std::string> finish() const;

    bool done() const { return state_ == State::Done; }
    bool output_pending() const { return pending_; }

  private:
    enum class State { Header, Body, Trailer, Done, Failed };
    std::optional<std::string> parse_header();

    std::optional<std::string> inflate_body(std::span<const unsigned char> input,
                                            std::span<unsigned char> out, std::size_t& consumed,
                                            std::size_t& produced);
    std::optional<std::string> check_trailer(std::span<const unsigned char> input);

    State state_ = State::Header;
    bool pending_ = false;
    std::string header_;   // header bytes gathered so far
    std::string trailer_;  // trailer bytes gathered so far
    struct StateDeleter {
        void operator()(inflate_state* s) const;
    };
    std::unique_ptr<inflate_state, StateDeleter> inflater_;
    // The last body bytes fed before the current piece: the inflater reads ahead, so the end
    // of the deflate data, and the trailer after it, may lie in an earlier piece.
    std::array<unsigned char, 16> recent_{};
    std::size_t recent_size_ = 0;
    std::uint32_t size_ = 0;  // decoded length modulo 2^32
};

}  // namespace zellwyn_launcher::services::downloader

#include "services/downloader/gzip.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

namespace zellwyn_launcher::services::downloader {

namespace {
constexpr const char* bad_header = "invalid gzip header";
constexpr const char* bad_deflate = "corrupt deflate stream";
constexpr const char* bad_checksum = "corrupt gzip stream does not have a matching checksum";
constexpr unsigned char FTEXT = 1, FHCRC = 2, FEXTRA = 4, FNAME = 8, FCOMMENT = 16;
constexpr std::size_t max_out_size = 256 * 1024;
constexpr std::size_t min_out_size = 4096;
}  // namespace

void GzipDecoder::StateDeleter::operator()(inflate_state* s) const {
    delete s;
}

GzipDecoder::GzipDecoder(std::size_t expected_output)
    : inflater_(new inflate_state),
      // One byte more than expected, so that a member of the expected size needs one run.
      out_size_(std::clamp(expected_output < SIZE_MAX ? expected_output + 1 : expected_output,
                           min_out_size, max_out_size)),
      out_(std::make_unique_for_overwrite<unsigned char[]>(out_size_)) {
    isal_inflate_init(inflater_.get());
    // Raw deflate with the CRC-32 of the output kept: the header and trailer are checked
    // here, with our own texts.
    inflater_->crc_flag = ISAL_GZIP_NO_HDR;
}

GzipDecoder::~GzipDecoder() = default;

// Answers "" while more header bytes are needed, nullopt once the header is complete
// (header_ then holds the bytes after it), or the failure text.
std::optional<std::string> GzipDecoder::parse_header() {
    const std::string& h = header_;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(h[i]); };
    if (h.size() >= 1 && byte(0) != 0x1f) return std::string(bad_header);
    if (h.size() >= 2 && byte(1) != 0x8b) return std::string(bad_header);
    if (h.size() >= 3 && byte(2) != 8) return std::string(bad_header);
    if (h.size() >= 4 && (byte(3) & 0xE0) != 0) return std::string(bad_header);
    if (h.size() < 10) return std::string();
    unsigned char flags = byte(3);
    std::size_t pos = 10;
    if (flags & FEXTRA) {
        if (h.size() < pos + 2) return std::string();
        std::size_t xlen = byte(pos) | (static_cast<std::size_t>(byte(pos + 1)) << 8);
        pos += 2 + xlen;
        if (h.size() < pos) return std::string();
    }
    for (unsigned char f : {FNAME, FCOMMENT}) {
        if (flags & f) {
            auto end = h.find('\0', pos);
            if (end == std::string::npos) return std::string();
            pos = end + 1;
        }
    }
    if (flags & FHCRC) {
        if (h.size() < pos + 2) return std::string();
        std::uint32_t want = byte(pos) | (static_cast<std::uint32_t>(byte(pos + 1)) << 8);
        std::uint32_t got =
            crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(h.data()), pos) & 0xFFFF;
        if (want != got) return std::string(bad_header);
        pos += 2;
    }
    (void)FTEXT;
    header_.erase(0, pos);
    return std::nullopt;
}

std::optional<std::string> GzipDecoder::feed(std::span<const unsigned char> input,
                                             const Sink& sink) {
    std::size_t consumed = 0;
    return feed(input, sink, SIZE_MAX, consumed);
}

std::optional<std::string> GzipDecoder::feed(std::span<const unsigned char> input, const Sink& sink,
                                             std::size_t budget, std::size_t& consumed) {
    consumed = input.size();
    if (state_ == State::Failed) return std::string(bad_deflate);
    if (state_ == State::Header) {
        header_.append(reinterpret_cast<const char*>(input.data()), input.size());
        auto h = parse_header();
        if (h && !h->empty()) {
            state_ = State::Failed;
            return h;
        }
        if (h) return std::nullopt;  // more header bytes needed
        state_ = State::Body;
        // The header ended in this input (the bytes before it did not complete it), so what
        // is left of header_ is this input's tail.
        const std::size_t header_part = input.size() - header_.size();
        header_.clear();
        header_.shrink_to_fit();
        auto err = inflate_body(input.subspan(header_part), sink, budget, consumed);
        consumed += header_part;
        return err;
    }
    if (state_ == State::Body) return inflate_body(input, sink, budget, consumed);
    if (state_ == State::Trailer) return check_trailer(input);
    return std::nullopt;
}

std::optional<std::string> GzipDecoder::inflate_body(std::span<const unsigned char> input,
                                                     const Sink& sink, std::size_t budget,
                                                     std::size_t& consumed) {
    inflate_state& z = *inflater_;
    z.next_in = const_cast<std::uint8_t*>(input.data());
    z.avail_in = static_cast<std::uint32_t>(input.size());
    std::size_t given = 0;
    // Keeps the tail of what the inflater took: it reads ahead, so the end of the deflate
    // data, and the trailer after it, may lie in an earlier piece.
    auto remember_taken = [&] {
        const std::size_t taken = input.size() - z.avail_in;
        const std::size_t keep = std::min(taken, recent_.size());
        const std::size_t old = std::min(recent_size_, recent_.size() - keep);
        std::memmove(recent_.data(), recent_.data() + recent_size_ - old, old);
        std::memcpy(recent_.data() + old, input.data() + taken - keep, keep);
        recent_size_ = old + keep;
        consumed = taken;
    };
    while (true) {
        z.next_out = out_.get();
        z.avail_out = static_cast<std::uint32_t>(out_size_);
        const int rc = isal_inflate(&z);
        const std::size_t produced = out_size_ - z.avail_out;
        if (produced > 0) {
            size_ += static_cast<std::uint32_t>(produced);
            given += produced;
            if (!sink(std::span<const unsigned char>(out_.get(), produced))) {
                stopped_ = true;
                state_ = State::Failed;
                return std::nullopt;
            }
        }
        if (rc != ISAL_DECOMP_OK) {
            state_ = State::Failed;
            return std::string(bad_deflate);
        }
        if (z.block_state == ISAL_BLOCK_FINISH) break;
        if (z.avail_in == 0 && z.avail_out > 0) {
            remember_taken();  // all input taken; wait for more
            return std::nullopt;
        }
        if (given >= budget && z.avail_in > 0) {
            remember_taken();
            return std::nullopt;
        }
    }

    // The member's deflate data ended. The inflater took whole bytes beyond it into its bit
    // buffer; those, and what it left untaken, begin the trailer.
    state_ = State::Trailer;
    consumed = input.size();
    const std::size_t unused = z.avail_in + static_cast<std::size_t>(z.read_in_length / 8);
    std::string after;
    if (unused > input.size()) {
        const std::size_t from_recent = std::min(unused - input.size(), recent_size_);
        after.append(reinterpret_cast<const char*>(recent_.data() + recent_size_ - from_recent),
                     from_recent);
        after.append(reinterpret_cast<const char*>(input.data()), input.size());
    } else {
        after.append(reinterpret_cast<const char*>(input.data() + input.size() - unused), unused);
    }
    return check_trailer(
        std::span(reinterpret_cast<const unsigned char*>(after.data()), after.size()));
}

std::optional<std::string> GzipDecoder::check_trailer(std::span<const unsigned char> input) {
    std::size_t take = std::min(8 - trailer_.size(), input.size());
    trailer_.append(reinterpret_cast<const char*>(input.data()), take);
    if (trailer_.size() < 8) return std::nullopt;
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(trailer_[i]));
    };
    std::uint32_t want_crc = b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
    std::uint32_t want_size = b(4) | (b(5) << 8) | (b(6) << 16) | (b(7) << 24);
    if (want_crc != inflater_->crc || want_size != size_) {
        state_ = State::Failed;
        return std::string(bad_checksum);
    }
    state_ = State::Done;
    return std::nullopt;
}

std::optional<std::string> GzipDecoder::finish() const {
    switch (state_) {
        case State::Done:
            return std::nullopt;
        case State::Header:
            // No byte at all, or a header cut short.
            return std::string(header_.empty() ? bad_header : "unexpected end of file");
        case State::Failed:
            return std::string(bad_deflate);
        default:
            return std::string("unexpected end of file");
    }
}

}  // namespace zellwyn_launcher::services::downloader

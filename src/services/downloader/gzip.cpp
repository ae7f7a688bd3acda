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
}  // namespace

void GzipDecoder::StateDeleter::operator()(inflate_state* s) const {
    delete s;
}

GzipDecoder::GzipDecoder() : inflater_(new inflate_state) {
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

std::optional<std::string> GzipDecoder::decode(std::span<const unsigned char> input,
                                               std::span<unsigned char> out, std::size_t& consumed,
                                               std::size_t& produced) {
    consumed = input.size();
    produced = 0;
    pending_ = false;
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
        auto err = inflate_body(input.subspan(header_part), out, consumed, produced);
        consumed += header_part;
        return err;
    }
    if (state_ == State::Body) return inflate_body(input, out, consumed, produced);
    if (state_ == State::Trailer) return check_trailer(input);
    return std::nullopt;
}

std::optional<std::string> GzipDecoder::inflate_body(std::span<const unsigned char> input,
                                                     std::span<unsigned char> out,
                                                     std::size_t& consumed, std::size_t& produced) {
    inflate_state& z = *inflater_;
    z.next_in = const_cast<std::uint8_t*>(input.data());
    z.avail_in = static_cast<std::uint32_t>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<std::uint32_t>(out.size());
    const int rc = isal_inflate(&z);
    produced = out.size() - z.avail_out;
    size_ += static_cast<std::uint32_t>(produced);
    if (rc != ISAL_DECOMP_OK) {
        state_ = State::Failed;
        return std::string(bad_deflate);
    }
    if (z.block_state != ISAL_BLOCK_FINISH) {
        // Keeps the tail of what the inflater took: it reads ahead, so the end of the
        // deflate data, and the trailer after it, may lie in an earlier piece.
        const std::size_t taken = input.size() - z.avail_in;
        const std::size_t keep = std::min(taken, recent_.size());
        const std::size_t old = std::min(recent_size_, recent_.size() - keep);
        std::memmove(recent_.data(), recent_.data() + recent_size_ - old, old);
        // A drain of held-back output passes no input at all, and so no pointer.
        if (keep > 0) std::memcpy(recent_.data() + old, input.data() + taken - keep, keep);
        recent_size_ = old + keep;
        consumed = taken;
        pending_ = z.avail_out == 0;
        return std::nullopt;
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

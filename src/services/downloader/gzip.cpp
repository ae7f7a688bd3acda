#include "services/downloader/gzip.h"

namespace zellwyn_launcher::services::downloader {

namespace {
constexpr const char* bad_header = "invalid gzip header";
constexpr const char* bad_deflate = "corrupt deflate stream";
constexpr const char* bad_checksum = "corrupt gzip stream does not have a matching checksum";
constexpr unsigned char FTEXT = 1, FHCRC = 2, FEXTRA = 4, FNAME = 8, FCOMMENT = 16;
}  // namespace

GzipDecoder::GzipDecoder() {
    // Raw deflate: the header and trailer are checked here, with our own texts.
    z_ready_ = inflateInit2(&z_, -15) == Z_OK;
    crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
}

GzipDecoder::~GzipDecoder() {
    if (z_ready_) inflateEnd(&z_);
}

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
        auto got = static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(h.data()),
                                                    static_cast<uInt>(pos))) &
                   0xFFFF;
        if (want != got) return std::string(bad_header);
        pos += 2;
    }
    (void)FTEXT;
    header_.erase(0, pos);
    return std::nullopt;
}

std::optional<std::string> GzipDecoder::feed(std::span<const unsigned char> input,
                                             const Sink& sink) {
    if (state_ == State::Failed) return std::string(bad_deflate);
    if (!z_ready_) {
        state_ = State::Failed;
        return std::string(bad_deflate);
    }
    std::span<const unsigned char> rest = input;
    if (state_ == State::Header) {
        header_.append(reinterpret_cast<const char*>(rest.data()), rest.size());
        auto h = parse_header();
        if (h && !h->empty()) {
            state_ = State::Failed;
            return h;
        }
        if (h) return std::nullopt;  // more header bytes needed
        state_ = State::Body;
        // What followed the header goes to the inflater; keep it alive in a local copy.
        std::string after = std::move(header_);
        header_.clear();
        return after.empty() ? std::nullopt
                             : feed(std::span(reinterpret_cast<const unsigned char*>(after.data()),
                                              after.size()),
                                    sink);
    }
    if (state_ == State::Body) {
        unsigned char out[65536];
        z_.next_in = const_cast<Bytef*>(rest.data());
        z_.avail_in = static_cast<uInt>(rest.size());
        while (true) {
            z_.next_out = out;
            z_.avail_out = sizeof out;
            int rc = inflate(&z_, Z_NO_FLUSH);
            std::size_t produced = sizeof out - z_.avail_out;
            if (produced > 0) {
                crc_ = static_cast<std::uint32_t>(crc32(crc_, out, static_cast<uInt>(produced)));
                size_ += static_cast<std::uint32_t>(produced);
                if (!sink(std::span<const unsigned char>(out, produced))) {
                    stopped_ = true;
                    state_ = State::Failed;
                    return std::nullopt;
                }
            }
            if (rc == Z_STREAM_END) {
                state_ = State::Trailer;
                rest = rest.subspan(rest.size() - z_.avail_in);
                break;
            }
            if (rc == Z_BUF_ERROR || (rc == Z_OK && z_.avail_in == 0 && produced < sizeof out)) {
                return std::nullopt;  // all input taken; wait for more
            }
            if (rc != Z_OK) {
                state_ = State::Failed;
                return std::string(bad_deflate);
            }
        }
    }
    if (state_ == State::Trailer) {
        std::size_t need = 8 - trailer_.size();
        std::size_t take = std::min(need, rest.size());
        trailer_.append(reinterpret_cast<const char*>(rest.data()), take);
        if (trailer_.size() < 8) return std::nullopt;
        auto b = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(trailer_[i]));
        };
        std::uint32_t want_crc = b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
        std::uint32_t want_size = b(4) | (b(5) << 8) | (b(6) << 16) | (b(7) << 24);
        if (want_crc != crc_ || want_size != size_) {
            state_ = State::Failed;
            return std::string(bad_checksum);
        }
        state_ = State::Done;
    }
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

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <vector>

#include "services/downloader/gzip.h"
#include "services/downloader/sha256.h"
#include "tools/zl-pack/pack_builder.h"

using namespace zellwyn_launcher;
using services::downloader::GzipDecoder;

namespace {

// Decodes `gz` fed in pieces of `piece` bytes into an output buffer of `room` bytes; the
// output, or "ERR:<text>".
std::string decode(const std::string& gz, std::size_t piece, std::size_t room = 4096) {
    GzipDecoder d;
    std::string out;
    std::vector<unsigned char> buffer(room);
    for (std::size_t i = 0; i < gz.size(); i += piece) {
        std::string part = gz.substr(i, piece);
        std::span input(reinterpret_cast<const unsigned char*>(part.data()), part.size());
        do {
            std::size_t consumed = 0, produced = 0;
            // Held-back output is taken with no input at all, as the pipeline does.
            const auto in = input.empty() ? std::span<const unsigned char>{} : input;
            if (auto e = d.decode(in, buffer, consumed, produced)) return "ERR:" + *e;
            out.append(reinterpret_cast<const char*>(buffer.data()), produced);
            input = input.subspan(consumed);
        } while (!input.empty() || d.output_pending());
    }
    if (auto e = d.finish()) return "ERR:" + *e;
    return out;
}

TEST(Gzip, DecodesInAnyPieceSize) {
    std::mt19937 rng(7);
    std::string data(300000, '\0');
    for (auto& c : data)
        c = static_cast<char>(rng() % 7);  // compressible, not trivial
    std::string gz = tools::gzip_bytes(data);
    for (std::size_t piece : {1u, 7u, 10u, 4096u, 1u << 20})
        EXPECT_EQ(decode(gz, piece), data) << piece;
    // Output that fills the buffer exactly as the input runs out still comes: the rest is
    // pending in the decoder, not lost.
    for (std::size_t room : {1u, 2u, 1000u, 150000u, 300000u, 300001u})
        EXPECT_EQ(decode(gz, gz.size(), room), data) << room;
    EXPECT_EQ(decode(tools::gzip_bytes(""), 3), "");
    // Bytes after the member are ignored.
    EXPECT_EQ(decode(gz + "trailing junk", 1000), data);
}

TEST(Gzip, TrailerFoundWhereverThePiecesEnd) {
    // The inflater reads ahead of the deflate data's end, so the trailer may begin in an
    // earlier piece than the one that ends the member: every length against every small
    // piece size, with junk after the member and a broken trailer.
    std::mt19937 rng(11);
    for (std::size_t length : {0u, 1u, 2u, 5u, 31u, 200u, 4099u, 70001u}) {
        std::string data(length, '\0');
        for (auto& c : data)
            c = static_cast<char>('a' + rng() % 5);
        const std::string gz = tools::gzip_bytes(data);
        std::string bad = gz;
        bad[bad.size() - 5] ^= 0x10;
        for (std::size_t piece = 1; piece <= 17; ++piece) {
            EXPECT_EQ(decode(gz + "junk after the member", piece), data) << length << "/" << piece;
            EXPECT_EQ(decode(bad, piece),
                      "ERR:corrupt gzip stream does not have a matching checksum")
                << length << "/" << piece;
            EXPECT_EQ(decode(gz.substr(0, gz.size() - 1), piece), "ERR:unexpected end of file")
                << length << "/" << piece;
        }
    }
}

TEST(Gzip, HeaderFields) {
    // FEXTRA, FNAME, FCOMMENT and FHCRC before the deflate data.
    std::string plain = tools::gzip_bytes("hello");
    std::string body = plain.substr(10);
    std::string h = std::string("\x1f\x8b\x08\x1e", 4) + std::string(6, '\0');
    h += std::string("\x03\x00xyz", 5) + "name.txt" + std::string(1, '\0') + "a comment" +
         std::string(1, '\0');
    EXPECT_EQ(decode(h + body, 2), "ERR:invalid gzip header");  // FHCRC set, no CRC given
    std::string no_crc = h;
    no_crc[3] = 0x1c;
    EXPECT_EQ(decode(no_crc + body, 2), "hello");
    // The header CRC is the low half of the CRC-32 of the header bytes before it.
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size()));
    std::string with_crc = h + static_cast<char>(crc & 0xFF) + static_cast<char>((crc >> 8) & 0xFF);
    EXPECT_EQ(decode(with_crc + body, 3), "hello");
    with_crc[with_crc.size() - 1] ^= 1;
    EXPECT_EQ(decode(with_crc + body, 3), "ERR:invalid gzip header");
}

TEST(Gzip, FailureTexts) {
    std::string gz = tools::gzip_bytes(std::string(100000, 'a') + "tail");
    struct Case {
        std::string input, result;
    };
    std::string bad_crc = gz;
    bad_crc[bad_crc.size() - 8] ^= 0x55;
    std::string bad_len = gz;
    bad_len[bad_len.size() - 2] ^= 0x01;
    std::string bad_deflate = gz.substr(0, 10) + std::string("\xff\xff\xff\xff", 4) + gz.substr(14);
    std::string reserved = gz;
    reserved[3] = static_cast<char>(0x80);
    const Case cases[] = {
        {"", "ERR:invalid gzip header"},
        {"not gzip at all", "ERR:invalid gzip header"},
        {reserved, "ERR:invalid gzip header"},
        {gz.substr(0, 5), "ERR:unexpected end of file"},
        {gz.substr(0, gz.size() / 2), "ERR:unexpected end of file"},
        {gz.substr(0, gz.size() - 3), "ERR:unexpected end of file"},
        {bad_crc, "ERR:corrupt gzip stream does not have a matching checksum"},
        {bad_len, "ERR:corrupt gzip stream does not have a matching checksum"},
        {bad_deflate, "ERR:corrupt deflate stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.input, 333), c.result);
}

TEST(Sha256, KnownDigests) {
    services::downloader::Sha256 a;
    EXPECT_EQ(a.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    services::downloader::Sha256 b;
    std::string abc = "abc";
    b.update(std::span(reinterpret_cast<const unsigned char*>(abc.data()), abc.size()));
    EXPECT_EQ(b.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto missing = services::downloader::sha256_file_hex("/nonexistent/file");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "IO Error: No such file or directory (os error 2)");
}

}  // namespace

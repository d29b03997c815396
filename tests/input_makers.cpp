/*
 * Builds PNG test inputs in memory with zlib. Packed rows go through the compressor, and the
 * resulting stream is wrapped in length-prefixed, checksummed chunks. The steps share no state and
 * do not check that dimensions, depth and pixel data agree, so a caller may combine mismatched
 * ones.
 */
#include "tests/input_makers.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>


namespace vorkel::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes deflated(const Bytes& data, std::size_t zeros) {
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
    Bytes out;
    std::vector<std::uint8_t> buffer(1 << 16);
    const Bytes zero_block(1 << 20, 0);
    // Drains the output buffer until a call leaves room in it; a completely full buffer may mean
    // more output is pending, so stopping there could cut the stream.
    auto feed = [&](const std::uint8_t* in, std::size_t n, int flush) {
        z.next_in = const_cast<std::uint8_t*>(in);
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    // Z_FINISH must come with the last input only: here when no zeros follow, otherwise with the
    // final zero block.
    feed(data.data(), data.size(), zeros == 0 ? Z_FINISH : Z_NO_FLUSH);
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t n = std::min(left, zero_block.size());
        left -= n;
        feed(zero_block.data(), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd(&z);
    return out;
}

Bytes png_rows(std::uint32_t width, std::uint32_t height, int bit_depth, std::uint8_t value) {
    // Rounds up to whole bytes: 3 pixels at 4 bits are 12 bits, (12 + 7) / 8 = 2 bytes.
    const std::size_t row_bytes = (width * static_cast<std::uint32_t>(bit_depth) + 7) / 8;
    Bytes rows;
    for (std::uint32_t r = 0; r < height; ++r) {
        rows.push_back(0);
        // `value` fills a whole packed byte, so at 4 bits 0x11 gives two pixels of 1.
        rows.insert(rows.end(), row_bytes, value);
    }
    return rows;
}

namespace {

void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length field, because a chunk's CRC covers its type and data but not its
    // length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    put_be32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

Bytes crafted_png(std::uint32_t width, std::uint32_t height, int bit_depth, int palette_entries, const Bytes& idat) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // Colour type 3 means indexed; the zeros are compression, filter method and no interlacing.
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(bit_depth), 3, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    Bytes plte;
    // The grey wraps modulo 256: entry 7 is 280 - 256 = 24.
    for (int i = 0; i < palette_entries; ++i) plte.insert(plte.end(), 3, static_cast<std::uint8_t>(i * 40));
    put_chunk(out, "PLTE", plte);
    put_chunk(out, "IDAT", idat);
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace vorkel::testing

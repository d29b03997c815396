#include "image/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <stdexcept>

#include "image/colour.h"

namespace vorkel {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Opens a chunk: its length and type. Returns where the type starts, for
// close_chunk's CRC.
std::size_t open_chunk(std::vector<std::uint8_t>& out, std::size_t length, const char (&type)[5]) {
    put_be32(out, static_cast<std::uint32_t>(length));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    return at;
}

void close_chunk(std::vector<std::uint8_t>& out, std::size_t type_at) {
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at))));
}

// Adler-32 of `data` (the zlib stream's check value), sixteen lanes at a
// time: each lane keeps the sum of its bytes and the sum of those sums, from
// which a block's s1 and s2 follow, with only additions in the loop, which
// the compiler keeps in vector registers. About three times as fast as
// zlib's own, a byte at a time, here; zlib's was a twentieth of a PNG run.
// A block is 256 steps (4 KiB), so no lane's sums can overflow.
std::uint32_t adler32_of(std::span<const std::uint8_t> data) {
    constexpr std::uint64_t kBase = 65521;
    constexpr std::size_t kLanes = 16, kSteps = 256;
    std::uint64_t s1 = 1, s2 = 0;
    std::size_t k = 0;
    while (data.size() - k >= kLanes) {
        const std::size_t steps = std::min(kSteps, (data.size() - k) / kLanes);
        std::array<std::uint32_t, kLanes> sum{}, earlier{};
        for (std::size_t n = 0; n < steps; ++n, k += kLanes) {
            for (std::size_t j = 0; j < kLanes; ++j) {
                earlier[j] += sum[j];
                sum[j] += data[k + j];
            }
        }
        // Byte j of step n counts (steps - n) x 16 - j times in s2: earlier[j]
        // + sum[j] is the sum over n of its bytes times (steps - n).
        std::uint64_t total = 0, weighted = 0, by_lane = 0;
        for (std::size_t j = 0; j < kLanes; ++j) {
            total += sum[j];
            weighted += std::uint64_t{earlier[j]} + sum[j];
            by_lane += j * std::uint64_t{sum[j]};
        }
        s2 = (s2 + steps * kLanes * s1 + kLanes * weighted - by_lane) % kBase;
        s1 = (s1 + total) % kBase;
    }
    for (; k < data.size(); ++k) {
        s1 += data[k];
        s2 += s1;
    }
    return static_cast<std::uint32_t>((s2 % kBase) << 16 | (s1 % kBase));
}

// The image data: one zlib stream of `rows` at `level`, appended to `out`.
// The window is the smallest that holds the whole data (2^9 bytes at
// least), as libpng chooses it, and zlib's memory level is 6 instead of its
// default 8: a picture's stream then needs far less of zlib's state made and
// cleared (the hash table and the symbol buffer, 64 KiB each at level 8),
// which halved the compression time of the disc's pictures for 31 more
// bytes in 6 MB. zlib writes the raw deflate data; the two-byte header and
// the Adler-32 after it are written here as zlib writes them. The output
// grows until the stream ends: deflateBound does not hold for every level
// with a small window (stored blocks at level 0 are at most a window long).
void append_zlib(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> rows, int level) {
    int window_bits = 9;
    while (window_bits < 15 && (std::size_t{1} << window_bits) < rows.size() + 262) ++window_bits;
    // CMF: deflate with this window; FLG: the level's class as zlib names
    // it (0 fastest to 3 best), padded so that CMF x 256 + FLG is a multiple of 31.
    const auto cmf = static_cast<unsigned>((window_bits - 8) << 4 | 8);
    const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = cmf << 8 | level_class << 6;
    header += 31 - header % 31;
    out.push_back(static_cast<std::uint8_t>(header >> 8));
    out.push_back(static_cast<std::uint8_t>(header));

    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, 6, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    const std::size_t at = out.size();
    int result = Z_OK;
    try {
        std::size_t room = deflateBound(&z, static_cast<uLong>(rows.size()));
        z.next_in = const_cast<Bytef*>(rows.data());  // zlib's interface is not const; it only reads
        z.avail_in = static_cast<uInt>(rows.size());
        while (result == Z_OK) {
            out.resize(at + z.total_out + room);
            z.next_out = out.data() + at + z.total_out;
            z.avail_out = static_cast<uInt>(room);
            result = deflate(&z, Z_FINISH);
            room = std::max<std::size_t>(room, 4096);
        }
    } catch (...) {
        deflateEnd(&z);
        throw;
    }
    out.resize(at + z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("zlib did not finish the image data");
    const std::uint32_t check = adler32_of(rows);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(check >> shift));
}

// The highest value among the pixels (0 for none), sixteen lanes at a time.
// Written with a plain comparison the compiler keeps the lanes in one
// vector register (std::max it did not); a byte at a time it was a tenth of
// a whole PNG run.
std::uint8_t highest_index(std::span<const std::uint8_t> pixels) {
    std::array<std::uint8_t, 16> lanes{};
    std::size_t k = 0;
    for (; k + lanes.size() <= pixels.size(); k += lanes.size()) {
        for (std::size_t j = 0; j < lanes.size(); ++j) {
            const std::uint8_t v = pixels[k + j];
            lanes[j] = lanes[j] < v ? v : lanes[j];
        }
    }
    std::uint8_t highest = 0;
    for (; k < pixels.size(); ++k) highest = std::max(highest, pixels[k]);
    for (const std::uint8_t v : lanes) highest = std::max(highest, v);
    return highest;
}

}  // namespace

int png_palette_entries(const Picture& picture) {
    const std::size_t area = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    const std::span<const std::uint8_t> pixels = picture.pixels.first(std::min(area, picture.pixels.size()));
    int needed = highest_index(pixels) + 1;
    if (picture.is_frame() && picture.bank_offset >= 0 && picture.bank_bytes > 0) {
        needed = std::max(needed, static_cast<int>(std::min<std::int64_t>(picture.bank_bytes / 2, 256)));
    }
    return std::min(256, (needed + 15) / 16 * 16);
}

std::vector<std::uint8_t> encode_png(const Picture& picture, bool transparent_zero, int level) {
    if (!picture_is_whole(picture)) throw std::invalid_argument("picture without its pixels");
    if (level < 0 || level > 9) throw std::invalid_argument("compression level out of range");
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    // zlib counts its sizes in 32 bits.
    if (width + 1 > 0xFFFFFFFFU / height) throw std::invalid_argument("picture too large for one PNG");

    // The rows as the image data holds them: each after its filter byte, 0
    // (none). Indexed pictures compress best unfiltered.
    // Every byte is written below, so the buffer is not cleared first (a
    // new[] of bytes without an initializer: make_unique_for_overwrite is
    // not in every standard library the page's build uses).
    const std::size_t row_bytes = (width + 1) * height;
    const std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[row_bytes]);
    for (std::size_t y = 0; y < height; ++y) {
        rows[y * (width + 1)] = 0;
        std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y * width), width,
                    rows.get() + y * (width + 1) + 1);
    }
    const int entries = png_palette_entries(picture);

    std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
    out.reserve(kSignature.size() + 25 + 12 + 3 * static_cast<std::size_t>(entries) + 13 + 12 + row_bytes / 2 + 12);

    std::size_t at = open_chunk(out, 13, "IHDR");
    put_be32(out, static_cast<std::uint32_t>(picture.width));
    put_be32(out, static_cast<std::uint32_t>(picture.height));
    // Bit depth 8, colour type 3 (indexed), deflate, filters of type 0, no interlace.
    out.insert(out.end(), {8, 3, 0, 0, 0});
    close_chunk(out, at);

    at = open_chunk(out, 3 * static_cast<std::size_t>(entries), "PLTE");
    for (int i = 0; i < entries; ++i) {
        const Rgb rgb = palette_rgb(picture.palette, static_cast<std::size_t>(i));
        out.insert(out.end(), {rgb.r, rgb.g, rgb.b});
    }
    close_chunk(out, at);

    if (transparent_zero) {
        at = open_chunk(out, 1, "tRNS");
        out.push_back(0);
        close_chunk(out, at);
    }

    // The IDAT's length is known only after compressing into place.
    const std::size_t length_at = out.size();
    at = open_chunk(out, 0, "IDAT");
    const std::size_t data_at = out.size();
    append_zlib(out, {rows.get(), row_bytes}, level);
    const std::size_t n = out.size() - data_at;
    // A PNG chunk holds at most 2^31 - 1 bytes.
    if (n > 0x7FFFFFFF) throw std::runtime_error("the image data does not fit one chunk");
    for (std::size_t k = 0; k < 4; ++k) out[length_at + k] = static_cast<std::uint8_t>(n >> (24 - 8 * k));
    close_chunk(out, at);

    at = open_chunk(out, 0, "IEND");
    close_chunk(out, at);
    return out;
}

}  // namespace vorkel

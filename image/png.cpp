#include "image/png.h"

#include <libdeflate.h>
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

// How the image data is compressed when the caller names no level, by
// the size of the rows (filter bytes included). Measured on the sample disc
// and the benchmarks' large inputs, unfiltered rows against the four
// filters and the per-row choice by least sum: any filter made the 4-bit
// frames and sheets 30 to 90 % larger and the screens 5 to 25 %, at every
// level, so the rows stay unfiltered. What pays is the compressor:
// - screens and sheets (64 KiB and more): libdeflate at level 6, 25 to
//   35 % smaller than zlib at 3 (the disc's screens 119 KB to 84 KB, the
//   large inputs' sheets 8.2 MB to 6.4 MB) in about the same time, its
//   tables cleared once for many bytes;
// - frames (most under 64 KiB): zlib at level 3 with the window fitted to
//   the picture; libdeflate there took twice the time for 5 % (its tables
//   are cleared for every picture, however small), zlib at 6 three times
//   the time for 20 %.
constexpr std::size_t kLargeRows = 64 * 1024;
constexpr int kLargeLevel = 6;  // libdeflate's
constexpr int kSmallLevel = 3;  // zlib's

// The window: the smallest that holds the whole data (2^9 bytes at least),
// as libpng chooses it.
int window_bits_for(std::size_t size) {
    int window_bits = 9;
    while (window_bits < 15 && (std::size_t{1} << window_bits) < size + 262) ++window_bits;
    return window_bits;
}

// The zlib header: CMF, deflate with that window; FLG, the level's class as
// zlib names it (0 fastest to 3 best), padded so that CMF x 256 + FLG is a
// multiple of 31.
void append_zlib_header(std::vector<std::uint8_t>& out, std::size_t size, int level) {
    const auto cmf = static_cast<unsigned>((window_bits_for(size) - 8) << 4 | 8);
    const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = cmf << 8 | level_class << 6;
    header += 31 - header % 31;
    out.push_back(static_cast<std::uint8_t>(header >> 8));
    out.push_back(static_cast<std::uint8_t>(header));
}

// Raw deflate data of `rows` by zlib at `level`, appended to `out`. zlib's
// memory level is 6 instead of its default 8: a picture's stream then needs
// far less of zlib's state made and cleared (the hash table and the symbol
// buffer, 64 KiB each at level 8), which halved the compression time of the
// disc's pictures for 31 more bytes in 6 MB. The output grows until the
// stream ends: deflateBound does not hold for every level with a small
// window (stored blocks at level 0 are at most a window long).
void append_zlib_deflate(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> rows, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -window_bits_for(rows.size()), 6, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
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
}

// Raw deflate data of `rows` by libdeflate at kLargeLevel, appended to
// `out`. Each thread keeps its compressor (some hundreds of KiB), made when
// it first needs one: made and freed for every picture, its memory went
// back to the system and came again each time.
void append_libdeflate(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> rows) {
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    thread_local const std::unique_ptr<libdeflate_compressor, Free> compressor(
        libdeflate_alloc_compressor(kLargeLevel));
    if (!compressor) throw std::bad_alloc();
    const std::size_t at = out.size();
    out.resize(at + libdeflate_deflate_compress_bound(compressor.get(), rows.size()));
    const std::size_t n =
        libdeflate_deflate_compress(compressor.get(), rows.data(), rows.size(), out.data() + at, out.size() - at);
    if (n == 0) throw std::runtime_error("libdeflate did not finish the image data");
    out.resize(at + n);
}

// The image data: one zlib stream of `rows`, appended to `out`: at zlib's
// `level`, or, for -1, as chosen above by the size of the rows. The
// compressors write raw deflate data; the two-byte header and the Adler-32
// after it are written here as zlib writes them.
void append_zlib(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> rows, int level) {
    const bool large = level < 0 && rows.size() >= kLargeRows;
    if (level < 0) level = large ? kLargeLevel : kSmallLevel;
    append_zlib_header(out, rows.size(), level);
    if (large) {
        append_libdeflate(out, rows);
    } else {
        append_zlib_deflate(out, rows, level);
    }
    // libdeflate's Adler-32 is vectorised (AVX2 or SSE2 where the processor
    // has them, chosen when first called); zlib's goes a byte at a time.
    const std::uint32_t check = libdeflate_adler32(1, rows.data(), rows.size());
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

std::uint32_t adler32_update(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
    return libdeflate_adler32(adler, bytes.data(), bytes.size());
}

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
    if (level < -1 || level > 9) throw std::invalid_argument("compression level out of range");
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

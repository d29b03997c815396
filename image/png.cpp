#include "image/png.h"

#include <libdeflate.h>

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
    put_be32(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
}

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread, kept from picture to picture: making one
// allocates several hundred KB, more than most frames' whole files.
libdeflate_compressor& compressor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> kept;
    thread_local int kept_level = 0;
    if (kept == nullptr || kept_level != level) {
        kept.reset(libdeflate_alloc_compressor(level));
        kept_level = level;
        if (kept == nullptr) throw std::bad_alloc();
    }
    return *kept;
}

}  // namespace

int png_palette_entries(const Picture& picture) {
    const std::size_t area = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    const std::span<const std::uint8_t> pixels = picture.pixels.first(std::min(area, picture.pixels.size()));
    int needed = pixels.empty() ? 1 : *std::ranges::max_element(pixels) + 1;
    if (picture.is_frame() && picture.bank_offset >= 0 && picture.bank_bytes > 0) {
        needed = std::max(needed, static_cast<int>(std::min<std::int64_t>(picture.bank_bytes / 2, 256)));
    }
    return std::min(256, (needed + 15) / 16 * 16);
}

std::vector<std::uint8_t> encode_png(const Picture& picture, bool transparent_zero, int level) {
    if (!picture_is_whole(picture)) throw std::invalid_argument("picture without its pixels");
    if (level < 1 || level > 12) throw std::invalid_argument("compression level out of range");
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);

    // The rows as the image data holds them: each after its filter byte, 0
    // (none). Indexed pictures compress best unfiltered.
    std::vector<std::uint8_t> rows((width + 1) * height);
    for (std::size_t y = 0; y < height; ++y) {
        rows[y * (width + 1)] = 0;
        std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y * width), width,
                    rows.begin() + static_cast<std::ptrdiff_t>(y * (width + 1) + 1));
    }
    libdeflate_compressor& c = compressor(level);
    const int entries = png_palette_entries(picture);

    std::vector<std::uint8_t> out;
    out.reserve(kSignature.size() + 25 + 12 + 3 * static_cast<std::size_t>(entries) + 13 + 12 +
                libdeflate_zlib_compress_bound(&c, rows.size()) + 12);
    out.insert(out.end(), kSignature.begin(), kSignature.end());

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
    out.resize(data_at + libdeflate_zlib_compress_bound(&c, rows.size()));
    const std::size_t n =
        libdeflate_zlib_compress(&c, rows.data(), rows.size(), out.data() + data_at, out.size() - data_at);
    // A PNG chunk holds at most 2^31 - 1 bytes.
    if (n == 0 || n > 0x7FFFFFFF) throw std::runtime_error("the image data does not fit one chunk");
    out.resize(data_at + n);
    for (int k = 0; k < 4; ++k)
        out[length_at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(n >> (24 - 8 * k));
    close_chunk(out, at);

    at = open_chunk(out, 0, "IEND");
    close_chunk(out, at);
    return out;
}

}  // namespace vorkel

/*
 * Builds an 8-bit BMP file in memory by appending to one byte vector, so the order of the calls is
 * the layout of the file. encode_bmp checks the picture, has bmp_header write the headers and
 * colour table, then adds the pixel rows from the last to the first, each with its padding. Fields
 * of two and four bytes go through put_le16 and put_le32, which fix the byte order whatever the
 * machine's own.
 */
#include "image/bmp.h"

#include <algorithm>
#include <stdexcept>

#include "image/colour.h"

namespace vorkel {
namespace {

constexpr std::uint32_t kPaletteEntries = 256;

}  // namespace

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

std::vector<std::uint8_t> bmp_header(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> palette,
                                     std::size_t reserve) {
    const auto pixel_offset = static_cast<std::uint32_t>(kBmpPixelOffset);
    // The width rounded up to a multiple of 4: width 5 gets 3 bytes of padding and a stride of 8.
    // Neither size is checked here; encode_bmp does that before it calls.
    const std::uint32_t stride = static_cast<std::uint32_t>(width) + static_cast<std::uint32_t>(bmp_row_pad(width));

    std::vector<std::uint8_t> out;
    out.reserve(std::max<std::size_t>(reserve, kBmpPixelOffset));
    out.push_back('B');
    out.push_back('M');
    put_le32(out, pixel_offset + stride * static_cast<std::uint32_t>(height));
    put_le32(out, 0);
    put_le32(out, pixel_offset);
    put_le32(out, 40);
    put_le32(out, static_cast<std::uint32_t>(width));
    put_le32(out, static_cast<std::uint32_t>(height));  // positive: rows bottom-up
    put_le16(out, 1);                                   // planes
    put_le16(out, 8);                                   // bits per pixel
    put_le32(out, 0);                                   // no compression
    put_le32(out, 0);                                   // image size not given
    put_le32(out, 0);
    put_le32(out, 0);
    put_le32(out, kPaletteEntries);
    put_le32(out, 0);

    // Blue, green, red and a zero byte per entry.
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        const Rgb c = palette_rgb(palette, i);
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    return out;
}

std::vector<std::uint8_t> encode_bmp(const Picture& picture) {
    if (!picture_is_whole(picture)) throw std::invalid_argument("picture without its pixels");
    const std::int32_t width = picture.width;
    const std::int32_t height = picture.height;
    const std::size_t pad = bmp_row_pad(width);
    const auto w = static_cast<std::size_t>(width);
    // Reserving the whole file's size up front keeps the row inserts below from reallocating. For
    // 5 x 2 pixels that is 1078 + 8 * 2 = 1094 bytes, the same total as the header's size field.
    std::vector<std::uint8_t> out =
        bmp_header(width, height, picture.palette, kBmpPixelOffset + (w + pad) * static_cast<std::size_t>(height));
    // The index is signed so that the loop can end by going below 0. Counting down matches the
    // positive height in the header, since pictures hold their top row first.
    for (std::int32_t row = height - 1; row >= 0; --row) {
        const auto first = picture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * w);
        out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(w));
        out.insert(out.end(), pad, 0);
    }
    return out;
}

}  // namespace vorkel

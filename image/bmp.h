// Uncompressed 8-bit BMP files: the 54-byte headers, the 256-entry colour
// table made from the Colour15 palette, and the pixel rows bottom-up.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/picture.h"

namespace vorkel {

// Where the pixel rows start: the two headers and the colour table.
inline constexpr std::size_t kBmpPixelOffset = 54 + 4 * 256;

// Zero bytes after each pixel row, so rows fill whole 4-byte words.
constexpr std::size_t bmp_row_pad(std::int32_t width) { return static_cast<std::size_t>((4 - (width % 4)) % 4); }

// Appends the low 16 / 32 bits of `value`, least significant byte first.
void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value);
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value);

// The headers and colour table (the first kBmpPixelOffset bytes of the
// file) of a width x height picture with `palette` (256 Colour15 words),
// with room reserved for `reserve` bytes.
std::vector<std::uint8_t> bmp_header(std::int32_t width, std::int32_t height, std::span<const std::uint8_t> palette,
                                     std::size_t reserve = 0);

// The complete BMP file of a picture. Throws std::invalid_argument when the
// picture lacks pixels or palette bytes its size asks for.
std::vector<std::uint8_t> encode_bmp(const Picture& picture);

}  // namespace vorkel

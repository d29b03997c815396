// Reading 8-bit indexed picture files (PNG and uncompressed BMP) that come
// from outside, edited in a paint program: every size, offset and chunk is
// checked, and a file that is not what is asked for is refused with the
// reason, never read past its end.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "image/colour.h"

namespace vorkel {

enum class PictureFileFormat { Png, Bmp };

// Pictures larger than this in either direction, or of more pixels than
// kMaxPictureFilePixels, are refused. The converters' pictures are at most
// 320 x 240 or 160 x 304; the largest pictures edited are sprite sheets,
// which are made only up to 64 Mi pixels (a grid near square, so no side
// comes near the side limit). The limits keep a file that claims a huge
// size from costing more than 64 MiB of pixels.
inline constexpr std::int32_t kMaxPictureFileSide = 16384;
inline constexpr std::int64_t kMaxPictureFilePixels = std::int64_t{64} << 20;

struct PictureFile {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width x height indices, top row first
    std::array<Rgb, 256> palette{};    // 8-bit channels as stored; entries past palette_entries are 0
    int palette_entries = 0;           // how many entries the file holds (1 to 256)
};

// Reads `bytes` as a PNG of colour type 3 and bit depth 8 (interlaced or
// not; tRNS and other ancillary chunks are ignored) or as a BMP of 8 bits
// per pixel without compression (rows bottom-up or top-down). False with
// `error` set for anything else, a damaged file, image data beyond the last
// row (a PNG's IDAT stream longer than its rows, a BMP whose pixel data size
// takes in rows its height leaves out), a pixel whose index the palette does
// not hold, a side above kMaxPictureFileSide or more pixels than
// kMaxPictureFilePixels.
bool read_picture_file(ConstByteSpan bytes, PictureFileFormat format, PictureFile& out, std::string& error);

}  // namespace vorkel

// 8-bit indexed PNG files, written with libpng into memory.
#pragma once

#include <cstdint>
#include <vector>

#include "image/picture.h"

namespace vorkel {

// The PNG file of a picture: IHDR (8-bit, colour type 3), a 256-entry PLTE
// made from the palette exactly as the BMP colour table is, a tRNS chunk
// that makes index 0 fully transparent when `transparent_zero` is set, the
// pixels, IEND. No gamma, colour-space or time chunks, so the same picture
// always gives the same bytes. `level` is zlib's compression level (0 to 9).
// Throws std::runtime_error when libpng fails (out of memory).
std::vector<std::uint8_t> encode_png(const Picture& picture, bool transparent_zero, int level = 3);

}  // namespace vorkel

// 8-bit indexed PNG files, written into memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/picture.h"

namespace vorkel {

// The PNG file of a picture: IHDR (8-bit, colour type 3), a PLTE made from
// the palette exactly as the BMP colour table is, a tRNS chunk that makes
// index 0 fully transparent when `transparent_zero` is set, the pixels
// (unfiltered rows, one zlib stream in one IDAT), IEND. No gamma,
// colour-space or time chunks, so the same picture always gives the same
// bytes.
//
// The PLTE holds the whole sub-palettes of 16 entries up to the one of the
// highest index the pixels use, not all 256 entries: a frame drawn with
// sub-palettes 0 to m gets 16 x (m + 1) entries. A frame also keeps every
// entry copied for it from the PaletteBank (bank_offset, bank_bytes), the
// entries an edit may recolour. Indices are never changed, and every entry
// a pixel uses is in the file with its colour; readers take the missing
// entries as unused.
// `level` is zlib's compression level (0 to 9), or -1, the writer's own
// choice by the picture's size: libdeflate at level 6 for 64 KiB of rows
// and more (screens, sheets), zlib at 3 below (frames); image/png.cpp says
// why. Throws std::invalid_argument for a picture without its pixels or a
// level out of range, std::bad_alloc when out of memory,
// std::runtime_error when zlib or libdeflate fails.
std::vector<std::uint8_t> encode_png(const Picture& picture, bool transparent_zero, int level = -1);

// How many PLTE entries encode_png writes for a picture: the whole
// sub-palettes up to the highest index its pixels use and, for a frame, up
// to the last entry copied for it; 16 at least, 256 at most.
int png_palette_entries(const Picture& picture);

// The Adler-32 of `bytes` after the `adler` of those before them (1 for
// none): libdeflate's, many times as fast as zlib's, for the PNG reader's
// check of the image data it inflates.
std::uint32_t adler32_update(std::uint32_t adler, std::span<const std::uint8_t> bytes);

}  // namespace vorkel

// Builders of TITLE and OPENING files for the sample disc, the tests and the fuzz seeds.
//
// A screen is stored as one packed stream whose decoded bytes are 64 bytes
// that never reach the picture, then six 128 x 128 tile sheets of 256 tiles
// (8 x 8 pixels, 64 bytes each, row-major). Sheets 0-2 make the top 128
// rows of the 320 x 240 screen, sheets 3-5 the bottom 112; sheets 2 and 5
// use only their left 8 tile columns, sheets 3-5 only their first 14 tile
// rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sample_disc.h"

namespace vorkel::sample {

inline constexpr int kOpeningScreens = 13;
inline constexpr std::size_t kTileSheetBytes = 16384;
inline constexpr std::size_t kDecodedScreenBytes = 64 + 6 * kTileSheetBytes;
inline constexpr std::size_t kTitlePaletteOffset = 0xB000;
inline constexpr std::size_t kOpeningFirstStream = 0x2000;
// What the builders put into every byte that must not reach the picture.
inline constexpr std::uint8_t kUnusedTileFill = 0xEE;

// The decoded bytes of a 320 x 240 screen: the 64 leading bytes, the tile
// columns and rows no screen pixel maps to, all set to `unused_fill`.
Bytes screen_to_sheets(const Image& screen, std::uint8_t unused_fill = kUnusedTileFill);

// A TITLE file: the screen's packed stream at offset 0, the palette at
// 0xB000. The stream overload takes any bytes (a rejected length word, say).
// Throws std::invalid_argument when the stream would reach the palette.
Bytes make_title_file(const Image& screen, const Palette& palette);
Bytes make_title_file(const Bytes& stream, const Palette& palette);

// An OPENING file: palette i at 512 * i, stream 0 at 0x2000, each further
// stream at the first multiple of 4 at or after the end of the one before.
// Both take exactly 13 entries per list (std::invalid_argument otherwise);
// the stream overload lets a caller put any bytes in place of a screen.
Bytes make_opening_file(const std::vector<Image>& screens, const std::vector<Palette>& palettes);
Bytes make_opening_file(const std::vector<Bytes>& streams, const std::vector<Palette>& palettes);

// The encoded stream of one screen (screen_to_sheets, then the encoder).
Bytes encode_screen(const Image& screen);
// Four bytes: just a length word, least significant byte first.
Bytes length_word_only(std::uint32_t length);

// Writes the sample disc's TITLE and OPENING files into `dir` and appends their names.
void write_tiles_samples(const std::string& dir, std::vector<std::string>& names);

}  // namespace vorkel::sample

// The layout of TITLE and OPENING screens, for the converters that draw them
// and the encoders that put edited ones back. A screen is one packed stream
// whose decoded bytes are 64 bytes no pixel shows, then six 128 x 128 tile
// sheets of 256 tiles (8 x 8 pixels, 64 bytes each, row-major). The regions
// below say which tiles reach the 320 x 240 screen, where, and in which
// order the decoded bytes hold them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "converters/converters.h"

namespace vorkel {

// TITLE: the stream at 0, the palette at 0xB000; the stream ends before it.
inline constexpr std::int64_t kTitlePaletteOffset = 0xB000;

// OPENING: palette i at 512 x i, the first stream at 0x2000, each further
// one at the first multiple of 4 at or after the end of the one before.
inline constexpr int kOpeningScreens = 13;
inline constexpr std::int64_t kOpeningPaletteStride = 512;
inline constexpr std::int64_t kOpeningFirstStream = 0x2000;
constexpr std::int64_t next_opening_stream(std::int64_t end_of_stream) {
    return (end_of_stream + 3) & ~std::int64_t{3};
}

// The first 64 decoded bytes are not picture; the six sheets follow.
inline constexpr std::int64_t kScreenFirstTile = 64;
inline constexpr std::int64_t kScreenSheetsEnd = kScreenFirstTile + 6 * 16384;

// One region of tiles (left and top tile corners x0..x1, y0..y1 in steps
// of 8), tile by tile from the decoded byte where the region before ended.
// `skip_per_row` is added to the source after each row of tiles (the unused
// right half of a sheet's tile row), `skip_after` after the region (unused
// bottom tile rows).
struct TileRegion {
    int x0, x1, y0, y1;
    std::int64_t skip_per_row, skip_after;
};

inline constexpr std::array<TileRegion, 6> kScreenTileRegions = {{
    {0, 120, 0, 120, 0, 0},
    {128, 248, 0, 120, 0, 0},
    {256, 312, 0, 120, 512, 0},
    {0, 120, 128, 232, 0, 0x800},
    {128, 248, 128, 232, 0, 0x800},
    {256, 312, 128, 232, 512, 0},
}};

// Calls visit(x, y, source) for each tile of the regions in stream order:
// its top left corner on the screen and the decoded offset of its first
// byte. The tile's row r is the 8 bytes at source + 8 x r.
template <typename Visit>
constexpr void for_each_screen_tile(Visit&& visit) {
    std::int64_t s = kScreenFirstTile;
    for (const TileRegion& r : kScreenTileRegions) {
        for (int y = r.y0; y <= r.y1; y += 8) {
            for (int x = r.x0; x <= r.x1; x += 8) {
                visit(x, y, s);
                s += 64;
            }
            s += r.skip_per_row;
        }
        s += r.skip_after;
    }
}

// For each pixel of the screen (row-major), the offset of the decoded byte
// it is drawn from. No two pixels share a byte.
std::span<const std::int32_t> screen_tile_offsets();

// One past the last decoded byte a screen shows.
constexpr std::int64_t screen_tiles_end() {
    std::int64_t end = 0;
    for_each_screen_tile([&](int, int, std::int64_t s) { end = s + 64; });
    return end;
}

}  // namespace vorkel

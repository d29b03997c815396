// TITLE and OPENING: 320 x 240 screens stored as packed streams of six
// 128 x 128 tile sheets (8 x 8 tiles in row-major order).
#include <algorithm>

#include "converters/converters.h"
#include "image/blit.h"
#include "packed/decoder.h"

namespace vorkel {
namespace {

constexpr std::int64_t kTitlePaletteOffset = 0xB000;
constexpr std::int64_t kOpeningFirstStream = 0x2000;
constexpr int kOpeningScreens = 13;

// One region of tiles (left and top tile corners x0..x1, y0..y1 in steps
// of 8), tile by tile from source offset s. `skip_per_row` is added to the
// source after each row of tiles (the unused right half of a sheet's tile
// row), `skip_after` after the region (unused bottom tile rows).
struct Region {
    int x0, x1, y0, y1;
    std::int64_t skip_per_row, skip_after;
};

constexpr Region kRegions[6] = {
    {0, 120, 0, 120, 0, 0},       {128, 248, 0, 120, 0, 0},       {256, 312, 0, 120, 512, 0},
    {0, 120, 128, 232, 0, 0x800}, {128, 248, 128, 232, 0, 0x800}, {256, 312, 128, 232, 512, 0},
};

constexpr std::int64_t kScreenW = 320, kScreenH = 240;
// The first 64 decoded bytes are not picture; the six sheets follow.
constexpr std::int64_t kFirstTile = 64;
constexpr std::int64_t kSheetsEnd = kFirstTile + 6 * 16384;

// The end of the last tile the regions read: within the sheets.
constexpr std::int64_t tiles_end() {
    std::int64_t s = kFirstTile, end = 0;
    for (const Region& r : kRegions) {
        for (int y = r.y0; y <= r.y1; y += 8) {
            for (int x = r.x0; x <= r.x1; x += 8) {
                if (x + 8 > kScreenW || y + 8 > kScreenH) return -1;  // a tile outside the screen
                end = s + 64;
                s += 64;
            }
            s += r.skip_per_row;
        }
        s += r.skip_after;
    }
    return end;
}
static_assert(tiles_end() > 0 && tiles_end() <= kSheetsEnd);

}  // namespace

void place_screen_tiles(WorkBuffers& b) {
    // On the 320 x 240 Canvas every tile lies inside it and every source
    // inside the sheets, so when the buffers hold that much the tiles are
    // drawn without any further checks. Any other Canvas size goes through
    // the clipping blit, tile by tile.
    const bool inside = b.canvas.width == kScreenW && b.canvas.height == kScreenH &&
                        b.canvas.pixels.size() >= static_cast<std::size_t>(kScreenW * kScreenH) &&
                        b.work.size() >= static_cast<std::size_t>(kSheetsEnd);
    std::int64_t s = kFirstTile;
    for (const Region& r : kRegions) {
        for (int y = r.y0; y <= r.y1; y += 8) {
            for (int x = r.x0; x <= r.x1; x += 8) {
                if (inside) {
                    std::uint8_t* to = b.canvas.pixels.data() + y * kScreenW + x;
                    const std::uint8_t* from = b.work.data() + s;
                    for (int row = 0; row < 8; ++row) blend8(to + row * kScreenW, from + 8 * row, 0);
                } else {
                    blit_tile(b.canvas, ConstByteSpan(b.work), s, 8, 8, x, y);
                }
                s += 64;
            }
            s += r.skip_per_row;
        }
        s += r.skip_after;
    }
}

void convert_title(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink) {
    set_canvas_size(b.canvas, 320, 240);
    decode_packed_stream(b, input);  // a rejected stream draws whatever the WorkBuffer holds
    input.seek(kTitlePaletteOffset);
    input.read(b.palette);
    place_screen_tiles(b);
    sink.picture(canvas_picture(b.canvas, b.palette, base_name, InputKind::Title));
}

void convert_opening(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink) {
    set_canvas_size(b.canvas, 320, 240);
    std::int64_t a = kOpeningFirstStream;
    // The Canvas is never cleared: a zero pixel shows the screen before.
    for (int i = 0; i < kOpeningScreens; ++i) {
        input.seek(512 * i);
        input.read(b.palette);
        input.seek(a);
        decode_packed_stream(b, input);
        place_screen_tiles(b);
        Picture picture = canvas_picture(b.canvas, b.palette, base_name, InputKind::Opening);
        picture.numbering = Numbering::Screen;
        picture.number = i;
        sink.picture(picture);
        a = (input.tell() + 3) & ~std::int64_t{3};
    }
}

}  // namespace vorkel

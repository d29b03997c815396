// TITLE and OPENING: 320 x 240 screens stored as packed streams of six
// 128 x 128 tile sheets (8 x 8 tiles in row-major order).
#include "converters/converters.h"
#include "image/blit.h"
#include "packed/decoder.h"

namespace vorkel {
namespace {

constexpr std::int64_t kTitlePaletteOffset = 0xB000;
constexpr std::int64_t kOpeningFirstStream = 0x2000;
constexpr int kOpeningScreens = 13;

// Draws the tiles of one region row by row. `skip_per_row` is added to the
// source after each row of tiles (the unused right half of a sheet's tile
// row), `skip_after` after the region (unused bottom tile rows).
std::int64_t place_region(WorkBuffers& b, std::int64_t s, int x0, int x1, int y0, int y1,
                          std::int64_t skip_per_row, std::int64_t skip_after) {
    for (int y = y0; y <= y1; y += 8) {
        for (int x = x0; x <= x1; x += 8) {
            blit_tile(b.canvas, b.work, s, 8, 8, x, y);
            s += 64;
        }
        s += skip_per_row;
    }
    return s + skip_after;
}

}  // namespace

void place_screen_tiles(WorkBuffers& b) {
    std::int64_t s = 64;  // the first 64 decoded bytes are not picture
    s = place_region(b, s, 0, 120, 0, 120, 0, 0);
    s = place_region(b, s, 128, 248, 0, 120, 0, 0);
    s = place_region(b, s, 256, 312, 0, 120, 512, 0);
    s = place_region(b, s, 0, 120, 128, 232, 0, 0x800);
    s = place_region(b, s, 128, 248, 128, 232, 0, 0x800);
    place_region(b, s, 256, 312, 128, 232, 512, 0);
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

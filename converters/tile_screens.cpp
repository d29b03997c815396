// TITLE and OPENING: 320 x 240 screens stored as packed streams of six
// 128 x 128 tile sheets (8 x 8 tiles in row-major order).
#include "converters/tile_screens.h"

#include <vector>

#include "image/blit.h"
#include "packed/decoder.h"

namespace vorkel {
namespace {

// Every tile lies inside the screen and every source inside the sheets.
constexpr bool tiles_fit() {
    bool fit = true;
    for_each_screen_tile([&](int x, int y, std::int64_t s) {
        fit = fit && x + 8 <= kScreenWidth && y + 8 <= kScreenHeight && s >= kScreenFirstTile &&
              s + 64 <= kScreenSheetsEnd;
    });
    return fit;
}
static_assert(tiles_fit());

}  // namespace

std::span<const std::int32_t> screen_tile_offsets() {
    static const std::vector<std::int32_t> offsets = [] {
        std::vector<std::int32_t> o(kScreenPixels, 0);
        for_each_screen_tile([&](int x, int y, std::int64_t s) {
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 8; ++c) {
                    o[static_cast<std::size_t>((y + r) * kScreenWidth + x + c)] =
                        static_cast<std::int32_t>(s + 8 * r + c);
                }
            }
        });
        return o;
    }();
    return offsets;
}

void place_screen_tiles(WorkBuffers& b) {
    // On the 320 x 240 Canvas every tile lies inside it and every source
    // inside the sheets, so when the buffers hold that much the tiles are
    // drawn without any further checks. Any other Canvas size goes through
    // the clipping blit, tile by tile.
    const bool inside = b.canvas.width == kScreenWidth && b.canvas.height == kScreenHeight &&
                        b.canvas.pixels.size() >= kScreenPixels &&
                        b.work.size() >= static_cast<std::size_t>(kScreenSheetsEnd);
    for_each_screen_tile([&](int x, int y, std::int64_t s) {
        if (inside) {
            std::uint8_t* to = b.canvas.pixels.data() + y * kScreenWidth + x;
            const std::uint8_t* from = b.work.data() + s;
            for (int row = 0; row < 8; ++row) blend8(to + row * kScreenWidth, from + 8 * row, 0);
        } else {
            blit_tile(b.canvas, b.work, s, 8, 8, x, y);
        }
    });
}

void convert_title(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink) {
    set_canvas_size(b.canvas, kScreenWidth, kScreenHeight);
    decode_packed_stream(b, input);  // a rejected stream draws whatever the WorkBuffer holds
    input.seek(kTitlePaletteOffset);
    input.read(b.palette);
    place_screen_tiles(b);
    sink.picture(canvas_picture(b.canvas, b.palette, base_name, InputKind::Title));
}

void convert_opening(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink) {
    set_canvas_size(b.canvas, kScreenWidth, kScreenHeight);
    std::int64_t a = kOpeningFirstStream;
    // The Canvas is never cleared: a zero pixel shows the screen before.
    for (int i = 0; i < kOpeningScreens; ++i) {
        input.seek(kOpeningPaletteStride * i);
        input.read(b.palette);
        input.seek(a);
        decode_packed_stream(b, input);
        place_screen_tiles(b);
        Picture picture = canvas_picture(b.canvas, b.palette, base_name, InputKind::Opening);
        picture.numbering = Numbering::Screen;
        picture.number = i;
        sink.picture(picture);
        a = next_opening_stream(input.tell());
    }
}

}  // namespace vorkel

#include "tools/sample_tiles.h"

#include <algorithm>
#include <stdexcept>

#include "packed/encoder.h"

namespace vorkel::sample {
namespace {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr std::size_t kPaletteStride = 512;

void require_screen(const Image& screen) {
    if (screen.width != kScreenWidth || screen.height != kScreenHeight ||
        screen.pixels.size() != static_cast<std::size_t>(kScreenWidth * kScreenHeight)) {
        throw std::invalid_argument("tile-sheet screens are 320 x 240");
    }
}

// Copies `bytes` (a Bytes or a Palette) into `out` from `offset`. The file
// builders size `out` to the whole file first, so nothing here grows it.
template <typename Range>
void put_at(Bytes& out, std::size_t offset, const Range& bytes) {
    if (offset > out.size() || bytes.size() > out.size() - offset) {
        throw std::logic_error("put_at past the end of the file");
    }
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

// --- Sample pictures -------------------------------------------------------

const char kHex[] = "0123456789ABCDEF";

std::string hex2(int value) {
    return {kHex[(value >> 4) & 15], kHex[value & 15]};
}

// Covers the area with the screen's own 8 x 8 tile grid: each tile shows its
// number within its sheet in two hex digits, on a checker of the sheet's
// colour, so a tile out of place or out of order is plain to see.
void draw_numbered_tiles(Image& img) {
    // Red, green, blue, grey, then red and blue again a shade darker.
    static constexpr int kSheetBase[6] = {20, 84, 148, 212, 8, 136};
    for (int ty = 0; ty < kScreenHeight; ty += 8) {
        for (int tx = 0; tx < kScreenWidth; tx += 8) {
            const int sheet = (tx / 128) + 3 * (ty / 128);
            const int tile = ((ty % 128) / 8) * 16 + (tx % 128) / 8;
            const bool dark = (((tx / 8) + (ty / 8)) & 1) != 0;
            const auto back = static_cast<std::uint8_t>(kSheetBase[sheet] + (dark ? 0 : 24));
            fill_rect(img, tx, ty, 8, 8, back);
            draw_text(img, tx, ty + 1, hex2(tile), 255, 1);
        }
    }
}

void draw_disc(Image& img, int cx, int cy, int radius, std::uint8_t value) {
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) fill_rect(img, x, y, 1, 1, value);
        }
    }
}

void draw_label_box(Image& img, int x, int y, const std::string& label, int scale) {
    const int w = static_cast<int>(label.size()) * 4 * scale + 2 * scale;
    const int h = 7 * scale;
    fill_rect(img, x, y, w, h, 192);  // near-black, not transparent
    draw_text(img, x + 2 * scale, y + scale, label, 255, scale);
}

Image title_picture() {
    Image img(kScreenWidth, kScreenHeight);
    draw_numbered_tiles(img);
    draw_label_box(img, 92, 100, "TITLE", 6);
    return img;
}

// Screen 0 is the numbered grid; screen 7 is transparent apart from a frame,
// its label and the ball, so all of screen 6 shows through it; the others
// are gradients with shapes, a transparent window and a ball that moves on
// from screen to screen.
Image opening_picture(int i) {
    const std::string label = "OPENING " + hex2(i);
    Image img(kScreenWidth, kScreenHeight);
    if (i == 0) {
        draw_numbered_tiles(img);
        draw_label_box(img, 60, 100, label, 4);
    } else if (i == 7) {
        fill_rect(img, 0, 0, kScreenWidth, 4, 255);
        fill_rect(img, 0, kScreenHeight - 4, kScreenWidth, 4, 255);
        fill_rect(img, 0, 0, 4, kScreenHeight, 255);
        fill_rect(img, kScreenWidth - 4, 0, 4, kScreenHeight, 255);
        draw_label_box(img, 60, 190, label + " SEE THROUGH", 2);
    } else {
        img = raw_screen_picture(label, i);
    }
    draw_disc(img, 20 + 22 * i, 222, 10, 255);
    return img;
}

// The screen palette with its colour channels turned round by i, so every
// screen's file shows that it took its own palette.
Palette opening_palette(int i) {
    const Palette base = screen_palette();
    Palette out{};
    for (int n = 0; n < 256; ++n) {
        const int v = base[static_cast<std::size_t>(2 * n)] << 8 | base[static_cast<std::size_t>(2 * n + 1)];
        int c[3] = {v & 31, (v >> 5) & 31, (v >> 10) & 31};
        const int k = i % 3;
        const int r = c[k], g = c[(k + 1) % 3], b = c[(k + 2) % 3];
        set_colour(out, n, colour15(r << 3, g << 3, b << 3));
    }
    return out;
}

}  // namespace

Bytes screen_to_sheets(const Image& screen, std::uint8_t unused_fill) {
    require_screen(screen);
    Bytes out(kDecodedScreenBytes, unused_fill);
    for (int sheet = 0; sheet < 6; ++sheet) {
        const int sheet_x = 128 * (sheet % 3), sheet_y = 128 * (sheet / 3);
        for (int tile = 0; tile < 256; ++tile) {
            const int tile_x = sheet_x + 8 * (tile % 16), tile_y = sheet_y + 8 * (tile / 16);
            for (int p = 0; p < 64; ++p) {
                const int x = tile_x + p % 8, y = tile_y + p / 8;
                if (x >= kScreenWidth || y >= kScreenHeight) continue;  // not part of the screen
                out[64 + kTileSheetBytes * static_cast<std::size_t>(sheet) + 64 * static_cast<std::size_t>(tile) +
                    static_cast<std::size_t>(p)] = screen.at(x, y);
            }
        }
    }
    return out;
}

Bytes encode_screen(const Image& screen) {
    return encode_packed_stream(screen_to_sheets(screen));
}

Bytes length_word_only(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

Bytes make_title_file(const Bytes& stream, const Palette& palette) {
    if (stream.size() > kTitlePaletteOffset) throw std::invalid_argument("TITLE stream runs into its palette");
    Bytes out(kTitlePaletteOffset + palette.size(), 0);
    put_at(out, 0, stream);
    put_at(out, kTitlePaletteOffset, palette);
    return out;
}

Bytes make_title_file(const Image& screen, const Palette& palette) {
    return make_title_file(encode_screen(screen), palette);
}

Bytes make_opening_file(const std::vector<Bytes>& streams, const std::vector<Palette>& palettes) {
    if (streams.size() != kOpeningScreens || palettes.size() != kOpeningScreens) {
        throw std::invalid_argument("OPENING files hold 13 screens and 13 palettes");
    }
    // Where each stream starts, and the end of the last one rounded up to 4.
    std::vector<std::size_t> starts;
    std::size_t end = kOpeningFirstStream;
    for (const Bytes& stream : streams) {
        starts.push_back(end);
        end = (end + stream.size() + 3) & ~std::size_t{3};
    }
    Bytes out(end, 0);
    for (std::size_t i = 0; i < palettes.size(); ++i) put_at(out, kPaletteStride * i, palettes[i]);
    for (std::size_t i = 0; i < streams.size(); ++i) put_at(out, starts[i], streams[i]);
    return out;
}

Bytes make_opening_file(const std::vector<Image>& screens, const std::vector<Palette>& palettes) {
    std::vector<Bytes> streams;
    streams.reserve(screens.size());
    for (const Image& screen : screens) streams.push_back(encode_screen(screen));
    return make_opening_file(streams, palettes);
}

void write_tiles_samples(const std::string& dir, std::vector<std::string>& names) {
    write_file(dir + "/TITLE.BIN", make_title_file(title_picture(), screen_palette()));
    names.push_back("TITLE.BIN");

    std::vector<Image> screens;
    std::vector<Palette> palettes;
    for (int i = 0; i < kOpeningScreens; ++i) {
        screens.push_back(opening_picture(i));
        palettes.push_back(opening_palette(i));
    }
    write_file(dir + "/OPENING.BIN", make_opening_file(screens, palettes));
    names.push_back("OPENING.BIN");
}

}  // namespace vorkel::sample

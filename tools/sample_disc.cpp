/*
 * Computes synthetic input files in memory and writes them into one directory. Colours are packed
 * by colour15 and stored by set_colour, pictures are drawn into an Image of palette indices, and
 * the make_ functions join the two into each file's byte layout. write_sample_disc runs the whole
 * chain, hands the tile, GAL and TIBI samples to their own writers and collects the names of the
 * graphics files. No state is kept between calls, and errors surface as exceptions.
 */
#include "tools/sample_disc.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "converters/converters.h"
#include "tools/sample_gal.h"
#include "tools/sample_tibi.h"
#include "tools/sample_tiles.h"

namespace vorkel::sample {
namespace {

// Room for 787 sub-palettes of 32 bytes each. sample_sub_palettes makes the same number, so the
// two must change together.
constexpr std::size_t kPalBinBytes = 25184;
constexpr std::size_t kZeroPaletteOffset = 230422;

// Where the screen record lies for a base name with this fifth character:
// the converter's own table.
std::size_t raw_offset(char fifth) {
    // The four characters in front are only padding that puts `fifth` at index 4, where
    // write_sample_disc takes it from a name: "ABD_0" gives '0'.
    std::int64_t offset = 0;
    if (!raw_screen_offset(std::string("XXX_") + fifth, offset)) {
        throw std::invalid_argument("no raw-screen offset for that character");
    }
    return static_cast<std::size_t>(offset);
}

// 3 x 5 glyphs, one row per 3 bits, top row first.
std::array<std::uint8_t, 5> glyph(char c) {
    // Bit 2 is the left column and bit 0 the right one, so 'L' is 0b100 four times and then 0b111.
    switch (c) {
        case 'A': return {0b010, 0b101, 0b111, 0b101, 0b101};
        case 'B': return {0b110, 0b101, 0b110, 0b101, 0b110};
        case 'C': return {0b011, 0b100, 0b100, 0b100, 0b011};
        case 'D': return {0b110, 0b101, 0b101, 0b101, 0b110};
        case 'E': return {0b111, 0b100, 0b110, 0b100, 0b111};
        case 'F': return {0b111, 0b100, 0b110, 0b100, 0b100};
        case 'G': return {0b011, 0b100, 0b101, 0b101, 0b011};
        case 'H': return {0b101, 0b101, 0b111, 0b101, 0b101};
        case 'I': return {0b111, 0b010, 0b010, 0b010, 0b111};
        case 'J': return {0b001, 0b001, 0b001, 0b101, 0b010};
        case 'K': return {0b101, 0b101, 0b110, 0b101, 0b101};
        case 'L': return {0b100, 0b100, 0b100, 0b100, 0b111};
        case 'M': return {0b101, 0b111, 0b111, 0b101, 0b101};
        case 'N': return {0b110, 0b101, 0b101, 0b101, 0b101};
        case 'O': return {0b010, 0b101, 0b101, 0b101, 0b010};
        case 'P': return {0b110, 0b101, 0b110, 0b100, 0b100};
        case 'Q': return {0b010, 0b101, 0b101, 0b110, 0b011};
        case 'R': return {0b110, 0b101, 0b110, 0b101, 0b101};
        case 'S': return {0b011, 0b100, 0b010, 0b001, 0b110};
        case 'T': return {0b111, 0b010, 0b010, 0b010, 0b010};
        case 'U': return {0b101, 0b101, 0b101, 0b101, 0b111};
        case 'V': return {0b101, 0b101, 0b101, 0b101, 0b010};
        case 'W': return {0b101, 0b101, 0b111, 0b111, 0b101};
        case 'X': return {0b101, 0b101, 0b010, 0b101, 0b101};
        case 'Y': return {0b101, 0b101, 0b010, 0b010, 0b010};
        case 'Z': return {0b111, 0b001, 0b010, 0b100, 0b111};
        case '0': return {0b111, 0b101, 0b101, 0b101, 0b111};
        case '1': return {0b010, 0b110, 0b010, 0b010, 0b111};
        case '2': return {0b110, 0b001, 0b010, 0b100, 0b111};
        case '3': return {0b110, 0b001, 0b010, 0b001, 0b110};
        case '4': return {0b101, 0b101, 0b111, 0b001, 0b001};
        case '5': return {0b111, 0b100, 0b110, 0b001, 0b110};
        case '6': return {0b011, 0b100, 0b110, 0b101, 0b010};
        case '7': return {0b111, 0b001, 0b010, 0b010, 0b010};
        case '8': return {0b010, 0b101, 0b010, 0b101, 0b010};
        case '9': return {0b010, 0b101, 0b011, 0b001, 0b110};
        case '-': return {0b000, 0b000, 0b111, 0b000, 0b000};
        case '.': return {0b000, 0b000, 0b000, 0b000, 0b010};
        case ':': return {0b000, 0b010, 0b000, 0b010, 0b000};
        case '_': return {0b000, 0b000, 0b000, 0b000, 0b111};
        default: return {0, 0, 0, 0, 0};
    }
}

}  // namespace

// Red goes to bits 0-4, green to 5-9 and blue to 10-14. For example (255, 70, 70) gives 31, 8 and
// 8, that is 0x211F. The masks wrap instead of clamping (256 becomes 0), so callers must limit
// channels to 255 first.
std::uint16_t colour15(int red, int green, int blue) {
    return static_cast<std::uint16_t>(((blue >> 3) & 31) << 10 | ((green >> 3) & 31) << 5 | ((red >> 3) & 31));
}

void set_colour(Bytes& bytes, std::size_t offset, std::uint16_t colour) {
    bytes.at(offset) = static_cast<std::uint8_t>(colour >> 8);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(colour & 0xFF);
}

// Here `index` counts colours, while the other overload takes a byte offset: entry 255 fills bytes
// 510 and 511. Both throw std::out_of_range past the end.
void set_colour(Palette& palette, int index, std::uint16_t colour) {
    palette.at(static_cast<std::size_t>(2 * index)) = static_cast<std::uint8_t>(colour >> 8);
    palette.at(static_cast<std::size_t>(2 * index + 1)) = static_cast<std::uint8_t>(colour & 0xFF);
}

// Image::at does no range check, so this clipping is what keeps writes inside the picture; callers
// may pass rectangles that hang over an edge.
void fill_rect(Image& image, int x, int y, int w, int h, std::uint8_t value) {
    for (int yy = std::max(0, y); yy < std::min(image.height, y + h); ++yy) {
        for (int xx = std::max(0, x); xx < std::min(image.width, x + w); ++xx) image.at(xx, yy) = value;
    }
}

void draw_text(Image& image, int x, int y, std::string_view text, std::uint8_t value, int scale) {
    for (char c : text) {
        const auto g = glyph(c);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if ((g[static_cast<std::size_t>(row)] >> (2 - col)) & 1) {
                    fill_rect(image, x + col * scale, y + row * scale, scale, scale, value);
                }
            }
        }
        x += 4 * scale;
    }
}

// Missing sub-palettes stay zero and surplus ones are dropped, so the file has the same size for
// any input.
Bytes make_pal_bin(const std::vector<std::array<std::uint16_t, 16>>& sub_palettes) {
    Bytes out(kPalBinBytes, 0);
    for (std::size_t n = 0; n < sub_palettes.size() && 32 * n + 32 <= out.size(); ++n) {
        for (std::size_t k = 0; k < 16; ++k) set_colour(out, 32 * n + 2 * k, sub_palettes[n][k]);
    }
    return out;
}

Bytes make_zero_file(const Palette& palette) {
    Bytes out(kZeroPaletteOffset, 0);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7);
    out.insert(out.end(), palette.begin(), palette.end());
    return out;
}

Bytes make_raw_screen_file(char fifth, const Image& screen, const Palette& palette, std::uint8_t skipped_fill) {
    if (screen.width != 320 || screen.height != 240) throw std::invalid_argument("raw screens are 320 x 240");
    const std::size_t offset = raw_offset(fifth);
    Bytes out(offset, 0);
    out.insert(out.end(), palette.begin(), palette.end());
    // Block k covers screen columns 128 * (k % 3) and rows 128 * (k / 3);
    // every block is stored as 128 rows of 128 bytes, the unused parts zero.
    for (int k = 0; k < 6; ++k) {
        Bytes block(128 * 128, 0);
        // The last block, k = 5, starts at column 256, row 128, so only 64 of its columns and 112
        // of its rows carry picture.
        const int bx = 128 * (k % 3), by = 128 * (k / 3);
        for (int y = 0; y < 128 && by + y < 240; ++y) {
            for (int x = 0; x < 128 && bx + x < 320; ++x) {
                block[static_cast<std::size_t>(y * 128 + x)] = screen.at(bx + x, by + y);
            }
        }
        out.insert(out.end(), block.begin(), block.end());
        // The gap follows the first block only, so block 1 starts 512 + 16384 + 252 = 17148 bytes
        // into the record.
        if (k == 0) out.insert(out.end(), 252, skipped_fill);
    }
    return out;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + path);
    const std::size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    // fclose stands first so that the file is closed even after a short write; it also reports
    // errors that appear only when buffered data is flushed.
    if (std::fclose(f) != 0 || n != bytes.size()) throw std::runtime_error("cannot write " + path);
}

}  // namespace vorkel::sample

namespace vorkel::sample {

// Sub-palettes for PAL.BIN: within a 2048-byte slot (64 sub-palettes) each
// has its own hue, a ramp from dark (entry 1) to bright (entry 15); each
// slot is tinted differently, so a segment taking the wrong slot or the
// wrong sub-palette shows at a glance. Entry 0 is black.
std::vector<std::array<std::uint16_t, 16>> sample_sub_palettes() {
    static constexpr int hues[8][3] = {{255, 70, 70},  {70, 230, 70},   {80, 110, 255}, {250, 230, 60},
                                       {240, 80, 240}, {60, 230, 230}, {255, 150, 40}, {210, 210, 210}};
    std::vector<std::array<std::uint16_t, 16>> subs(787);
    for (std::size_t n = 0; n < subs.size(); ++n) {
        const int slot = static_cast<int>(n / 64), within = static_cast<int>(n % 64);
        const int* hue = hues[within % 8];
        // The eight hues repeat within a slot, and the tint tells the repeats apart. Sub-palette
        // 75 is slot 1, within 11: hue 3 with tint 37 + 11 = 48, which adds 24 to red and 48 to
        // blue.
        const int tint = (slot * 37 + within / 8 * 11) % 64;
        for (int k = 1; k < 16; ++k) {
            // Entry 15 reaches the full hue (19/19) and entry 1 about a quarter (5/19, so 255
            // becomes 67). The limit of 255 is needed because colour15 would wrap a larger sum.
            auto channel = [&](int c, int extra) { return std::min(255, (c * (4 + k)) / 19 + extra); };
            subs[n][static_cast<std::size_t>(k)] = colour15(channel(hue[0], tint / 2), channel(hue[1], 0), channel(hue[2], tint));
        }
        subs[n][0] = colour15(0, 0, 0);
    }
    return subs;
}

// The 256-colour palette of file `0`: a grey ramp in 0-15, then hues.
Palette sample_full_palette() {
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        if (i < 16) {
            set_colour(p, i, colour15(i * 17, i * 17, i * 17));
        } else {
            // The low three bits of `hue` switch red, green and blue to `shade`, which grows by 12
            // per row of 16. Entry 18 has hue 2 and shade 76, giving (32, 76, 24).
            const int hue = i % 16, shade = 64 + (i / 16) * 12;
            set_colour(p, i, colour15((hue & 1) ? shade : 32, (hue & 2) ? shade : 32, (hue & 4) ? shade : hue * 12));
        }
    }
    return p;
}

// A palette for screens: 0 black, 1-63 a red ramp, 64-127 green,
// 128-191 blue, 192-254 grey, 255 white.
Palette screen_palette() {
    Palette p{};
    for (int i = 1; i < 256; ++i) {
        const int t = (i % 64) * 4;
        std::uint16_t c = 0;
        if (i < 64) c = colour15(t, 0, 0);
        else if (i < 128) c = colour15(0, t, 0);
        else if (i < 192) c = colour15(0, 0, t);
        else c = colour15(t, t, t);
        set_colour(p, i, c);
    }
    set_colour(p, 255, colour15(255, 255, 255));
    return p;
}

// A raw screen: a diagonal gradient, a few shapes, a label, and a window
// of zero pixels (palette entry 0) where the transparency shows.
Image raw_screen_picture(const std::string& label, int variant) {
    Image img(320, 240);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // x + y is at most 558, so the gradient adds 0 to 61 and the value stays in 1 to 62,
            // 65 to 126 or 129 to 190. Each variant thus keeps to one colour ramp of
            // screen_palette and never hits 0.
            img.at(x, y) = static_cast<std::uint8_t>(64 * (variant % 3) + 1 + ((x + y) * 62 / 560));
        }
    }
    fill_rect(img, 20, 150, 60, 60, 200);
    for (int y = 0; y < 60; ++y) fill_rect(img, 240 - y / 2, 140 + y, y + 1, 1, 130);
    fill_rect(img, 120, 100, 80, 40, 0);  // transparent window
    draw_text(img, 16, 16, label, 255, 4);
    return img;
}


std::vector<std::string> write_sample_disc(const std::string& dir) {
    // These two files hold only palettes, so they are written but not added to `names`.
    write_file(dir + "/PAL.BIN", make_pal_bin(sample_sub_palettes()));
    write_file(dir + "/0", make_zero_file(sample_full_palette()));

    std::vector<std::string> names;
    const char* const raw[] = {"ABD_0", "ABE_7", "XYD_C"};
    int variant = 0;
    for (const char* name : raw) {
        const std::string file = std::string(name) + ".BIN";
        // name[4] must match the name the file is stored under, since it decides where the screen
        // record lies.
        write_file(dir + "/" + file, make_raw_screen_file(name[4], raw_screen_picture(name, variant++), screen_palette()));
        names.push_back(file);
    }
    write_tiles_samples(dir, names);
    write_gal_samples(dir, names);
    write_tibi_samples(dir, names);
    return names;
}

}  // namespace vorkel::sample

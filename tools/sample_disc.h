// Builders for the files the program reads, used for the synthetic sample
// disc, test fixtures and fuzz seeds. They write the formats from the same
// layout knowledge the converters use; nothing here is a byte dump.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorkel::sample {

using Bytes = std::vector<std::uint8_t>;
// 256 big-endian colour words.
using Palette = std::array<std::uint8_t, 512>;

// A picture of palette indices, row-major, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    Image() = default;
    Image(int w, int h, std::uint8_t fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};

// A 15-bit colour word from 8-bit channels (each keeps its top 5 bits).
std::uint16_t colour15(int red, int green, int blue);
void set_colour(Palette& palette, int index, std::uint16_t colour);
void set_colour(Bytes& bytes, std::size_t offset, std::uint16_t colour);

// Drawing helpers for recognisable pictures.
void fill_rect(Image& image, int x, int y, int w, int h, std::uint8_t value);
// Upper-case letters, digits, space and a few marks in a 3 x 5 font,
// scaled by `scale`; draws nothing for other characters.
void draw_text(Image& image, int x, int y, std::string_view text, std::uint8_t value, int scale = 1);

// PAL.BIN: 25184 bytes of 16-colour sub-palettes (787 of them).
Bytes make_pal_bin(const std::vector<std::array<std::uint16_t, 16>>& sub_palettes);
// File `0`: the 256-colour palette at offset 230422, the rest filler.
Bytes make_zero_file(const Palette& palette);

// A raw-screen file for base names whose fifth character is `fifth`: the
// screen record at that character's offset (palette, six 128-pixel blocks
// and the 252 skipped bytes filled with `skipped_fill`).
Bytes make_raw_screen_file(char fifth, const Image& screen, const Palette& palette,
                           std::uint8_t skipped_fill = 0xEE);

// The sample disc's colours: PAL.BIN's 787 sub-palettes (each 2048-byte
// slot of 64 in its own hue), file 0's 256-colour palette, and a palette
// for screens (0 black, ramps of red, green, blue and grey, 255 white).
std::vector<std::array<std::uint16_t, 16>> sample_sub_palettes();
Palette sample_full_palette();
Palette screen_palette();
// A recognisable raw screen: gradient, shapes, the label, a zero window.
Image raw_screen_picture(const std::string& label, int variant);

// Writes the whole sample disc into `dir` (which must exist) and returns
// the names of the graphics files written, in the order to convert them.
std::vector<std::string> write_sample_disc(const std::string& dir);

// Writes `bytes` to `path`; throws std::runtime_error on failure.
void write_file(const std::string& path, const Bytes& bytes);

}  // namespace vorkel::sample

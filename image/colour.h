// Colour15 words: 16 bits stored high byte first, 0bbbbbgggggrrrrr; bit 15
// is ignored. Each 5-bit channel becomes value x 8 (0 to 248) wherever a
// picture is written, BMP colour table and PNG palette alike.
#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace vorkel {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

constexpr Rgb colour15_rgb(unsigned v) {
    return {static_cast<std::uint8_t>((v & 0x001F) << 3), static_cast<std::uint8_t>((v & 0x03E0) >> 2),
            static_cast<std::uint8_t>((v & 0x7C00) >> 7)};
}

// The word whose colour is nearest `c`: each channel's top five bits, bit 15
// clear. colour15_word(colour15_rgb(w)) == (w & 0x7FFF).
constexpr std::uint16_t colour15_word(const Rgb& c) {
    return static_cast<std::uint16_t>(((c.b >> 3) << 10) | ((c.g >> 3) << 5) | (c.r >> 3));
}

// Entry `index` of a 512-byte palette of Colour15 words.
constexpr Rgb palette_rgb(std::span<const std::uint8_t> palette, std::size_t index) {
    return colour15_rgb(read_be16(palette, static_cast<std::int64_t>(2 * index)));
}

}  // namespace vorkel

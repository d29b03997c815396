// The three transparent blits that put WorkBuffer pixels on the Canvas.
//
// Source rows r = 0..h-1 and columns c = 0..w-1 are visited in order; row r
// lands at Canvas index (y + r) * width + x. A source byte of 0 is
// transparent. There is no clipping at the right edge: a row that runs past
// the last column continues on the next Canvas row. Pixels whose index falls
// outside the visible width x height area are dropped, and source bytes past
// the end of the WorkBuffer read as 0, so nothing outside either buffer is
// touched whatever the coordinates.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "core/work_buffers.h"

namespace vorkel {

// Rows 128 bytes apart in the WorkBuffer.
void blit_block(Canvas& canvas, ConstByteSpan work, std::int64_t src, std::int64_t w, std::int64_t h, std::int64_t x,
                std::int64_t y);
// Rows packed one after another.
void blit_tile(Canvas& canvas, ConstByteSpan work, std::int64_t src, std::int64_t w, std::int64_t h, std::int64_t x,
               std::int64_t y);
// Rows packed; the low byte of `flags` is added to every pixel (mod 256) and
// bit 12 (0x1000) mirrors the piece left to right.
void blit_piece(Canvas& canvas, ConstByteSpan work, std::int64_t src, std::int64_t w, std::int64_t h, std::int64_t x,
                std::int64_t y, std::uint32_t flags);

// Eight pixels at once, for blits that have checked their bounds: every
// non-zero source byte, plus `add8`'s bytes (mod 256), replaces the Canvas
// byte; zero bytes leave it.
inline void blend8(std::uint8_t* to, const std::uint8_t* from, std::uint64_t add8) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;
    std::uint64_t v, d;
    std::memcpy(&v, from, 8);
    std::memcpy(&d, to, 8);
    const std::uint64_t nonzero = (((v & kLow7) + kLow7) | v) & kHigh;  // high bit of each non-zero byte
    const std::uint64_t mask = (nonzero >> 7) * 0xFF;
    const std::uint64_t sum = ((v & kLow7) + (add8 & kLow7)) ^ ((v ^ add8) & kHigh);  // bytewise v + add
    d = (d & ~mask) | (sum & mask);
    std::memcpy(to, &d, 8);
}

// Sets the Canvas size; the pixels stay as they are.
void set_canvas_size(Canvas& canvas, std::int32_t width, std::int32_t height);
// Clears the visible width x height area to 0.
void clear_canvas(Canvas& canvas);

}  // namespace vorkel

#include "image/blit.h"

#include <algorithm>
#include <cstring>

namespace vorkel {
namespace {

// One row of w pixels, not mirrored, all inside both buffers.
inline void blend_row(std::uint8_t* to, const std::uint8_t* from, std::int64_t w, std::uint8_t add) {
    const std::uint64_t add8 = add * 0x0101010101010101ULL;
    std::int64_t k = 0;
    for (; k + 8 <= w; k += 8) blend8(to + k, from + k, add8);
    for (; k < w; ++k) {
        const std::uint8_t v = from[k];
        to[k] = v != 0 ? static_cast<std::uint8_t>(v + add) : to[k];
    }
}

// The shared loop of all three blits. Only the part of each source row that
// can land inside the visible area is visited, so a hostile piece of
// 65535 x 65535 pixels costs no more than the Canvas it covers.
void blit_rows(Canvas& target, ConstByteSpan work, std::int64_t src, std::int64_t stride, std::int64_t w,
               std::int64_t h, std::int64_t x, std::int64_t y, std::uint8_t add, bool mirror) {
    const std::int64_t width = target.width;
    const std::int64_t area = width * static_cast<std::int64_t>(target.height);
    if (w <= 0 || h <= 0 || width <= 0 || area <= 0) return;
    if (area > static_cast<std::int64_t>(target.pixels.size())) return;
    std::uint8_t* canvas = target.pixels.data();
    const auto work_size = static_cast<std::int64_t>(work.size());

    // The common case, every tile and most pieces: the whole block lies
    // inside the Canvas area and its source inside the WorkBuffer, so no
    // row needs clipping. (Rows only move down, so the first and last rows
    // bound all of them.)
    const std::int64_t first = y * width + x;
    if (!mirror && h <= area && w <= area && first >= 0 && first + (h - 1) * width + w <= area && src >= 0 &&
        stride * (h - 1) <= work_size && src + stride * (h - 1) + w <= work_size) {
        for (std::int64_t r = 0; r < h; ++r) {
            blend_row(canvas + first + r * width, work.data() + src + stride * r, w, add);
        }
        return;
    }

    for (std::int64_t r = 0; r < h; ++r) {
        const std::int64_t d = (y + r) * width + x;  // canvas index of source column 0
        if (d >= area) break;                        // rows only move further down
        const std::int64_t row = src + stride * r;
        if (row >= work_size) break;  // this row and all later ones read as 0
        // Destination of column c is d + c, or d + w - 1 - c when mirrored;
        // keep the columns whose destination is in [0, area).
        std::int64_t c0 = 0;
        std::int64_t c1 = w;  // exclusive
        if (mirror) {
            c0 = std::max<std::int64_t>(c0, d + w - area);
            c1 = std::min<std::int64_t>(c1, d + w);
        } else {
            c0 = std::max<std::int64_t>(c0, -d);
            c1 = std::min<std::int64_t>(c1, area - d);
        }
        // Source bytes outside the WorkBuffer are transparent.
        c0 = std::max<std::int64_t>(c0, -row);
        c1 = std::min<std::int64_t>(c1, work_size - row);
        if (c0 >= c1) continue;
        // Transparent source bytes leave the Canvas as it is; written as a
        // select rather than a branch so the loop vectorises.
        const std::uint8_t* from = work.data() + row + c0;
        const std::int64_t n = c1 - c0;
        if (mirror) {
            std::uint8_t* to = canvas + d + w - 1 - c0;
            for (std::int64_t k = 0; k < n; ++k) {
                const std::uint8_t v = from[k];
                to[-k] = v != 0 ? static_cast<std::uint8_t>(v + add) : to[-k];
            }
        } else {
            blend_row(canvas + d + c0, from, n, add);  // the kept columns lie inside both buffers
        }
    }
}

}  // namespace

void blit_block(Canvas& canvas, ConstByteSpan work, std::int64_t src, std::int64_t w, std::int64_t h, std::int64_t x,
                std::int64_t y) {
    blit_rows(canvas, work, src, 128, w, h, x, y, 0, false);
}

void blit_tile(Canvas& canvas, ConstByteSpan work, std::int64_t src, std::int64_t w, std::int64_t h, std::int64_t x,
               std::int64_t y) {
    blit_rows(canvas, work, src, w, w, h, x, y, 0, false);
}

void blit_piece(Canvas& canvas, ConstByteSpan work, std::int64_t src, std::int64_t w, std::int64_t h, std::int64_t x,
                std::int64_t y, std::uint32_t flags) {
    blit_rows(canvas, work, src, w, w, h, x, y, static_cast<std::uint8_t>(flags & 0xFF), (flags & 0x1000) != 0);
}

void set_canvas_size(Canvas& canvas, std::int32_t width, std::int32_t height) {
    canvas.width = width;
    canvas.height = height;
}

void clear_canvas(Canvas& canvas) {
    const auto area = static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height);
    std::memset(canvas.pixels.data(), 0, std::min(area, canvas.pixels.size()));
}

}  // namespace vorkel

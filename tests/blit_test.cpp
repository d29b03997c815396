// The three transparent blits: where each source byte lands, what is left
// alone, and that nothing outside the visible Canvas or the WorkBuffer is
// touched however a piece is placed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/work_buffers.h"
#include "image/blit.h"

namespace vorkel {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { Block, Tile, Piece };

void blit(WorkBuffers& s, Kind kind, std::int64_t src, std::int64_t w, std::int64_t h, std::int64_t x, std::int64_t y,
          std::uint32_t flags = 0) {
    switch (kind) {
        case Kind::Block: blit_block(s.canvas, s.work, src, w, h, x, y); break;
        case Kind::Tile: blit_tile(s.canvas, s.work, src, w, h, x, y); break;
        case Kind::Piece: blit_piece(s.canvas, s.work, src, w, h, x, y, flags); break;
    }
}

std::int64_t stride(Kind kind, std::int64_t w) { return kind == Kind::Block ? 128 : w; }

// Puts `rows` in the WorkBuffer at `src` as the blit of `kind` reads them.
void put_rows(WorkBuffers& s, Kind kind, std::int64_t src, const std::vector<Bytes>& rows) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::int64_t at =
            src + stride(kind, static_cast<std::int64_t>(rows[r].size())) * static_cast<std::int64_t>(r);
        std::copy(rows[r].begin(), rows[r].end(), s.work.begin() + at);
    }
}

Bytes canvas_row(const WorkBuffers& s, int y) {
    const auto from = s.canvas.pixels.begin() + y * s.canvas.width;
    return Bytes(from, from + s.canvas.width);
}

TEST(Blit, RowPastTheRightEdgeContinuesOnTheNextRow) {
    for (Kind kind : {Kind::Block, Kind::Tile, Kind::Piece}) {
        SCOPED_TRACE(static_cast<int>(kind));
        WorkBuffers s = WorkBuffers::allocated();
        set_canvas_size(s.canvas, 16, 4);
        // An 8-wide, 2-high piece at x = width - 4, y = 1.
        put_rows(s, kind, 0x100, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}});
        blit(s, kind, 0x100, 8, 2, 12, 1);
        EXPECT_EQ(canvas_row(s, 0), Bytes(16, 0));
        EXPECT_EQ(canvas_row(s, 1), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
        EXPECT_EQ(canvas_row(s, 2), (Bytes{5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11, 12}));
        EXPECT_EQ(canvas_row(s, 3), (Bytes{13, 14, 15, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(Blit, ZeroSourceBytesLeaveTheCanvasAlone) {
    for (Kind kind : {Kind::Block, Kind::Tile, Kind::Piece}) {
        SCOPED_TRACE(static_cast<int>(kind));
        WorkBuffers s = WorkBuffers::allocated();
        set_canvas_size(s.canvas, 6, 2);
        std::fill_n(s.canvas.pixels.begin(), 12, 0x77);
        put_rows(s, kind, 0, {{0, 5, 0, 6}, {7, 0, 0, 8}});
        // The piece's added value must not turn a transparent pixel into one.
        blit(s, kind, 0, 4, 2, 1, 0, 0x20);
        const std::uint8_t add = kind == Kind::Piece ? 0x20 : 0;
        EXPECT_EQ(canvas_row(s, 0), (Bytes{0x77, 0x77, static_cast<std::uint8_t>(5 + add), 0x77,
                                           static_cast<std::uint8_t>(6 + add), 0x77}));
        EXPECT_EQ(canvas_row(s, 1), (Bytes{0x77, static_cast<std::uint8_t>(7 + add), 0x77, 0x77,
                                           static_cast<std::uint8_t>(8 + add), 0x77}));
    }
}

TEST(Blit, PieceAddsTheLowByteAndMirrorsOnBit12) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        Bytes source;
        Bytes expected_cols_9_to_14;
    };
    const Case cases[] = {
        // The one-row source 1, 0, 2 at x = 10, mirrored with 0x30 added.
        {"mirror and add", 0x1030, {1, 0, 2}, {0xEE, 0x32, 0xEE, 0x31, 0xEE, 0xEE}},
        {"add only", 0x0030, {1, 0, 2}, {0xEE, 0x31, 0xEE, 0x32, 0xEE, 0xEE}},
        // Only the low byte is added, modulo 256; other bits do nothing.
        {"add wraps", 0x20F0, {0x10, 0x11, 0xFF}, {0xEE, 0x00, 0x01, 0xEF, 0xEE, 0xEE}},
        {"mirror only", 0x1000, {1, 2, 3, 4}, {0xEE, 4, 3, 2, 1, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkBuffers s = WorkBuffers::allocated();
        set_canvas_size(s.canvas, 32, 2);
        std::fill_n(s.canvas.pixels.begin(), 64, 0xEE);
        std::copy(c.source.begin(), c.source.end(), s.work.begin() + 0x40);
        blit_piece(s.canvas, s.work, 0x40, static_cast<std::int64_t>(c.source.size()), 1, 10, 0, c.flags);
        EXPECT_EQ(Bytes(s.canvas.pixels.begin() + 9, s.canvas.pixels.begin() + 15), c.expected_cols_9_to_14);
    }
    // A mirrored piece of two rows reverses each row in place.
    WorkBuffers s = WorkBuffers::allocated();
    set_canvas_size(s.canvas, 4, 2);
    put_rows(s, Kind::Piece, 0, {{1, 2, 3}, {4, 5, 6}});
    blit_piece(s.canvas, s.work, 0, 3, 2, 1, 0, 0x1000);
    EXPECT_EQ(canvas_row(s, 0), (Bytes{0, 3, 2, 1}));
    EXPECT_EQ(canvas_row(s, 1), (Bytes{0, 6, 5, 4}));
}

TEST(Blit, PixelsBeyondTheVisibleAreaAreDropped) {
    struct Case {
        const char* what;
        std::int64_t w, h, x, y;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"rows below the last", 4, 3, 2, 3, 0},         {"last row runs past the end", 6, 1, 14, 3, 0},
        {"mirrored past the end", 6, 1, 14, 3, 0x1000}, {"far below", 4, 4, 0, 1000, 0},
        {"far right", 4, 4, 60000, 0, 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkBuffers s = WorkBuffers::allocated();
        set_canvas_size(s.canvas, 16, 4);
        std::fill_n(s.work.begin(), 64, 9);
        blit_piece(s.canvas, s.work, 0, c.w, c.h, c.x, c.y, c.flags);
        // Nothing lands after width x height, in all of the Canvas buffer.
        EXPECT_TRUE(
            std::all_of(s.canvas.pixels.begin() + 64, s.canvas.pixels.end(), [](std::uint8_t v) { return v == 0; }));
    }
    // The visible part still arrives: the last row ends with the first two pixels.
    WorkBuffers s = WorkBuffers::allocated();
    set_canvas_size(s.canvas, 16, 4);
    std::copy_n(Bytes{1, 2, 3, 4, 5, 6}.begin(), 6, s.work.begin());
    blit_piece(s.canvas, s.work, 0, 6, 1, 14, 3, 0);
    EXPECT_EQ(canvas_row(s, 3), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));
    // Mirrored, the first source pixels are the ones that fall off the end.
    WorkBuffers m = WorkBuffers::allocated();
    set_canvas_size(m.canvas, 16, 4);
    std::copy_n(Bytes{1, 2, 3, 4, 5, 6}.begin(), 6, m.work.begin());
    blit_piece(m.canvas, m.work, 0, 6, 1, 14, 3, 0x1000);
    EXPECT_EQ(canvas_row(m, 3), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5}));
    EXPECT_TRUE(
        std::all_of(m.canvas.pixels.begin() + 64, m.canvas.pixels.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(Blit, SourceBeyondTheWorkBufferReadsAsTransparent) {
    WorkBuffers s = WorkBuffers::allocated();
    set_canvas_size(s.canvas, 8, 2);
    std::fill(s.canvas.pixels.begin(), s.canvas.pixels.begin() + 16, 0x55);
    const std::int64_t end = static_cast<std::int64_t>(kWorkBytes);
    s.work[kWorkBytes - 2] = 7;
    s.work[kWorkBytes - 1] = 8;
    blit_tile(s.canvas, s.work, end - 2, 4, 1, 0, 0);           // two bytes inside, two beyond
    blit_piece(s.canvas, s.work, end - 2, 4, 1, 0, 1, 0x1000);  // the same, mirrored
    EXPECT_EQ(canvas_row(s, 0), (Bytes{7, 8, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
    EXPECT_EQ(canvas_row(s, 1), (Bytes{0x55, 0x55, 8, 7, 0x55, 0x55, 0x55, 0x55}));
    // Wholly outside, far beyond or before the buffer: nothing changes.
    const Bytes before(s.canvas.pixels.begin(), s.canvas.pixels.begin() + 16);
    blit_block(s.canvas, s.work, end, 8, 2, 0, 0);
    blit_tile(s.canvas, s.work, std::int64_t{1} << 40, 8, 2, 0, 0);
    blit_piece(s.canvas, s.work, -64, 8, 2, 0, 0, 0x1001);
    EXPECT_EQ(Bytes(s.canvas.pixels.begin(), s.canvas.pixels.begin() + 16), before);
}

TEST(Blit, LargestPieceFinishesAndStaysInside) {
    for (std::uint32_t flags : {0x0000u, 0x1001u}) {
        SCOPED_TRACE(flags);
        WorkBuffers s = WorkBuffers::allocated();
        set_canvas_size(s.canvas, 320, 240);
        std::fill(s.work.begin(), s.work.end(), 1);
        blit_piece(s.canvas, s.work, 0, 65535, 65535, 0, 0, flags);
        const std::uint8_t v = static_cast<std::uint8_t>(1 + (flags & 0xFF));
        EXPECT_EQ(s.canvas.pixels[0], v);
        EXPECT_EQ(s.canvas.pixels[320 * 240 - 1 - 10000], v);
        EXPECT_TRUE(std::all_of(s.canvas.pixels.begin() + 320 * 240, s.canvas.pixels.end(),
                                [](std::uint8_t p) { return p == 0; }));
    }
}

// The blits follow the plain rule pixel by pixel: source (r, c) goes to
// (y + r) * width + x + c, or + (w - 1 - c) when mirrored; zero is
// transparent; what falls outside [0, width * height) or reads outside the
// WorkBuffer is left out. This model does exactly that, slowly, and is held
// against the blits for many small placements around the edges.
void model_blit(std::vector<std::uint8_t>& canvas, std::int64_t width, std::int64_t height, ConstByteSpan work,
                std::int64_t src, std::int64_t row_stride, std::int64_t w, std::int64_t h, std::int64_t x,
                std::int64_t y, std::uint8_t add, bool mirror) {
    for (std::int64_t r = 0; r < h; ++r) {
        for (std::int64_t c = 0; c < w; ++c) {
            const std::int64_t at = src + row_stride * r + c;
            const std::uint8_t v =
                (at >= 0 && at < static_cast<std::int64_t>(work.size())) ? work[static_cast<std::size_t>(at)] : 0;
            if (v == 0) continue;
            const std::int64_t d = (y + r) * width + x + (mirror ? w - 1 - c : c);
            if (d >= 0 && d < width * height) canvas[static_cast<std::size_t>(d)] = static_cast<std::uint8_t>(v + add);
        }
    }
}

TEST(Blit, AgreesWithThePixelByPixelRuleAroundTheEdges) {
    std::mt19937 rng(20240601);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    WorkBuffers s = WorkBuffers::allocated();
    for (std::size_t i = 0; i < s.work.size(); ++i)
        s.work[i] = static_cast<std::uint8_t>((i * 37 + i / 251) % 5 == 0 ? 0 : i * 13 + 1);
    for (int round = 0; round < 600; ++round) {
        const auto kind = static_cast<Kind>(round % 3);
        const std::int64_t width = pick(1, 12), height = pick(1, 6);
        const std::int64_t w = pick(1, 20), h = pick(1, 9);
        const std::int64_t x = pick(0, 30), y = pick(0, 8);
        // Sources near the start, anywhere, or running off the end.
        const std::int64_t src = round % 4 == 0 ? static_cast<std::int64_t>(kWorkBytes) - pick(1, 300) : pick(0, 5000);
        const std::uint32_t flags = kind == Kind::Piece ? static_cast<std::uint32_t>(pick(0, 0x1FFF)) : 0;

        set_canvas_size(s.canvas, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
        std::fill(s.canvas.pixels.begin(), s.canvas.pixels.begin() + 256, 0);
        std::vector<std::uint8_t> expected(s.canvas.pixels.begin(), s.canvas.pixels.begin() + 256);
        model_blit(expected, width, height, s.work, src, stride(kind, w), w, h, x, y,
                   static_cast<std::uint8_t>(flags & 0xFF), (flags & 0x1000) != 0);
        blit(s, kind, src, w, h, x, y, flags);
        ASSERT_EQ(Bytes(s.canvas.pixels.begin(), s.canvas.pixels.begin() + 256), expected)
            << "kind " << static_cast<int>(kind) << " canvas " << width << "x" << height << " piece " << w << "x" << h
            << " at " << x << "," << y << " src " << src << " flags " << flags;
    }
}

TEST(Blit, ClearCanvasClearsTheVisibleAreaOnly) {
    WorkBuffers s = WorkBuffers::allocated();
    std::fill_n(s.canvas.pixels.begin(), 100, 3);
    set_canvas_size(s.canvas, 8, 4);
    clear_canvas(s.canvas);
    EXPECT_TRUE(
        std::all_of(s.canvas.pixels.begin(), s.canvas.pixels.begin() + 32, [](std::uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(s.canvas.pixels.begin() + 32, s.canvas.pixels.begin() + 100,
                            [](std::uint8_t v) { return v == 3; }));
}

}  // namespace
}  // namespace vorkel

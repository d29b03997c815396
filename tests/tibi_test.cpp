// TIBI archives: piece drawing (mirror bit, sub-palette, origin), the
// expansion of stale bytes past a short chunk, frame numbering across
// chunks, strictly sequential reading, and a whole run of the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "converters/frame_directory.h"
#include "converters/tibi_tables.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_tibi.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

using sample::Bytes;
using sample::TibiChunk;
using sample::TibiPiece;
using Chunks = std::array<TibiChunk, kTibiChunks>;

constexpr int kSide = 64;
constexpr std::size_t kPixelRows = 54 + 4 * 256;  // where a BMP's pixel rows start

using Frame = testing::CapturedPicture;

struct Converted {
    std::vector<Frame> frames;
    std::int64_t end_position = 0;  // the input's position when the converter returned
};

// Converts `file` in memory; every frame is the whole 64 x 64 Canvas.
Converted convert(const Bytes& file) {
    testing::InMemoryConversion run = testing::convert_in_memory(InputKind::Tibi, file, "TIBI");
    for (const Frame& f : run.pictures) {
        EXPECT_EQ(f.width, kSide) << f.name;
        EXPECT_EQ(f.height, kSide) << f.name;
        EXPECT_EQ(f.pixels.size(), static_cast<std::size_t>(kSide * kSide)) << f.name;
    }
    return {std::move(run.pictures), run.end_position};
}

// Values placed in a chunk's expanded pixel area from `offset` on.
void put_values(TibiChunk& chunk, std::size_t offset, const Bytes& values) {
    if (chunk.pixels.size() < offset + values.size()) chunk.pixels.resize(offset + values.size(), 0);
    std::copy(values.begin(), values.end(), chunk.pixels.begin() + static_cast<std::ptrdiff_t>(offset));
}

int count_nonzero(const Frame& f) {
    int n = 0;
    for (std::uint8_t v : f.pixels) n += v != 0;
    return n;
}

// A 16 x 2 piece: row 0 holds 1 to 15 and a transparent last column, row 1
// a single pixel 2 in column 1, so both the order and the side show.
Bytes test_piece_values() {
    Bytes v(32, 0);
    for (int c = 0; c < 15; ++c) v[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c + 1);
    v[16 + 1] = 2;
    return v;
}

TEST(TibiPieces, MirrorBitAndSubPalette) {
    struct Case {
        const char* what;
        int flags;
        int p;
        bool mirrored;
        std::uint8_t add;
    };
    const Case cases[] = {
        {"plain", 0x00, 0x00, false, 0x00},
        {"bit 4 mirrors", 0x10, 0x00, true, 0x00},
        {"bit 3 does not mirror", 0x08, 0x00, false, 0x00},
        {"bit 5 does not mirror", 0x20, 0x00, false, 0x00},
        {"every bit but 4 does not mirror", 0xEF, 0x00, false, 0x00},
        {"bit 4 among others mirrors", 0x38, 0x00, true, 0x00},
        {"P 0x13 draws with sub-palette 3", 0x00, 0x13, false, 0x30},
        {"P 0xFF mirrored, sub-palette 15", 0x10, 0xFF, true, 0xF0},
    };
    const Bytes values = test_piece_values();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chunks chunks;
        put_values(chunks[0], 0, values);
        chunks[0].frames = {{TibiPiece{0, c.p, 16, 2, c.flags, 0, 0}}};
        const Converted out = convert(sample::make_tibi_file(chunks));
        ASSERT_EQ(out.frames.size(), 1u);

        std::vector<std::uint8_t> expected(kSide * kSide, 0);
        for (int r = 0; r < 2; ++r) {
            for (int col = 0; col < 16; ++col) {
                const std::uint8_t v = values[static_cast<std::size_t>(16 * r + col)];
                if (v == 0) continue;
                const int x = 32 + (c.mirrored ? 15 - col : col);
                expected[static_cast<std::size_t>((32 + r) * kSide + x)] = static_cast<std::uint8_t>(v + c.add);
            }
        }
        EXPECT_EQ(out.frames[0].pixels, expected);
        ASSERT_EQ(out.frames[0].pieces.size(), 1u);
        const DrawnPiece& drawn = out.frames[0].pieces[0];
        EXPECT_EQ(drawn.mirror, c.mirrored);
        EXPECT_EQ(16 * drawn.subpalette, c.add);
    }
    // Spelled out once: sub-palette 3 gives the values 0x31 to 0x3F.
    Chunks chunks;
    put_values(chunks[0], 0, values);
    chunks[0].frames = {{TibiPiece{0, 0x13, 16, 2, 0, 0, 0}}};
    const Frame f = convert(sample::make_tibi_file(chunks)).frames.at(0);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(f.at(32 + k, 32), 0x31 + k) << k;
}

TEST(TibiPieces, PositionFromOriginModulo65536) {
    struct Case {
        int x, y;
        int canvas_x, canvas_y;  // where the piece is drawn
        bool shows;              // false: that is outside the frame
    };
    const Case cases[] = {
        {0xFFE0, 0xFFE0, 0, 0, true},  // -32, -32
        {0, 0, 32, 32, true},         {31, 31, 63, 63, true},     {-32, 31, 0, 63, true},
        {5, -20, 37, 12, true},       {-33, 0, 65535, 32, false},  // past the frame's last pixel
        {0, 32, 32, 64, false},                                    // row 64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "X " << c.x << " Y " << c.y);
        Chunks chunks;
        put_values(chunks[0], 0, {5});
        chunks[0].frames = {{TibiPiece{0, 0, 1, 1, 0, c.x, c.y}}};
        const Converted out = convert(sample::make_tibi_file(chunks));
        ASSERT_EQ(out.frames.size(), 1u);
        ASSERT_EQ(out.frames[0].pieces.size(), 1u);
        EXPECT_EQ(out.frames[0].pieces[0].x, c.canvas_x);
        EXPECT_EQ(out.frames[0].pieces[0].y, c.canvas_y);
        if (!c.shows) {
            EXPECT_EQ(count_nonzero(out.frames[0]), 0);
        } else {
            EXPECT_EQ(count_nonzero(out.frames[0]), 1);
            EXPECT_EQ(out.frames[0].at(c.canvas_x, c.canvas_y), 5);
        }
    }
}

// Chunk 2 has 0x5800 packed bytes, yet 0x6800 are expanded: packed bytes
// 0x5800 to 0x67FF are what chunk 1's expansion left at those offsets, one
// value 0 to 15 each, so they expand again into pairs (0, value).
TEST(TibiChunks, StaleExpansionPastShortChunk) {
    Chunks chunks;
    put_values(chunks[1], 0x5800, {1, 2, 3, 4, 5, 6, 7, 8});
    // Chunk 1's own expanded pixels at 0xB000: an expansion that stopped at
    // chunk 2's end would show these instead.
    put_values(chunks[1], 0xB000, Bytes(16, 12));
    // Chunk 2: a piece reading its expanded area from 0xB000, and one from
    // its fresh part.
    put_values(chunks[2], 0, {9});
    chunks[2].frames = {{TibiPiece{0xB00, 0, 16, 1, 0, -32, -32}, TibiPiece{0, 0, 1, 1, 0, -32, -31}}};
    const Converted out = convert(sample::make_tibi_file(chunks));
    ASSERT_EQ(out.frames.size(), 1u);
    const std::uint8_t row[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
    for (int x = 0; x < 16; ++x) EXPECT_EQ(out.frames[0].at(x, 0), row[x]) << x;
    EXPECT_EQ(out.frames[0].at(0, 1), 9);
    EXPECT_EQ(count_nonzero(out.frames[0]), 9);
    ASSERT_EQ(out.frames[0].pieces.size(), 2u);
    EXPECT_EQ(out.frames[0].pieces[0].pixels, 0xB000);
    EXPECT_EQ(out.frames[0].pieces[1].pixels, 0);
}

// The way back from a chunk's expanded pixels: a chunk of random pixel
// bytes read and expanded by the converter's own steps, each expanded byte
// traced to its byte of the chunk and nibble, then packed again. Chunk 3 is
// short, so the bytes expanded past its own are not traced to it.
TEST(TibiChunks, ExpandedPixelsTraceBackToTheirNibblesAndPackAgain) {
    constexpr int kChunk = 3;
    const std::int64_t own = tibi_pixel_bytes[kChunk];
    ASSERT_LT(own, kTibiExpandedBytes);
    std::mt19937 random(5);
    Bytes chunk(static_cast<std::size_t>(own + tibi_directory_bytes[kChunk]), 0);  // no frames
    for (std::int64_t k = 0; k < own; ++k) chunk[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(random());
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
    input.attach_memory(chunk);
    std::int64_t frame = begin_tibi(b);
    read_tibi_chunk(b, input, kChunk);
    testing::CapturingSink sink;
    convert_tibi_chunk(b, "TIBI", kChunk, frame, sink);
    EXPECT_TRUE(sink.pictures.empty());

    for (std::int64_t k = 0; k < 2 * own; ++k) {
        const auto from = tibi_nibble_source(kChunk, k);
        ASSERT_TRUE(from) << k;
        ASSERT_EQ(tibi_nibble_range(kChunk).stored(k), 2 * from->byte + from->nibble) << k;
        ASSERT_EQ(nibble_of(chunk[static_cast<std::size_t>(from->byte)], from->nibble),
                  b.work[static_cast<std::size_t>(k)])
            << k;
    }
    EXPECT_EQ(tibi_nibble_source(kChunk, 2 * own - 1), (NibbleSource{own - 1, 1}));
    EXPECT_FALSE(tibi_nibble_source(kChunk, 2 * own));
    EXPECT_FALSE(tibi_nibble_source(kChunk, -1));
    EXPECT_FALSE(tibi_nibble_source(kTibiChunks, 0));
    for (const std::int64_t k : {std::int64_t{-1}, 2 * own}) EXPECT_FALSE(tibi_nibble_range(kChunk).stored(k)) << k;
    EXPECT_FALSE(tibi_nibble_range(kTibiChunks).stored(0));

    pack_nibbles(b.work, 0, own);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + own, b.work.begin()));
}

TEST(TibiChunks, FramesNumberedAcrossChunksAndEmptyGroupsWriteNothing) {
    Chunks chunks;
    put_values(chunks[0], 0, {3});
    // Frame 1 has no pieces: a blank picture, not a copy of frame 0.
    chunks[0].frames = {{TibiPiece{0, 1, 1, 1, 0, 0, 0}}, {}};
    // Chunk 1's group says F = 0; a frame entry and a record follow anyway
    // and must not be drawn.
    TibiChunk& raw = chunks[1];
    Bytes bytes(static_cast<std::size_t>(tibi_pixel_bytes[1] + tibi_directory_bytes[1]), 0);
    bytes[0] = 0x70;
    const std::size_t dir = static_cast<std::size_t>(tibi_pixel_bytes[1]);
    bytes[dir + 3] = 1;  // the would-be frame entry's piece count
    const Bytes record = sample::tibi_piece_record({0, 0, 1, 1, 0, 0, 0});
    std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(dir + 4));
    raw.raw = bytes;
    put_values(chunks[2], 0, {4});
    chunks[2].frames = {{TibiPiece{0, 2, 1, 1, 0, 1, 1}}};

    const Converted out = convert(sample::make_tibi_file(chunks));
    ASSERT_EQ(out.frames.size(), 3u);
    EXPECT_EQ(out.frames[0].name, "TIBI000.BMP");
    EXPECT_EQ(out.frames[1].name, "TIBI001.BMP");
    EXPECT_EQ(out.frames[2].name, "TIBI002.BMP");
    EXPECT_EQ(out.frames[0].at(32, 32), 0x13);
    EXPECT_EQ(count_nonzero(out.frames[1]), 0);
    EXPECT_EQ(out.frames[2].at(33, 33), 0x24);
    EXPECT_EQ(count_nonzero(out.frames[2]), 1);
    // Chunk 1 made no picture: frame 2 comes from chunk 2, the first of its group.
    const std::array<int, 3> chunk{0, 0, 2}, index{0, 1, 0};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out.frames[k].segment, chunk[k]);
        EXPECT_EQ(out.frames[k].group, 0);
        EXPECT_EQ(out.frames[k].index, index[k]);
    }
    EXPECT_TRUE(out.frames[1].pieces.empty());
}

// Each chunk's one frame shows a 2 x 1 piece of the values (i + 1, 0) with
// sub-palette i, so every picture tells which chunk it came from.
Chunks one_frame_per_chunk() {
    Chunks chunks;
    for (int i = 0; i < kTibiChunks; ++i) {
        TibiChunk& c = chunks[static_cast<std::size_t>(i)];
        put_values(c, 0, {static_cast<std::uint8_t>(i + 1), 0});
        c.frames = {{TibiPiece{0, i, 2, 1, 0, -32, -32}}};
    }
    return chunks;
}

TEST(TibiChunks, ReadStrictlyInSequence) {
    Bytes file = sample::make_tibi_file(one_frame_per_chunk());
    std::int64_t total = 0;
    for (int i = 0; i < kTibiChunks; ++i) {
        total += tibi_pixel_bytes[static_cast<std::size_t>(i)] + tibi_directory_bytes[static_cast<std::size_t>(i)];
    }
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), total);
    ASSERT_EQ(total, 0x59106);            // the chunk sizes of docs/formats.md, added up
    file.insert(file.end(), 1000, 0x55);  // trailing bytes are never read

    const Converted out = convert(file);
    EXPECT_EQ(out.end_position, total);
    ASSERT_EQ(out.frames.size(), 13u);
    for (int i = 0; i < kTibiChunks; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out.frames[static_cast<std::size_t>(i)].at(0, 0), 16 * i + i + 1);
        EXPECT_EQ(count_nonzero(out.frames[static_cast<std::size_t>(i)]), 1);
        EXPECT_EQ(out.frames[static_cast<std::size_t>(i)].segment, i);
    }
}

// Without its last chunk the file ends early; nothing notices, and chunk 12
// finds chunk 11's directory and, expanded once more, its pixels.
TEST(TibiChunks, MissingLastChunkReusesWhatTheBufferHolds) {
    const Bytes full = sample::make_tibi_file(one_frame_per_chunk());
    const auto last = static_cast<std::size_t>(tibi_pixel_bytes[12] + tibi_directory_bytes[12]);
    const Bytes file(full.begin(), full.end() - static_cast<std::ptrdiff_t>(last));

    const Converted out = convert(file);
    ASSERT_EQ(out.frames.size(), 13u);
    const Frame& f = out.frames[12];
    EXPECT_EQ(f.name, "TIBI00C.BMP");
    // Chunk 11 left the expanded values (12, 0); expanding them again gives
    // (0, 12, 0, 0), drawn with chunk 11's sub-palette 11.
    EXPECT_EQ(f.at(0, 0), 0);
    EXPECT_EQ(f.at(1, 0), 0xBC);
    EXPECT_EQ(count_nonzero(f), 1);
    EXPECT_EQ(f.segment, 12);
    ASSERT_EQ(f.pieces.size(), 1u);
    EXPECT_EQ(f.pieces[0].subpalette, 11);
}

// The whole program on a 13-chunk file: console bytes, output names,
// pixels and the palette of file `0`.
TEST(TibiEndToEnd, ThirteenChunks) {
    vorkel::testing::TempDir exe_dir, drive, work, home;
    const std::string exe = vorkel::testing::install_executable(exe_dir.path());
    sample::write_file(drive / "PAL.BIN", sample::make_pal_bin(sample::sample_sub_palettes()));
    const sample::Palette palette = sample::sample_full_palette();
    sample::write_file(drive / "0", sample::make_zero_file(palette));

    // Chunk i has i mod 4 frames; frame j of it draws an 8 x 8 square of
    // the value i + 1 with sub-palette j + 1 at (4j, 0). 18 frames in all.
    Chunks chunks;
    struct Expected {
        int chunk, frame;
    };
    std::vector<Expected> expected;
    for (int i = 0; i < kTibiChunks; ++i) {
        TibiChunk& c = chunks[static_cast<std::size_t>(i)];
        const int a = c.add_pixels(sample::Image(8, 8, static_cast<std::uint8_t>(i + 1)));
        for (int j = 0; j < i % 4; ++j) {
            c.frames.push_back({TibiPiece{a, j + 1, 8, 8, 0, 4 * j - 32, -32}});
            expected.push_back({i, j});
        }
    }
    sample::write_file(work / "TIBI.BIN", sample::make_tibi_file(chunks));

    const auto r = vorkel::testing::run_program(exe, {"tibi", "q"},
                                                {"VORKEL_DRIVE_Q=" + drive.path(), "HOME=" + home.path()}, work.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "12\r11\r10\r 9\r 8\r 7\r 6\r 5\r 4\r 3\r 2\r 1\r 0\r\r\n");

    const std::vector<std::string> names = vorkel::testing::list_dir(exe_dir.path());
    const std::vector<std::string> want_names = {
        "TIBI000.BMP", "TIBI001.BMP", "TIBI002.BMP", "TIBI003.BMP", "TIBI004.BMP", "TIBI005.BMP", "TIBI006.BMP",
        "TIBI007.BMP", "TIBI008.BMP", "TIBI009.BMP", "TIBI00A.BMP", "TIBI00B.BMP", "TIBI00C.BMP", "TIBI00D.BMP",
        "TIBI00E.BMP", "TIBI00F.BMP", "TIBI010.BMP", "TIBI011.BMP", "vorkel"};
    ASSERT_EQ(names, want_names);
    ASSERT_EQ(expected.size(), 18u);

    // The BMP palette: file 0's colour words, each channel times 8.
    std::array<std::array<std::uint8_t, 4>, 256> quads{};
    for (std::size_t k = 0; k < 256; ++k) {
        const int v = palette[2 * k] << 8 | palette[2 * k + 1];
        quads[k] = {static_cast<std::uint8_t>((v & 0x7C00) >> 7), static_cast<std::uint8_t>((v & 0x03E0) >> 2),
                    static_cast<std::uint8_t>((v & 0x001F) << 3), 0};
    }

    for (std::size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(want_names[n]);
        const Bytes bmp = vorkel::testing::read_file(exe_dir / want_names[n]);
        ASSERT_EQ(bmp.size(), kPixelRows + kSide * kSide);
        const vorkel::testing::Bmp parsed = vorkel::testing::parse_bmp(bmp);
        EXPECT_EQ(parsed.pixel_offset, kPixelRows);
        EXPECT_EQ(parsed.width, kSide);
        EXPECT_EQ(parsed.height, kSide);
        EXPECT_EQ(parsed.bits, 8);
        EXPECT_EQ(parsed.palette, quads);
        std::vector<std::uint8_t> want(kSide * kSide, 0);
        const int value = 16 * (expected[n].frame + 1) + expected[n].chunk + 1;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                want[static_cast<std::size_t>(y * kSide + 4 * expected[n].frame + x)] =
                    static_cast<std::uint8_t>(value);
            }
        }
        EXPECT_EQ(parsed.pixels, want);
    }
}

}  // namespace
}  // namespace vorkel

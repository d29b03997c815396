// GAL archives: the frame directory walk, the group pixel base, the choice
// of sub-palettes, piece placement, frame numbering, and the whole sample
// archive through the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "converters/frame_directory.h"
#include "converters/gal_tables.h"
#include "converters/palette_bank.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

using sample::Bytes;
using sample::GalFrame;
using sample::GalGroup;
using sample::GalPiece;
using sample::GalSegment;
using sample::u16;

constexpr int kWidth = 160;
constexpr int kHeight = 304;
using Pixels = std::vector<std::uint8_t>;  // kWidth x kHeight, top row first
using PaletteBytes = std::array<std::uint8_t, kPaletteBytes>;

// A piece of w x h pixels whose values are given by `value(k)` (k counts
// the pixels row by row); `value` must give 0 to 15.
template <typename Value>
GalPiece make_piece(std::uint16_t a, std::uint8_t p, int w, int h, int x, int y, Value value) {
    GalPiece piece;
    piece.a = a;
    piece.p = p;
    piece.w = static_cast<std::uint16_t>(w);
    piece.h = static_cast<std::uint16_t>(h);
    piece.x = u16(x);
    piece.y = u16(y);
    for (int k = 0; k < w * h; ++k) piece.pixels.push_back(static_cast<std::uint8_t>(value(k)));
    return piece;
}

std::vector<GalSegment> empty_segments() { return std::vector<GalSegment>(kGalSegments); }

// What a frame should look like, straight from its piece descriptions: each
// non-zero pixel at the origin (32, 240) plus (X, Y) plus its place in the
// piece, with 16 x P added. The fixtures keep every piece on the Canvas.
Pixels render(const GalFrame& frame) {
    Pixels canvas(kWidth * kHeight, 0);
    for (const GalPiece& piece : frame.pieces) {
        const int x0 = (piece.x + 32) & 0xFFFF;
        const int y0 = (piece.y + 240) & 0xFFFF;
        for (int r = 0; r < piece.h; ++r) {
            for (int c = 0; c < piece.w; ++c) {
                const int v = piece.pixels[static_cast<std::size_t>(r * piece.w + c)];
                if (v == 0) continue;
                const int x = x0 + c, y = y0 + r;
                if (x >= kWidth || y >= kHeight) {
                    ADD_FAILURE() << "fixture piece leaves the canvas at " << x << "," << y;
                    continue;
                }
                canvas[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>(v + 16 * piece.p);
            }
        }
    }
    return canvas;
}

// A PaletteBank in which every 16-bit word holds its own index, so the
// Palette shows exactly which bytes were copied.
Bytes indexed_bank() {
    Bytes bank(kPaletteBankBytes);
    for (std::size_t o = 0; o < bank.size(); o += 2) {
        bank[o] = static_cast<std::uint8_t>((o / 2) >> 8);
        bank[o + 1] = static_cast<std::uint8_t>(o / 2);
    }
    return bank;
}

// Converts `file` in memory with `bank` as the PaletteBank (only names and
// frame data when keep is false); every picture is the whole Canvas.
std::vector<testing::CapturedPicture> convert(const Bytes& file, const Bytes& bank = indexed_bank(), bool keep = true) {
    auto pictures = testing::convert_in_memory(InputKind::Gal, file, "GAL", bank, keep).pictures;
    for (const testing::CapturedPicture& p : pictures) {
        EXPECT_EQ(p.width, kWidth) << p.name;
        EXPECT_EQ(p.height, kHeight) << p.name;
        if (keep) {
            EXPECT_EQ(p.pixels.size(), static_cast<std::size_t>(kWidth * kHeight)) << p.name;
        }
    }
    return pictures;
}

TEST(GalDirectory, EmptyGroupsAlignmentAndLargestExtentMoveThePixelBase) {
    // One pixel run shared by two pieces: 30 x 30 (extent 900) and, over its
    // first 600 pixels, 20 x 30 (extent 600). The larger comes first, so a
    // base moved by the last piece instead of the largest shows.
    const GalPiece big = make_piece(0, 1, 30, 30, -20, -200, [](int k) { return k % 13 + 1; });
    GalPiece small = big;
    small.w = 20;
    small.pixels.resize(600);
    small.x = u16(40);
    // Two frames: 2 + 4 + 32 bytes, so two filler bytes precede the next group.
    const GalGroup extents{{GalFrame{{big}}, GalFrame{{small}}}};
    const GalGroup after{{GalFrame{{make_piece(0, 2, 4, 4, 10, 10, [](int k) { return 15 - k % 15; })}}}};

    auto segments = empty_segments();
    segments[0].groups = {GalGroup{}, extents, GalGroup{}, after};
    // The layout puts the unused byte (not zero) into the filler after an
    // empty group: a walk that does not align would read it as F.
    const Bytes decoded = sample::lay_out_gal_segment(0, segments[0]);
    ASSERT_EQ(decoded[494], sample::kGalUnusedByte);
    ASSERT_EQ(decoded[497], 2);  // the two-frame group sits at 496

    const auto pictures = convert(sample::make_gal_file(segments));
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0].pixels, render(extents.frames[0]));
    EXPECT_EQ(pictures[1].pixels, render(extents.frames[1]));
    EXPECT_EQ(pictures[2].pixels, render(after.frames[0]));  // its pixels start 900 past the first group's
    // Groups are counted with the empty ones; frames within each group from 0.
    const std::int64_t base = gal_pixel_start[0];
    struct Drawn {
        int group, index;
        std::int64_t pixels;  // the WorkBuffer offset of the frame's one piece
    };
    const Drawn drawn[] = {{1, 0, base}, {1, 1, base}, {3, 0, base + 900}};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(pictures[k].segment, 0);
        EXPECT_EQ(pictures[k].group, drawn[k].group);
        EXPECT_EQ(pictures[k].index, drawn[k].index);
        ASSERT_EQ(pictures[k].pieces.size(), 1u);
        EXPECT_EQ(pictures[k].pieces[0].pixels, drawn[k].pixels);
    }
}

TEST(GalDirectory, RejectedStreamWalksTheOldDataAndKeepsTheSegmentAlignment) {
    const GalFrame drawn{{make_piece(0, 1, 5, 3, 0, 0, [](int k) { return k + 1; })}};
    auto segments = empty_segments();
    segments[0].before_directory = Bytes{};  // zeros below the directory
    segments[0].groups = {GalGroup{{drawn}}};
    segments[1].raw_stream = Bytes{0, 0, 0, 0};  // length 0: rejected
    segments[2].groups = {GalGroup{{drawn}}};

    const auto pictures = convert(sample::make_gal_file(segments));
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0].pixels, render(drawn));
    // Segment 1 walks segment 0's directory again, from its own start, and
    // finds zero pixels at its own pixel base.
    EXPECT_EQ(pictures[1].pixels, Pixels(kWidth * kHeight, 0));
    EXPECT_EQ(pictures[2].pixels, render(drawn));
    ASSERT_EQ(pictures[1].pieces.size(), 1u);
    EXPECT_EQ(pictures[1].segment, 1);
    EXPECT_EQ(pictures[1].pieces[0].pixels, gal_pixel_start[1]);
    EXPECT_EQ(pictures[2].segment, 2);
}

struct PaletteStep {
    int segment;
    int max_p;            // the largest P in the segment; -1: one frame without pieces
    std::int64_t offset;  // where in the PaletteBank its sub-palettes start
    std::int64_t copied;  // how many bytes reach the Palette
};

struct PaletteCase {
    const char* name;
    std::vector<PaletteStep> steps;
};

TEST(GalPalette, SubPalettesComeFromTheRunningOffsetOfEachSlot) {
    const std::vector<PaletteCase> cases = {
        {"segments 0 to 3", {{0, 2, 0, 96}, {1, 5, 96, 192}, {2, 0, 288, 32}, {3, 1, 2048, 64}}},
        // The full byte counts in the scan: 0x13 asks for 20 sub-palettes.
        {"P above 15", {{0, 0x13, 0, 512}, {1, 0, 640, 32}}},
        // The last slot starts at 24576; 25184 on is file 0's block; only
        // 480 bytes are left from 25216; entries beyond keep earlier values.
        {"last slot", {{36, 15, 24576, 512}, {37, 3, 25088, 128}, {38, 255, 25216, 480}}},
        {"past the bank", {{36, 255, 24576, 512}, {37, 0, 32768, 0}, {38, 1, 32800, 0}}},
        // No piece record at all still counts as m = 0: segment 0 (a frame
        // without pieces) and segment 1 (only groups with F = 0, no picture)
        // each take one sub-palette, so segment 2 starts at 64.
        {"segments without piece records", {{0, -1, 0, 32}, {2, 1, 64, 64}}},
    };
    const Bytes bank = indexed_bank();
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto segments = empty_segments();
        for (const PaletteStep& step : c.steps) {
            GalFrame frame;
            if (step.max_p >= 0) {
                frame.pieces = {
                    make_piece(0, static_cast<std::uint8_t>(step.max_p), 1, 1, 0, 0, [](int) { return 1; })};
            }
            segments[static_cast<std::size_t>(step.segment)].groups = {GalGroup{{frame}}};
        }
        const auto pictures = convert(sample::make_gal_file(segments), bank);
        ASSERT_EQ(pictures.size(), c.steps.size());
        PaletteBytes expected{};
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            const PaletteStep& step = c.steps[k];
            SCOPED_TRACE(step.segment);
            if (step.copied > 0) std::copy_n(bank.begin() + step.offset, step.copied, expected.begin());
            EXPECT_EQ(pictures[k].palette, expected);
        }
    }
}

// Which file and word each copied entry shows, as the frame data names
// them: PAL.BIN's words are the bank's, file 0's block starts at word
// 115211; a copy that crosses from one into the other is two runs, and
// nothing past the bank's end or beyond the palette's 256 entries is named.
TEST(GalPalette, CopiedEntriesNameTheirFileAndWord) {
    const struct {
        const char* what;
        std::int64_t offset, bytes;
        std::vector<PaletteRun> runs;
    } cases[] = {
        {"slot 1", 2048 + 96, 64, {{0, 32, 0, 1072}}},
        {"across into 0", 25088, 480, {{0, 48, 0, 12544}, {48, 192, 1, 115211}}},
        {"the end of 0's block", 25600, 512, {{0, 48, 1, 115419}}},
        {"past the bank", 32768, 0, {}},
        {"more than the palette holds", 0, 1024, {{0, 256, 0, 0}}},
        {"nothing copied", -1, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(palette_runs(c.offset, c.bytes), c.runs) << c.what;
    }
}

TEST(GalFrames, PlacementSubPaletteModulo16AndBlankFrames) {
    GalFrame placed{{
        // X, Y = -16, -240: the piece lands at (16, 0); P = 0x13 adds 0x30.
        make_piece(0, 0x13, 3, 2, -16, -240,
                   [](int k) { return std::array{1, 2, 3, 0, 5, 15}[static_cast<std::size_t>(k)]; }),
        // P = 0x20 adds nothing, at (32 + 100, 240 + 50).
        make_piece(1, 0x20, 2, 1, 100, 50, [](int k) { return k + 7; }),
    }};
    auto segments = empty_segments();
    segments[0].groups = {GalGroup{{placed, GalFrame{}}}};
    segments[1].groups = {GalGroup{{GalFrame{}}}};

    const auto pictures = convert(sample::make_gal_file(segments));
    ASSERT_EQ(pictures.size(), 3u);
    Pixels expected(kWidth * kHeight, 0);
    expected[16] = 0x31;
    expected[17] = 0x32;
    expected[18] = 0x33;
    expected[kWidth + 17] = 0x35;
    expected[kWidth + 18] = 0x3F;
    expected[290 * kWidth + 132] = 7;
    expected[290 * kWidth + 133] = 8;
    EXPECT_EQ(pictures[0].pixels, expected);
    // The frame without pieces follows a drawn one: the Canvas is cleared.
    EXPECT_EQ(pictures[1].pixels, Pixels(kWidth * kHeight, 0));
    EXPECT_EQ(pictures[2].pixels, Pixels(kWidth * kHeight, 0));
    EXPECT_EQ(pictures[0].name, "GAL000.BMP");
    EXPECT_EQ(pictures[1].name, "GAL001.BMP");
    EXPECT_EQ(pictures[2].name, "GAL002.BMP");  // numbering runs on across segments
    // The pieces as drawn: canvas position after the origin and the wrap,
    // sub-palette P AND 15, pixels from the group's base plus 16 x A.
    const auto& pieces = pictures[0].pieces;
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pictures[0].origin_x, 32);
    EXPECT_EQ(pictures[0].origin_y, 240);
    const DrawnPiece want[] = {{16, 0, 3, 2, 3, false, gal_pixel_start[0]},
                               {132, 290, 2, 1, 0, false, gal_pixel_start[0] + 16}};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(pieces[k].x, want[k].x);
        EXPECT_EQ(pieces[k].y, want[k].y);
        EXPECT_EQ(pieces[k].w, want[k].w);
        EXPECT_EQ(pieces[k].h, want[k].h);
        EXPECT_EQ(pieces[k].subpalette, want[k].subpalette);
        EXPECT_EQ(pieces[k].mirror, want[k].mirror);
        EXPECT_EQ(pieces[k].pixels, want[k].pixels);
    }
    EXPECT_TRUE(pictures[1].pieces.empty());
    EXPECT_EQ((std::array{pictures[1].segment, pictures[1].group, pictures[1].index}), (std::array{0, 0, 1}));
    EXPECT_EQ((std::array{pictures[2].segment, pictures[2].group, pictures[2].index}), (std::array{1, 0, 0}));
}

TEST(GalFrames, NumberingPast4096FramesNeverReusesANumber) {
    // 16 groups of 255 empty frames and one of 16 make 4096 in segment 0.
    GalGroup full;
    full.frames.resize(255);
    GalGroup rest;
    rest.frames.resize(16);
    auto segments = empty_segments();
    segments[0].groups.assign(16, full);
    segments[0].groups.push_back(rest);
    segments[1].groups = {GalGroup{{GalFrame{}}}};

    const auto pictures = convert(sample::make_gal_file(segments), indexed_bank(), false);
    ASSERT_EQ(pictures.size(), 4097u);
    EXPECT_EQ(pictures[0].name, "GAL000.BMP");
    EXPECT_EQ(pictures[0xABC].name, "GALABC.BMP");
    EXPECT_EQ(pictures[4095].name, "GALFFF.BMP");
    EXPECT_EQ(pictures[4096].name, "GAL1000.BMP");
    EXPECT_TRUE(pictures[0].pixels.empty());  // names and frame data only
    // Where each frame came from: groups of 255, then the last group of 16.
    EXPECT_EQ((std::array{pictures[254].group, pictures[254].index}), (std::array{0, 254}));
    EXPECT_EQ((std::array{pictures[255].group, pictures[255].index}), (std::array{1, 0}));
    EXPECT_EQ((std::array{pictures[4095].segment, pictures[4095].group, pictures[4095].index}),
              (std::array{0, 16, 15}));
    EXPECT_EQ((std::array{pictures[4096].segment, pictures[4096].group, pictures[4096].index}), (std::array{1, 0, 0}));
}

TEST(GalFrames, ExpandNibblesInPlaceAndClipped) {
    struct Case {
        const char* name;
        std::int64_t offset, count;
        Bytes before, after;  // bytes from `offset` on
    };
    const std::int64_t end = static_cast<std::int64_t>(kWorkBytes);
    const std::vector<Case> cases = {
        {"in place, last byte first", 10, 3, {0x12, 0x34, 0xAB, 0x77, 0x77, 0x77}, {1, 2, 3, 4, 0xA, 0xB}},
        {"count 0", 10, 0, {0x12, 0x34}, {0x12, 0x34}},
        {"negative count", 10, -1, {0x12, 0x34}, {0x12, 0x34}},
        // Three bytes from the end: only one byte can expand.
        {"clipped at the WorkBuffer's end", end - 3, 5, {0x9C, 0x55, 0x66}, {0x9, 0xC, 0x66}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkBuffers b = WorkBuffers::allocated();
        std::copy(c.before.begin(), c.before.end(), b.work.begin() + c.offset);
        expand_nibbles(b.work, c.offset, c.count);
        EXPECT_EQ(
            Bytes(b.work.begin() + c.offset, b.work.begin() + c.offset + static_cast<std::int64_t>(c.after.size())),
            c.after);
    }
}

// The way back from a segment's expanded pixels: random decoded bytes put
// through the converter's own step, each expanded byte traced to its
// decoded byte and nibble, then packed again. Segment 0 with a stream that
// fills the WorkBuffer expands only as far as the buffer allows.
TEST(GalFrames, ExpandedPixelsTraceBackToTheirNibblesAndPackAgain) {
    std::mt19937 random(11);
    struct Case {
        int segment;
        std::int64_t decoded_bytes;  // past the pixel start
    };
    for (const Case c : {Case{12, 5001}, Case{0, static_cast<std::int64_t>(kWorkBytes) - gal_pixel_start[0]}}) {
        SCOPED_TRACE(c.segment);
        const std::int64_t area = gal_pixel_start[static_cast<std::size_t>(c.segment)];
        const std::int64_t decoded_end = area + c.decoded_bytes;
        WorkBuffers b = WorkBuffers::allocated();
        for (std::int64_t k = area; k < decoded_end; ++k)
            b.work[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(random());
        const Bytes decoded(b.work);  // the directory all zero: no frames
        GalRun carried = begin_gal(b);
        testing::CapturingSink sink;
        convert_gal_segment(b, "GAL", c.segment, decoded_end, carried, sink);
        EXPECT_TRUE(sink.pictures.empty());

        const std::int64_t expanded = std::min(2 * c.decoded_bytes, static_cast<std::int64_t>(kWorkBytes) - area);
        for (std::int64_t k = area; k < area + expanded; ++k) {
            const auto from = gal_nibble_source(c.segment, decoded_end, k);
            ASSERT_TRUE(from) << k;
            ASSERT_EQ(gal_nibble_range(c.segment, decoded_end).stored(k), 2 * from->byte + from->nibble) << k;
            ASSERT_EQ(nibble_of(decoded[static_cast<std::size_t>(from->byte)], from->nibble),
                      b.work[static_cast<std::size_t>(k)])
                << k;
        }
        EXPECT_FALSE(gal_nibble_source(c.segment, decoded_end, area - 1));
        EXPECT_FALSE(gal_nibble_source(c.segment, decoded_end, area + expanded));
        EXPECT_FALSE(gal_nibble_source(39, decoded_end, area));
        for (const std::int64_t k : {area - 1, area + expanded})
            EXPECT_FALSE(gal_nibble_range(c.segment, decoded_end).stored(k)) << k;
        EXPECT_FALSE(gal_nibble_range(39, decoded_end).stored(area));
        EXPECT_FALSE(gal_nibble_range(c.segment, area).stored(area));  // nothing decoded past the pixel start

        pack_nibbles(b.work, area, expanded / 2);
        EXPECT_TRUE(std::equal(b.work.begin(), b.work.begin() + area + expanded / 2, decoded.begin()));
    }
}

// The builder refuses layouts the format cannot hold, rather than writing
// a file that would not show what its description says.
TEST(GalBuilder, RefusesLayoutsThatDoNotFit) {
    const auto one_pixel = [](std::uint8_t v) { return make_piece(0, 0, 1, 1, 0, 0, [v](int) { return v; }); };
    GalFrame many;
    many.pieces.assign(255, one_pixel(1));
    GalGroup wide;
    wide.frames.resize(256);
    GalPiece short_pixels = one_pixel(1);
    short_pixels.w = 2;

    struct Case {
        const char* name;
        int segment;
        std::vector<GalGroup> groups;
    };
    const std::vector<Case> cases = {
        // Segment 31 has 10952 directory bytes; three groups of 4084 do not fit.
        {"directory past the pixel area", 31, {GalGroup{{many}}, GalGroup{{many}}, GalGroup{{many}}}},
        {"pixel value above 15", 0, {GalGroup{{GalFrame{{one_pixel(16)}}}}}},
        {"pixel count not W x H", 0, {GalGroup{{GalFrame{{short_pixels}}}}}},
        {"pieces disagree on a shared pixel", 0, {GalGroup{{GalFrame{{one_pixel(1), one_pixel(2)}}}}}},
        {"256 frames in a group", 0, {wide}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GalSegment seg;
        seg.groups = c.groups;
        EXPECT_THROW(sample::lay_out_gal_segment(c.segment, seg), std::invalid_argument);
    }
    // Two groups of 4084 fit there, and a shared pixel may repeat its value.
    GalSegment fits;
    fits.groups = {GalGroup{{many}}, GalGroup{{many}}};
    EXPECT_NO_THROW(sample::lay_out_gal_segment(31, fits));
    EXPECT_THROW(sample::make_gal_file(std::vector<GalSegment>(38)), std::invalid_argument);
}

// The BMP palette for a Palette of big-endian colour words: blue, green,
// red each 5 bits times 8, then a zero byte.
std::array<std::array<std::uint8_t, 4>, 256> bmp_palette(const PaletteBytes& words) {
    std::array<std::array<std::uint8_t, 4>, 256> out{};
    for (std::size_t i = 0; i < 256; ++i) {
        const unsigned v = static_cast<unsigned>(words[2 * i] << 8 | words[2 * i + 1]);
        out[i] = {static_cast<std::uint8_t>(((v >> 10) & 31) * 8), static_cast<std::uint8_t>(((v >> 5) & 31) * 8),
                  static_cast<std::uint8_t>((v & 31) * 8), 0};
    }
    return out;
}

std::string frame_name(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "GAL%03X.BMP", n);
    return name;
}

TEST(GalEndToEnd, SampleArchiveGivesEveryFrameWithItsPixelsAndPalette) {
    testing::TempDir out, disc, home;
    const std::string exe = testing::install_executable(out.path());
    const Bytes pal_bin = sample::make_pal_bin(sample::sample_sub_palettes());
    const sample::Palette full = sample::sample_full_palette();
    sample::write_file(disc / "PAL.BIN", pal_bin);
    sample::write_file(disc / "0", sample::make_zero_file(full));
    std::vector<std::string> names;
    sample::write_gal_samples(disc.path(), names);
    ASSERT_EQ(names, std::vector<std::string>{"GAL.BIN"});

    const auto result =
        testing::run_program(exe, {"gal", "Q"}, {"VORKEL_DRIVE_Q=" + disc.path(), "HOME=" + home.path()}, disc.path());
    EXPECT_EQ(result.exit_code, 0);
    std::string console;
    for (int n = 38; n >= 0; --n) {
        char line[8];
        std::snprintf(line, sizeof line, "%2d\r", n);
        console += line;
    }
    EXPECT_EQ(result.out, console + "\r\n");

    // The PaletteBank: PAL.BIN's 25184 bytes, then file 0's palette.
    Bytes bank(pal_bin.begin(), pal_bin.begin() + 25184);
    bank.insert(bank.end(), full.begin(), full.end());
    ASSERT_EQ(bank.size(), kPaletteBankBytes);

    const auto segments = sample::sample_gal_segments();
    std::vector<std::string> expected_files{"vorkel"};
    PaletteBytes palette{};
    std::int64_t running = 0;
    int frame = 0;
    bool negative_offsets = false, empty_group = false;
    for (int i = 0; i < kGalSegments; ++i) {
        const GalSegment& seg = segments[static_cast<std::size_t>(i)];
        int m = 0;
        for (const GalGroup& g : seg.groups) {
            empty_group = empty_group || g.frames.empty();
            for (const GalFrame& f : g.frames) {
                for (const GalPiece& p : f.pieces) {
                    m = std::max<int>(m, p.p);
                    negative_offsets = negative_offsets || (p.x & 0x8000) || (p.y & 0x8000);
                }
            }
        }
        if (i % 3 == 0) running = (i / 3) * 2048;
        const std::int64_t n = std::min<std::int64_t>({(m + 1) * 32, 512, std::max<std::int64_t>(0, 25696 - running)});
        std::copy_n(bank.begin() + running, n, palette.begin());
        running += (m + 1) * 32;
        const auto bmp_colours = bmp_palette(palette);

        for (const GalGroup& g : seg.groups) {
            for (const GalFrame& f : g.frames) {
                const std::string name = frame_name(frame++);
                expected_files.push_back(name);
                SCOPED_TRACE(name);
                // An 8-bit BMP: header, 256 BGRA entries, rows bottom-up (160
                // is a multiple of 4, so there is no row padding).
                const Bytes file = testing::read_file(out / name);
                EXPECT_EQ(file.size(), 1078u + kWidth * kHeight);
                if (file.size() != 1078u + kWidth * kHeight) continue;
                const testing::Bmp bmp = testing::parse_bmp(file);
                EXPECT_EQ(bmp.pixel_offset, 1078u);
                EXPECT_EQ(bmp.width, kWidth);
                EXPECT_EQ(bmp.height, kHeight);
                EXPECT_EQ(bmp.bits, 8);
                EXPECT_EQ(bmp.palette, bmp_colours);
                EXPECT_EQ(bmp.pixels, render(f));
            }
        }
    }
    EXPECT_TRUE(negative_offsets);
    EXPECT_TRUE(empty_group);
    EXPECT_GT(frame, 39 * 4);
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(testing::list_dir(out.path()), expected_files);
}

}  // namespace
}  // namespace vorkel

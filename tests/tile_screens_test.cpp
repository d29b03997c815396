// TITLE and OPENING screens: tile placement, the OPENING sequence with its
// overdraw and rejected streams, and TITLE through the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "converters/registry.h"
#include "converters/tile_screens.h"
#include "core/bytes.h"
#include "core/input_kind.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_tiles.h"
#include "image/blit.h"
#include "image/picture.h"
#include "tests/test_support.h"

namespace {

using vorkel::WorkBuffers;
using vorkel::sample::Bytes;
using vorkel::sample::Image;
using vorkel::sample::Palette;

constexpr int kW = 320;
constexpr int kH = 240;
constexpr std::size_t kScreenPixels = static_cast<std::size_t>(kW) * kH;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return vorkel::read_le32_at(vorkel::ConstByteSpan(b), static_cast<std::int64_t>(at));
}

// The colour table a palette must give: blue, green, red (each 5-bit
// channel times 8), then 0.
std::array<std::array<std::uint8_t, 4>, 256> colour_table(const Palette& palette) {
    std::array<std::array<std::uint8_t, 4>, 256> t{};
    for (std::size_t n = 0; n < 256; ++n) {
        const unsigned v = static_cast<unsigned>(palette[2 * n]) << 8 | palette[2 * n + 1];
        t[n] = {static_cast<std::uint8_t>((v & 0x7C00) >> 7), static_cast<std::uint8_t>((v & 0x03E0) >> 2),
                static_cast<std::uint8_t>((v & 0x001F) << 3), 0};
    }
    return t;
}

// Every entry differs from its neighbours and from the same entry of
// another seed's palette.
Palette test_palette(int seed) {
    Palette p{};
    for (int n = 0; n < 256; ++n) {
        const auto word = static_cast<std::uint16_t>((seed * 0x1357 + n * 0x0123 + n * n + 1) & 0x7FFF);
        vorkel::sample::set_colour(p, n, word);
    }
    return p;
}

// "" when equal, else where the first difference is.
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            std::ostringstream o;
            o << "(" << i % kW << ", " << i / kW << "): got " << int{got[i]} << ", want " << int{want[i]};
            return o.str();
        }
    }
    return "";
}

std::vector<std::uint8_t> visible(const WorkBuffers& s) {
    return {s.canvas.pixels.begin(), s.canvas.pixels.begin() + static_cast<std::ptrdiff_t>(kScreenPixels)};
}

// --- Tile placement --------------------------------------------------------

// Tile t of sheet k: pixel 0 names the sheet, pixels 1 and 2 the tile's row
// and column, the rest vary with sheet, tile and pixel. 1..250, never 0xFF.
std::uint8_t tile_pixel(int k, int t, int p) {
    if (p == 0) return static_cast<std::uint8_t>(1 + k);
    if (p == 1) return static_cast<std::uint8_t>(1 + t / 16);
    if (p == 2) return static_cast<std::uint8_t>(1 + t % 16);
    return static_cast<std::uint8_t>(1 + (k * 256 + t * 3 + p) % 250);
}

bool tile_reaches_screen(int k, int t) {
    if ((k == 2 || k == 5) && t % 16 >= 8) return false;  // right half of the narrow sheets
    if (k >= 3 && t / 16 >= 14) return false;             // bottom two tile rows of the lower sheets
    return true;
}

TEST(TileScreens, EveryUsedTileLandsAtItsSheetAndGridPositionAndNothingElseDoes) {
    constexpr std::uint8_t kUnused = 0xFF;
    WorkBuffers s = WorkBuffers::allocated();
    std::fill(s.work.begin(), s.work.begin() + 64, kUnused);
    std::vector<std::uint8_t> want(kScreenPixels, 0);
    std::vector<int> hits(kScreenPixels, 0);
    for (int k = 0; k < 6; ++k) {
        for (int t = 0; t < 256; ++t) {
            for (int p = 0; p < 64; ++p) {
                const std::size_t src = 64 + 16384 * static_cast<std::size_t>(k) + 64 * static_cast<std::size_t>(t) +
                                        static_cast<std::size_t>(p);
                if (!tile_reaches_screen(k, t)) {
                    s.work[src] = kUnused;
                    continue;
                }
                s.work[src] = tile_pixel(k, t, p);
                const int x = 128 * (k % 3) + 8 * (t % 16) + p % 8;
                const int y = 128 * (k / 3) + 8 * (t / 16) + p / 8;
                const auto at = static_cast<std::size_t>(y * kW + x);
                want[at] = s.work[src];
                ++hits[at];
            }
        }
    }
    // The layout covers the screen exactly once, so the comparison below is total.
    ASSERT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<std::ptrdiff_t>(kScreenPixels));
    // Sentinel after the used sheets' data, to show nothing is read past them.
    std::fill(s.work.begin() + 64 + 6 * 16384, s.work.begin() + 64 + 8 * 16384, kUnused);

    vorkel::set_canvas_size(s.canvas, kW, kH);
    vorkel::place_screen_tiles(s);

    EXPECT_EQ(first_difference(visible(s), want), "");
    EXPECT_EQ(std::count(s.canvas.pixels.begin(), s.canvas.pixels.end(), kUnused), 0);
    EXPECT_TRUE(std::all_of(s.canvas.pixels.begin() + static_cast<std::ptrdiff_t>(kScreenPixels), s.canvas.pixels.end(),
                            [](std::uint8_t v) { return v == 0; }))
        << "pixels written below the 320 x 240 screen";
}

// The builder the other tests and the sample disc rely on: its sheets give
// the screen back, and every byte no pixel maps to holds the fill.
TEST(TileScreens, SheetBuilderRoundTripsAndFillsEveryUnusedByte) {
    Image screen(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) screen.at(x, y) = static_cast<std::uint8_t>(1 + (x * 7 + y * 13) % 230);
    }
    const Bytes sheets = vorkel::sample::screen_to_sheets(screen, 0xEE);
    ASSERT_EQ(sheets.size(), 64u + 6u * 16384u);

    std::size_t unused = 0;
    for (std::size_t i = 0; i < 64; ++i) unused += sheets[i] == 0xEE;
    for (int k = 0; k < 6; ++k) {
        for (int t = 0; t < 256; ++t) {
            if (tile_reaches_screen(k, t)) continue;
            for (std::size_t p = 0; p < 64; ++p) {
                unused +=
                    sheets[64 + 16384 * static_cast<std::size_t>(k) + 64 * static_cast<std::size_t>(t) + p] == 0xEE;
            }
        }
    }
    // 64 leading bytes, 2 x 128 right-half tiles, 3 x 32 bottom-row tiles (sheet 5 counted once).
    EXPECT_EQ(unused, 64u + 64u * (128u + 128u + 32u + 32u + 16u));

    WorkBuffers s = WorkBuffers::allocated();
    std::copy(sheets.begin(), sheets.end(), s.work.begin());
    vorkel::set_canvas_size(s.canvas, kW, kH);
    vorkel::place_screen_tiles(s);
    EXPECT_EQ(first_difference(visible(s), screen.pixels), "");
}

// The map from pixels to decoded bytes that the encoders use, read back
// through place_screen_tiles: drawn from bytes that hold one byte of their
// own offset, each pixel shows that byte of the offset the map gives, so
// the map names exactly the byte each pixel is drawn from.
TEST(TileScreens, PixelMapNamesTheByteEachPixelIsDrawnFromAndNoByteTwice) {
    const std::span<const std::int32_t> offsets = vorkel::screen_tile_offsets();
    ASSERT_EQ(offsets.size(), kScreenPixels);
    std::vector<bool> used(static_cast<std::size_t>(vorkel::kScreenSheetsEnd), false);
    std::int32_t last = 0;
    for (const std::int32_t o : offsets) {
        ASSERT_GE(o, 64);
        ASSERT_LT(o, vorkel::kScreenSheetsEnd);
        EXPECT_FALSE(used[static_cast<std::size_t>(o)]) << "byte " << o << " drawn twice";
        used[static_cast<std::size_t>(o)] = true;
        last = std::max(last, o);
    }
    EXPECT_EQ(vorkel::screen_tiles_end(), last + 1);

    WorkBuffers s = WorkBuffers::allocated();
    vorkel::set_canvas_size(s.canvas, kW, kH);
    for (int shift : {0, 8, 16}) {
        SCOPED_TRACE(shift);
        for (std::size_t o = 0; o < static_cast<std::size_t>(vorkel::kScreenSheetsEnd); ++o) {
            s.work[o] = static_cast<std::uint8_t>(o >> shift);
        }
        vorkel::clear_canvas(s.canvas);
        vorkel::place_screen_tiles(s);
        std::vector<std::uint8_t> want(kScreenPixels);
        for (std::size_t p = 0; p < kScreenPixels; ++p) want[p] = static_cast<std::uint8_t>(offsets[p] >> shift);
        EXPECT_EQ(first_difference(visible(s), want), "");
    }
}

// The 320 x 240 Canvas takes the fast path (two tile rows at a time); the
// clipping blit, tile by tile, is the plain reading it must match. Random
// sheets with many zeros over a random Canvas: a zero keeps the pixel
// below, in every lane of the 16-byte step.
TEST(TileScreens, FastPlacementMatchesTheClippingBlitThroughZeros) {
    const std::span<const std::int32_t> offsets = vorkel::screen_tile_offsets();
    WorkBuffers s = WorkBuffers::allocated();
    vorkel::set_canvas_size(s.canvas, kW, kH);
    for (const std::uint32_t seed : {1u, 7u, 1234u}) {
        SCOPED_TRACE(seed);
        std::uint32_t state = seed;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return static_cast<std::uint8_t>(state >> 24);
        };
        for (std::size_t o = 0; o < static_cast<std::size_t>(vorkel::kScreenSheetsEnd); ++o) {
            const std::uint8_t v = next();
            s.work[o] = v < 96 ? 0 : v;  // about three bytes in eight are zero
        }
        std::vector<std::uint8_t> before(kScreenPixels);
        for (auto& v : before) v = next();
        std::copy(before.begin(), before.end(), s.canvas.pixels.begin());

        vorkel::place_screen_tiles(s);
        const std::vector<std::uint8_t> fast = visible(s);

        std::copy(before.begin(), before.end(), s.canvas.pixels.begin());
        vorkel::for_each_screen_tile([&](int x, int y, std::int64_t src) {
            vorkel::blit_tile(s.canvas, vorkel::ConstByteSpan(s.work), src, 8, 8, x, y);
        });
        EXPECT_EQ(first_difference(fast, visible(s)), "");

        std::vector<std::uint8_t> want(kScreenPixels);
        for (std::size_t p = 0; p < kScreenPixels; ++p) {
            const std::uint8_t v = s.work[static_cast<std::size_t>(offsets[p])];
            want[p] = v != 0 ? v : before[p];
        }
        EXPECT_EQ(first_difference(fast, want), "");
    }
}

// --- OPENING ---------------------------------------------------------------

// A picture whose every 8 x 8 cell differs from its neighbours and whose
// cells are not symmetric (a left column and a diagonal), varying with i.
// Values 1..230, so never the builder's unused fill.
Image cell_art(int i) {
    Image img(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const int v = (x / 8) * 7 + (y / 8) * 13 + i * 31 + (x % 8 == y % 8 ? 97 : 0) + (x % 8 == 0 ? 50 : 0);
            img.at(x, y) = static_cast<std::uint8_t>(1 + v % 230);
        }
    }
    return img;
}

TEST(TileScreens, OpeningOverdrawsThroughZerosTakesEachPaletteAndSurvivesRejectedStreams) {
    // Screens whose stream is replaced by a bare length word the decoder refuses.
    const std::map<int, std::uint32_t> rejected = {{6, 0}, {9, 0x80000}, {11, 0xFFFFFFFF}};

    std::vector<Image> screens;
    std::vector<Palette> palettes;
    for (int i = 0; i < vorkel::sample::kOpeningScreens; ++i) {
        Image img = cell_art(i);
        if (i == 2) vorkel::sample::fill_rect(img, 100, 60, 120, 120, 0);  // a window across four sheets
        if (i == 3) img = Image(kW, kH, 0);                                // nothing drawn at all
        if (i == 4) {
            for (int y = 0; y < kH; ++y) {
                for (int x = (y & 1); x < kW; x += 2) img.at(x, y) = 0;  // every other pixel
            }
        }
        screens.push_back(img);
        palettes.push_back(test_palette(i));
    }

    std::vector<Bytes> streams;
    int unaligned = 0;
    for (int i = 0; i < vorkel::sample::kOpeningScreens; ++i) {
        if (rejected.count(i) != 0) {
            streams.push_back(vorkel::sample::length_word_only(rejected.at(i)));
            continue;
        }
        streams.push_back(vorkel::sample::encode_screen(screens[static_cast<std::size_t>(i)]));
        unaligned += le32(streams.back(), 0) % 4 != 0;
    }
    // The fixture must hold coded lengths that need filler, or alignment goes untested.
    ASSERT_GE(unaligned, 3);

    const auto c = vorkel::testing::convert_in_memory(vorkel::InputKind::Opening,
                                                      vorkel::sample::make_opening_file(streams, palettes), "OPENING");

    const std::vector<std::string> names = {"00", "01", "02", "03", "04", "05", "06",
                                            "07", "08", "09", "0A", "0B", "0C"};
    ASSERT_EQ(c.pictures.size(), names.size());
    EXPECT_TRUE(c.countdown.empty());

    // Independent expectation: the Canvas keeps whatever no later non-zero
    // pixel covers; a rejected screen redraws the last decoded one.
    std::vector<std::uint8_t> canvas(kScreenPixels, 0);
    const Image* last_decoded = nullptr;
    const Image blank(kW, kH, 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE("screen " + names[i]);
        if (rejected.count(static_cast<int>(i)) == 0) last_decoded = &screens[i];
        const Image& drawn = last_decoded != nullptr ? *last_decoded : blank;
        for (std::size_t n = 0; n < kScreenPixels; ++n) {
            if (drawn.pixels[n] != 0) canvas[n] = drawn.pixels[n];
        }
        const vorkel::testing::CapturedPicture& p = c.pictures[i];
        EXPECT_EQ(p.name, "OPENING" + names[i] + ".BMP");
        EXPECT_EQ(p.kind, vorkel::InputKind::Opening);
        EXPECT_EQ(p.numbering, vorkel::Numbering::Screen);
        EXPECT_EQ(p.number, static_cast<std::int64_t>(i));
        ASSERT_EQ(p.width, kW);
        ASSERT_EQ(p.height, kH);
        EXPECT_EQ(first_difference(p.pixels, canvas), "");
        EXPECT_EQ(p.palette, palettes[i]);
        EXPECT_EQ(std::count(p.pixels.begin(), p.pixels.end(), vorkel::sample::kUnusedTileFill), 0);
    }
    // The overdraw shows: screen 2's window holds screen 1, screen 3 repeats screen 2.
    EXPECT_EQ(c.pictures[2].pixels[static_cast<std::size_t>(100 * kW + 150)], screens[1].at(150, 100));
    EXPECT_EQ(c.pictures[3].pixels, c.pictures[2].pixels);
    // Screen 0C's BMP carries its palette as the colour table.
    EXPECT_EQ(vorkel::testing::parse_bmp(c.pictures[12].bmp()).palette, colour_table(palettes[12]));
}

// --- TITLE -----------------------------------------------------------------

struct TitleCase {
    const char* argument;
    const char* file_on_disc;
    const char* output;
    bool rejected;  // a stream the decoder refuses: the zero Canvas is written
};

TEST(TileScreens, TitleThroughTheExecutableNamesItsPictureAndTakesThePaletteAt0xB000) {
    const TitleCase cases[] = {
        {"TITLE", "TITLE.BIN", "TITLE.BMP", false},
        {"title2", "TITLE2.BIN", "TITLE2.BMP", false},
        {"TITLE3.BIN", "TITLE3.BIN", "TITLE3.BMP", true},
    };
    vorkel::testing::TempDir root;
    const std::string cd = root / "cd", home = root / "home", work = root / "work";
    for (const std::string& d : {cd, home, work}) ASSERT_TRUE(std::filesystem::create_directory(d));
    vorkel::sample::write_file(cd + "/PAL.BIN", vorkel::sample::make_pal_bin(vorkel::sample::sample_sub_palettes()));
    vorkel::sample::write_file(cd + "/0", vorkel::sample::make_zero_file(vorkel::sample::sample_full_palette()));

    int variant = 0;
    for (const TitleCase& tc : cases) {
        SCOPED_TRACE(tc.argument);
        const Image screen = vorkel::sample::raw_screen_picture(tc.output, variant);
        const Palette palette = test_palette(40 + variant);
        ++variant;
        const Bytes file = tc.rejected ? vorkel::sample::make_title_file(vorkel::sample::length_word_only(0), palette)
                                       : vorkel::sample::make_title_file(screen, palette);
        vorkel::sample::write_file(work + "/" + tc.file_on_disc, file);

        vorkel::testing::TempDir bin;
        const std::string exe = vorkel::testing::install_executable(bin.path());
        const auto r =
            vorkel::testing::run_program(exe, {tc.argument, "q"}, {"VORKEL_DRIVE_Q=" + cd, "HOME=" + home}, work);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(vorkel::testing::list_dir(bin.path()), (std::vector<std::string>{tc.output, "vorkel"}));

        const vorkel::testing::Bmp p = vorkel::testing::parse_bmp(vorkel::testing::read_file(bin / tc.output));
        ASSERT_EQ(p.width, kW);
        ASSERT_EQ(p.height, kH);
        EXPECT_EQ(first_difference(p.pixels, tc.rejected ? Image(kW, kH, 0).pixels : screen.pixels), "");
        EXPECT_EQ(p.palette, colour_table(palette));
    }
}

// --- Putting edited screens back --------------------------------------------

vorkel::PaletteWords words_of(const std::array<std::uint8_t, vorkel::kPaletteBytes>& palette) {
    vorkel::PaletteWords w{};
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<std::uint16_t>(palette[2 * i] << 8 | palette[2 * i + 1]);
    return w;
}

// A file's screens as converted, what they are to become, and the edits
// the encoders take (pointing into both).
struct Edits {
    std::vector<vorkel::testing::CapturedPicture> before;
    std::vector<std::vector<std::uint8_t>> wanted;
    std::vector<vorkel::PaletteWords> words;

    Edits(vorkel::InputKind kind, const Bytes& file, const char* base) {
        before = vorkel::testing::convert_in_memory(kind, file, base).pictures;
        for (const auto& p : before) {
            wanted.push_back(p.pixels);
            words.push_back(words_of(p.palette));
        }
    }
    void fill(std::size_t screen, int x0, int y0, int w, int h, std::uint8_t v) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) wanted[screen][static_cast<std::size_t>(y * kW + x)] = v;
        }
    }
    std::vector<vorkel::ScreenEdit> edits() const {
        std::vector<vorkel::ScreenEdit> e;
        for (std::size_t i = 0; i < before.size(); ++i) {
            e.push_back({before[i].pixels, wanted[i], words_of(before[i].palette), words[i]});
        }
        return e;
    }
    // The encoded file converted again gives the wanted screens.
    void expect_given_by(vorkel::InputKind kind, const Bytes& file, const char* base) const {
        const auto again = vorkel::testing::convert_in_memory(kind, file, base).pictures;
        ASSERT_EQ(again.size(), wanted.size());
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            SCOPED_TRACE("screen " + std::to_string(i));
            EXPECT_EQ(first_difference(again[i].pixels, wanted[i]), "");
            EXPECT_EQ(words_of(again[i].palette), words[i]);
        }
    }
};

TEST(TileScreensEncode, TitleScreensConvertBackAsEdited) {
    // A stored screen, and one whose stream the decoder refuses (it shows
    // the zero WorkBuffer): both take a new stream. The stored screen's
    // file cut where its palette starts, and inside it before the edited
    // word: the file grows to hold the palette.
    const Bytes stored = vorkel::sample::make_title_file(cell_art(0), test_palette(1));
    const auto cut = [&](std::int64_t size) { return Bytes(stored.begin(), stored.begin() + size); };
    const Bytes files[] = {
        stored,
        vorkel::sample::make_title_file(vorkel::sample::length_word_only(0), test_palette(2)),
        cut(vorkel::kTitlePaletteOffset),
        cut(vorkel::kTitlePaletteOffset + 6),
    };
    for (const Bytes& file : files) {
        SCOPED_TRACE(file.size());
        Edits e(vorkel::InputKind::Title, file, "TITLE");
        e.fill(0, 30, 20, 100, 150, 0);  // zeros show as zeros on a title screen
        e.fill(0, 250, 200, 70, 40, 77);
        e.words[0][7] = 0x1234;
        const auto edits = e.edits();
        const vorkel::Encoded out = vorkel::encode_title({"TITLE", file, edits, false});
        ASSERT_FALSE(out.problem) << ::testing::PrintToString(out.problem);
        EXPECT_GE(static_cast<std::int64_t>(out.bytes.size()), vorkel::kTitlePaletteOffset + 2 * 8);
        e.expect_given_by(vorkel::InputKind::Title, out.bytes, "TITLE");
    }
}

// Palette words alone changed on TITLE files whose stream reads bytes the
// new words or the grown file change: its length word reaches past 0xB000,
// in a file cut at 0x100 (the rest read from the PackedBuffer) and in a
// whole one (the palette read as coded bytes). The stream is stored anew.
// A stream that ends before the palette is kept byte for byte.
TEST(TileScreensEncode, TitlePaletteEditsKeepWhatTheStreamShows) {
    Bytes overlong(vorkel::kTitlePaletteOffset + 512);
    for (std::size_t i = 0; i < overlong.size(); ++i) overlong[i] = static_cast<std::uint8_t>(i * 37 + 1);
    const std::uint32_t length = 0xB100;
    for (std::size_t i = 0; i < 4; ++i) overlong[i] = static_cast<std::uint8_t>(length >> (8 * i));
    const Bytes stored = vorkel::sample::make_title_file(cell_art(0), test_palette(1));
    struct Case {
        const char* name;
        Bytes file;
        bool stream_kept;
    };
    const Case cases[] = {
        {"cut stream running into the palette", Bytes(overlong.begin(), overlong.begin() + 0x100), false},
        {"whole stream running into the palette", overlong, false},
        {"stream ending before the palette", stored, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Edits e(vorkel::InputKind::Title, c.file, "TITLE");
        e.words[0][3] ^= 0x5A5A;
        const auto edits = e.edits();
        const vorkel::Encoded out = vorkel::encode_title({"TITLE", c.file, edits, false});
        ASSERT_FALSE(out.problem) << ::testing::PrintToString(out.problem);
        e.expect_given_by(vorkel::InputKind::Title, out.bytes, "TITLE");
        const std::size_t stream = std::min<std::size_t>(c.file.size(), 4 + le32(c.file, 0));
        EXPECT_EQ(std::equal(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(stream), out.bytes.begin()),
                  c.stream_kept);
    }
}

TEST(TileScreensEncode, OpeningScreensConvertBackAsEditedOverRejectedStreams) {
    std::vector<Bytes> streams;
    std::vector<Palette> palettes;
    for (int i = 0; i < vorkel::sample::kOpeningScreens; ++i) {
        streams.push_back(i == 3 || i == 8 ? vorkel::sample::length_word_only(i == 3 ? 0 : 0x80000)
                                           : vorkel::sample::encode_screen(cell_art(i)));
        palettes.push_back(test_palette(i));
    }
    const Bytes file = vorkel::sample::make_opening_file(streams, palettes);
    Edits e(vorkel::InputKind::Opening, file, "OPENING");
    ASSERT_EQ(e.wanted.size(), 13u);
    e.fill(1, 10, 10, 40, 40, 9);
    e.fill(3, 100, 100, 60, 60, 17);  // a rejected stream: screen 2's bytes drawn again
    // Screen 6 shows screen 5 in a window: stored as zeros there.
    for (int y = 50; y < 120; ++y) {
        for (int x = 130; x < 300; ++x) {
            const auto p = static_cast<std::size_t>(y * kW + x);
            e.wanted[6][p] = e.wanted[5][p];
        }
    }
    e.fill(12, 0, 232, 320, 8, 200);
    e.words[4][3] = 0x7C1F;
    const auto edits = e.edits();
    const vorkel::Encoded out = vorkel::encode_opening({"OPENING", file, edits, true});
    ASSERT_FALSE(out.problem) << ::testing::PrintToString(out.problem);
    e.expect_given_by(vorkel::InputKind::Opening, out.bytes, "OPENING");
}

// An OPENING file cut inside its palettes: a palette read short keeps the
// words the screen before left past the cut, and the file put back must
// show them too, though it now holds bytes there.
TEST(TileScreensEncode, OpeningCutInsideItsPalettesConvertsBackAsShown) {
    std::vector<Palette> palettes;
    for (int i = 0; i < vorkel::sample::kOpeningScreens; ++i) palettes.push_back(test_palette(i));
    Bytes file = vorkel::sample::make_opening_file(std::vector<Image>(13, cell_art(1)), palettes);
    file.resize(9 * 512 + 100);
    Edits e(vorkel::InputKind::Opening, file, "OPENING");
    ASSERT_EQ(e.wanted.size(), 13u);
    ASSERT_NE(e.words[10], e.words[0]);  // screen 10 shows what palette 9 left
    e.words[2][3] = 0x0123;
    const auto edits = e.edits();
    const vorkel::Encoded out = vorkel::encode_opening({"OPENING", file, edits, true});
    ASSERT_FALSE(out.problem) << ::testing::PrintToString(out.problem);
    e.expect_given_by(vorkel::InputKind::Opening, out.bytes, "OPENING");
}

// An OPENING file cut inside a stream: the decoder reads the stream's
// coded bytes past the cut from what the PackedBuffer held, the stream
// before's, and with every screen alike here those give the screen whole.
// The file put back holds other bytes there (the streams that follow, or
// the edited screen's new stream when the last one is cut), so the cut
// screen must be stored anew, not kept as it was.
TEST(TileScreensEncode, OpeningCutInsideAStreamConvertsBackAsShown) {
    const Bytes whole = vorkel::sample::make_opening_file(std::vector<Image>(13, cell_art(4)),
                                                          std::vector<Palette>(13, test_palette(5)));
    std::vector<std::size_t> starts;
    for (std::size_t at = vorkel::kOpeningFirstStream; starts.size() < 13; at += 4 + (le32(whole, at) + 3) / 4 * 4)
        starts.push_back(at);
    struct Case {
        std::size_t cut, edited;  // the screen cut in the middle of its stream, and the one edited
    };
    for (const Case c : {Case{5, 0}, Case{12, 11}}) {
        SCOPED_TRACE("cut in screen " + std::to_string(c.cut));
        // Cut at a multiple of 4, so the cut stream ends where its filler would.
        const std::size_t cut = (starts[c.cut] + 4 + le32(whole, starts[c.cut]) / 2) / 4 * 4;
        const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        Edits e(vorkel::InputKind::Opening, file, "OPENING");
        ASSERT_EQ(e.wanted.size(), 13u);
        ASSERT_EQ(e.wanted[c.cut], e.wanted[0]);  // the cut stream still draws its screen
        e.fill(c.edited, 60, 40, 90, 70, 9);
        const auto edits = e.edits();
        const vorkel::Encoded out = vorkel::encode_opening({"OPENING", file, edits, true});
        ASSERT_FALSE(out.problem) << ::testing::PrintToString(out.problem);
        e.expect_given_by(vorkel::InputKind::Opening, out.bytes, "OPENING");
    }
}

TEST(TileScreensEncode, RequestsThatDoNotFitTheKindAreRefused) {
    const Bytes title = vorkel::sample::make_title_file(cell_art(0), test_palette(1));
    const Edits t(vorkel::InputKind::Title, title, "TITLE");
    std::vector<vorkel::ScreenEdit> two = t.edits();
    two.push_back(two[0]);
    std::vector<vorkel::ScreenEdit> narrow = t.edits();
    narrow[0].wanted = narrow[0].wanted.first(kScreenPixels - kW);
    const Bytes opening = vorkel::sample::make_opening_file(std::vector<Image>(13, cell_art(2)),
                                                            std::vector<Palette>(13, test_palette(3)));
    const Edits o(vorkel::InputKind::Opening, opening, "OPENING");
    std::vector<vorkel::ScreenEdit> twelve = o.edits();
    twelve.pop_back();

    struct Case {
        const char* name;
        vorkel::EncodeFn encode;
        const Bytes& file;
        const std::vector<vorkel::ScreenEdit>& screens;
        vorkel::EncodeProblem problem;
    };
    const Case cases[] = {
        {"TITLE with two screens", vorkel::encode_title, title, two, vorkel::ScreenCount{2, 1}},
        {"TITLE screen a row short", vorkel::encode_title, title, narrow, vorkel::ScreenNotWhole{0}},
        {"OPENING with twelve screens", vorkel::encode_opening, opening, twelve, vorkel::ScreenCount{12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vorkel::Encoded out = c.encode({"X", c.file, c.screens, true});
        EXPECT_EQ(out.problem, c.problem);
    }
}

}  // namespace

// Raw screens: a file written by the builder from a known picture and
// palette, converted, and the picture compared with that picture pixel by
// pixel and colour by colour, by our own reading of its BMP and by stb_image.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "converters/converters.h"
#include "core/input_file.h"
#include "core/input_kind.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "image/picture.h"
#include "tests/test_support.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-qual"
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"
#pragma GCC diagnostic pop

namespace vorkel {
namespace {

using Bytes = std::vector<std::uint8_t>;
// No pixel of distinct_picture and neither canvas fill used below has this value, so finding it in
// a converted picture means a byte was taken from outside the stored pixels.
constexpr std::uint8_t kSkippedFill = 0xEE;
// The palette's 256 two-byte words, block 0 of 128 x 128 bytes, the 252 skipped bytes, then blocks
// 1 to 5 at 16384 bytes each: 99068 bytes in all.
constexpr std::size_t kRecordBytes = 512 + 16384 + 252 + 81920;

// A picture whose value changes with every column and row and jumps from
// block to block, so a block drawn in the wrong place or one row off shows;
// it never holds the skipped bytes' value, and it has a window of zeros.
sample::Image distinct_picture(int seed) {
    sample::Image img(320, 240);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // The remainder plus 1 lies in 1 to 250, so zero occurs only in the rectangle filled
            // below. With seed 0, x = 127 in row 0 gives 1 + 381 % 250 = 132, while x = 128, just
            // over the block edge, gives 1 + (384 + 50) % 250 = 185.
            int v = 1 + (x * 3 + y * 7 + (x / 128) * 50 + (y / 128) * 90 + seed) % 250;
            if (v == kSkippedFill) v = 0xED;
            img.at(x, y) = static_cast<std::uint8_t>(v);
        }
    }
    // Zero pixels are the ones a conversion leaves undrawn. These cover x 100 to 159 and y 120 to
    // 139, so they lie on both sides of the block edges at 128.
    sample::fill_rect(img, 100, 120, 60, 20, 0);  // straddles blocks 0, 1, 3 and 4
    return img;
}

// Every word different, some with bit 15 set.
sample::Palette distinct_palette() {
    sample::Palette p{};
    // The step 0x0123 is odd, so the words stay different when the cast wraps them (entry 165
    // becomes 0x00F6) and even when bit 15 is ignored. Each index therefore has its own colour
    // too, and a wrong index shows as a wrong colour. Bit 15 is first set at entry 52, 0x8083.
    for (int i = 0; i < 256; ++i) sample::set_colour(p, i, static_cast<std::uint16_t>(i * 0x0123 + 0x4567));
    return p;
}

// The colour a 15-bit word stands for: each 5-bit channel times 8.
struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
// The word is stored high byte first, with red in the low five bits, then green, then blue; bit 15
// is dropped. Entry 0 of distinct_palette, 0x4567, has channels 7, 11 and 17, which give 56, 88
// and 136.
Rgb rgb_of(const sample::Palette& p, std::uint8_t index) {
    const unsigned word = static_cast<unsigned>(p[2u * index] << 8 | p[2u * index + 1]);
    return {static_cast<std::uint8_t>((word & 31) * 8), static_cast<std::uint8_t>((word >> 5 & 31) * 8),
            static_cast<std::uint8_t>((word >> 10 & 31) * 8)};
}

// Converts `file` under `base_name` with fresh buffers whose Canvas holds
// `canvas_fill` first, to show what zero pixels leave.
testing::CapturingSink convert_on_filled_canvas(const Bytes& file, const std::string& base_name,
                                                std::uint8_t canvas_fill) {
    // The converter is called directly here because the fill has to be in the Canvas before it
    // runs. These buffers and the input are gone when the caller looks at the sink, so the tests
    // rely on the captured pictures not pointing into them.
    WorkBuffers b = WorkBuffers::allocated();
    std::fill(b.canvas.pixels.begin(), b.canvas.pixels.end(), canvas_fill);
    InputFile input;
    input.attach_memory(file);
    testing::CapturingSink sink;
    convert_raw_screen(b, input, base_name, sink);
    return sink;
}

// The one picture of a conversion of `file` under `base_name`.
testing::CapturedPicture convert(const Bytes& file, const std::string& base_name) {
    auto run = testing::convert_in_memory(InputKind::RawScreen, file, base_name);
    // Throws because the ASSERT macros work only in functions returning void; GoogleTest reports
    // the exception as a failure of the calling test.
    if (run.pictures.size() != 1) throw std::runtime_error(std::to_string(run.pictures.size()) + " pictures, not 1");
    // An element of a local's vector is not moved implicitly on return, so without std::move the
    // picture would be copied.
    return std::move(run.pictures[0]);
}

// Converts the same file over two canvas fills. Over 0 alone, a zero pixel that was drawn would
// look the same as one that was skipped; over 0x55 the window of zeros has to come out as 0x55.
TEST(RawScreen, ConvertedFileMatchesThePicturePixelByPixelAndColourByColour) {
    const sample::Image picture = distinct_picture(0);
    const sample::Palette palette = distinct_palette();
    const Bytes file = sample::make_raw_screen_file('0', picture, palette, kSkippedFill);
    for (std::uint8_t canvas_fill : {std::uint8_t{0}, std::uint8_t{0x55}}) {
        SCOPED_TRACE(static_cast<int>(canvas_fill));
        const testing::CapturingSink sink = convert_on_filled_canvas(file, "ABD_0", canvas_fill);
        ASSERT_EQ(sink.pictures.size(), 1u);
        const testing::CapturedPicture& picture_out = sink.pictures[0];
        EXPECT_EQ(picture_out.name, "ABD_0.BMP");
        EXPECT_EQ(picture_out.kind, InputKind::RawScreen);
        EXPECT_TRUE(sink.countdown.empty());
        const Bytes bytes = picture_out.bmp();
        // The BMP headers, 256 palette entries of four bytes, and the pixels. A BMP row is padded
        // to a multiple of four bytes, which 320 already is, so no padding is counted.
        ASSERT_EQ(bytes.size(), 54u + 1024u + 320u * 240u);
        const testing::Bmp bmp = testing::parse_bmp(bytes);
        ASSERT_EQ(bmp.width, 320);
        ASSERT_EQ(bmp.height, 240);
        ASSERT_EQ(bmp.bits, 8);
        // The Canvas is not cleared: a zero pixel keeps what was there.
        int mismatches = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                const std::uint8_t want = picture.at(x, y) == 0 ? canvas_fill : picture.at(x, y);
                // Every mismatch is counted, but only the first five are printed, so a shifted
                // picture does not flood the log with up to 76800 messages.
                if (bmp.at(x, y) != want && ++mismatches <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{bmp.at(x, y)} << ", not "
                                  << int{want};
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        for (int i = 0; i < 256; ++i) {
            const Rgb want = rgb_of(palette, static_cast<std::uint8_t>(i));
            // A BMP palette entry is stored blue, green, red, then a zero byte, the reverse of the
            // order in Rgb.
            EXPECT_EQ(bmp.palette[static_cast<std::size_t>(i)],
                      (std::array<std::uint8_t, 4>{want.b, want.g, want.r, 0}))
                << "entry " << i;
        }
        // The 252 bytes between block 0 and block 1 never reach the picture.
        EXPECT_EQ(std::count(bmp.pixels.begin(), bmp.pixels.end(), kSkippedFill), 0);
    }
}

// Compares colours instead of indices, so pixels and palette are checked together by a decoder
// that shares nothing with parse_bmp. Zero pixels are expected in the colour of entry 0, which
// holds because the canvas behind convert starts out zero.
TEST(RawScreen, IndependentDecoderSeesTheExpectedColours) {
    const sample::Image picture = distinct_picture(3);
    const sample::Palette palette = distinct_palette();
    const testing::CapturedPicture converted =
        convert(sample::make_raw_screen_file('7', picture, palette, kSkippedFill), "XYE_7");
    EXPECT_EQ(converted.name, "XYE_7.BMP");
    const Bytes bytes = converted.bmp();
    int w = 0, h = 0, channels = 0;
    // The last argument asks for three bytes per pixel whatever the file holds; `channels`
    // receives the file's own count and is not checked.
    stbi_uc* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    int mismatches = 0;
    // The size checks above do not end the test, so both bounds are needed to stay inside the
    // decoded buffer as well as the 320 x 240 picture. The row stride is the decoder's own width
    // for the same reason.
    for (int y = 0; y < h && y < 240; ++y) {
        for (int x = 0; x < w && x < 320; ++x) {
            const stbi_uc* p =
                rgb + 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x));
            const Rgb got{p[0], p[1], p[2]};
            const Rgb want = rgb_of(palette, picture.at(x, y));
            if (!(got == want) && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{got.r} << "," << int{got.g} << ","
                              << int{got.b} << ", not " << int{want.r} << "," << int{want.g} << "," << int{want.b};
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The decoder allocated this buffer. Only EXPECT checks stand between the null check and here,
    // so a mismatch does not skip the release.
    stbi_image_free(rgb);
}

TEST(RawScreen, FifthCharacterPicksTheScreenOffset) {
    const std::pair<char, std::int64_t> offsets[] = {
        {'0', 0xD44C}, {'1', 0xAFC8}, {'2', 0x9E54}, {'3', 0xA25C}, {'4', 0xD6CC}, {'5', 0xD4D0}, {'6', 0xA584},
        {'7', 0xAED4}, {'8', 0xB008}, {'9', 0xD29C}, {'A', 0xBB10}, {'B', 0xB0AC}, {'C', 0xD5BC},
    };
    for (const auto& [fifth, offset] : offsets) {
        const std::string name = std::string("ABD_") + fifth;
        SCOPED_TRACE(name);
        // No offset in the table is -1, so a call that returned true without setting its result
        // would fail the comparison.
        std::int64_t found = -1;
        ASSERT_TRUE(raw_screen_offset(name, found));
        EXPECT_EQ(found, offset);
        // The third character plays no part.
        std::int64_t found_e = -1;
        ASSERT_TRUE(raw_screen_offset(std::string("ABE_") + fifth, found_e));
        EXPECT_EQ(found_e, offset);
    }
}

TEST(RawScreen, ScreenIsReadAtItsOffsetAndNowhereElse) {
    // ABD_0 at 54348 and ABE_C at 54716, the first and last table entries.
    const std::tuple<const char*, char, std::size_t> cases[] = {
        {"ABD_0", '0', 54348},
        {"ABE_C", 'C', 54716},
        {"QQE_5", '5', 0xD4D0},
    };
    for (const auto& [name, fifth, offset] : cases) {
        SCOPED_TRACE(name);
        // The offset also seeds the picture, giving 28, 8 and 63 for the three cases, so each file
        // holds a different one.
        const sample::Image picture = distinct_picture(static_cast<int>(offset % 97));
        const Bytes file = sample::make_raw_screen_file(fifth, picture, distinct_palette(), kSkippedFill);
        // The record is the last thing in the file: for ABD_0, 54348 + 99068 = 153416 bytes. A
        // read starting too late would therefore also run out of data.
        ASSERT_EQ(file.size(), offset + kRecordBytes);
        // Read from any other offset the picture would come out shifted.
        const testing::CapturedPicture converted = convert(file, name);
        EXPECT_EQ(converted.name, std::string(name) + ".BMP");
        // The whole picture is compared, window of zeros included, since the canvas starts out
        // zero here.
        EXPECT_EQ(converted.pixels, picture.pixels);
    }
}

// A truncated file still makes one full-sized picture; convert would throw if it made none.
TEST(RawScreen, ShortFileLeavesTheUnreadPixelsZero) {
    const sample::Image picture = distinct_picture(1);
    Bytes file = sample::make_raw_screen_file('0', picture, distinct_palette(), kSkippedFill);
    file.resize(54348 + 512 + 100);  // the palette and the first 100 pixels of block 0
    const testing::CapturedPicture bmp = convert(file, "ABD_0");
    ASSERT_EQ(bmp.width, 320);
    ASSERT_EQ(bmp.height, 240);
    for (int x = 0; x < 320; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(bmp.at(x, 0), x < 100 ? picture.at(x, 0) : 0);
    }
    // Row 0 of distinct_picture has no zero, so the 100 pixels that were read are exactly the
    // nonzero ones and 76700 remain.
    EXPECT_EQ(std::count(bmp.pixels.begin(), bmp.pixels.end(), 0), 320 * 240 - 100);

    // Cut before the screen even starts: a black picture, palette all zero.
    const testing::CapturedPicture black = convert(Bytes(1000, 0x42), "ABD_0");
    EXPECT_EQ(black.name, "ABD_0.BMP");
    ASSERT_EQ(black.pixels.size(), 320u * 240u);
    EXPECT_EQ(std::count(black.pixels.begin(), black.pixels.end(), 0), 320 * 240);
    EXPECT_EQ(black.palette, (std::array<std::uint8_t, kPaletteBytes>{}));
}

// The file is a whole, valid screen, so only the name can be the cause: one has no fifth
// character, one has the letter just past the table's last, C, and one is far from it. The convert
// helper cannot be used because it insists on one picture.
TEST(RawScreen, NameWithoutAnOffsetMakesNoPictureAndReadsNothing) {
    const Bytes file = sample::make_raw_screen_file('0', distinct_picture(0), distinct_palette());
    for (const char* name : {"ABD_", "ABD_D", "ABD_z"}) {
        SCOPED_TRACE(name);
        const auto run = testing::convert_in_memory(InputKind::RawScreen, file, name);
        EXPECT_TRUE(run.pictures.empty());
        EXPECT_EQ(run.end_position, 0);
    }
}

// --- Putting an edited screen back -------------------------------------------

PaletteWords words_of(const std::array<std::uint8_t, kPaletteBytes>& palette) {
    // Words are put together high byte first, as in rgb_of, but keep bit 15, so an edit can be
    // compared with the record bit for bit.
    PaletteWords w{};
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<std::uint16_t>(palette[2 * i] << 8 | palette[2 * i + 1]);
    return w;
}

// Changes every pixel and half the palette words, then counts the bytes that differ from the input
// file and converts the result again. The count shows that nothing else was touched, the second
// conversion that each change went to the right place.
TEST(RawScreenEncode, EveryPixelAndWordGoesIntoTheByteItIsReadFrom) {
    Bytes file = sample::make_raw_screen_file('0', distinct_picture(0), distinct_palette(), kSkippedFill);
    file.insert(file.end(), 100, 0x5A);  // bytes past the record
    const testing::CapturedPicture before = convert(file, "ABD_0");
    Bytes wanted = before.pixels;
    // XOR with a nonzero value changes every pixel, so each must alter its byte. The window of
    // zeros becomes 0x5A, and pixels of 0x5A become zero.
    for (auto& v : wanted) v = static_cast<std::uint8_t>(v ^ 0x5A);
    ScreenEdit edit{before.pixels, wanted, words_of(before.palette), words_of(before.palette)};
    // 0x0421 flips the lowest bit of each of the three channels and has bits in both halves of the
    // word, so both bytes of all 128 even entries change.
    for (std::size_t i = 0; i < 256; i += 2) edit.wanted_words[i] ^= 0x0421;

    const Encoded e = encode_raw_screen({"ABD_0", file, {&edit, 1}, false});
    ASSERT_FALSE(e.problem) << ::testing::PrintToString(e.problem);
    // Has to hold before the loop below, which indexes the result by the input's size.
    ASSERT_EQ(e.bytes.size(), file.size());
    // One byte for each pixel, two for each changed word, nothing else.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < file.size(); ++i) differing += e.bytes[i] != file[i];
    // This is 76800 + 256 = 77056. The six blocks hold 98304 bytes, 21504 more than the screen
    // shows, and those must stay as they were, like the skipped bytes and the 100 bytes past the
    // record.
    EXPECT_EQ(differing, kScreenPixels + 2 * 128);
    const testing::CapturedPicture after = convert(e.bytes, "ABD_0");
    EXPECT_EQ(after.pixels, wanted);
    EXPECT_EQ(words_of(after.palette), edit.wanted_words);
}

TEST(RawScreenEncode, RefusesWhatTheRecordCannotHold) {
    const Bytes full = sample::make_raw_screen_file('0', distinct_picture(0), distinct_palette());
    const testing::CapturedPicture before = convert(full, "ABD_0");
    ScreenEdit edit{before.pixels, before.pixels, words_of(before.palette), words_of(before.palette)};
    // Only these two words change; the pixels wanted are the original ones. Both cut files also
    // lack all their pixels, yet the problem expected is the palette's, so unchanged pixels beyond
    // the end are no obstacle.
    edit.wanted_words[10] ^= 1;
    edit.wanted_words[200] ^= 1;
    // One pixel short of a whole screen.
    const Bytes short_bytes(before.pixels.begin(), before.pixels.end() - 1);
    const ScreenEdit short_edit{before.pixels, short_bytes, edit.original_words, edit.wanted_words};
    struct Case {
        const char* name;
        std::string base_name;
        std::size_t file_bytes;
        std::vector<ScreenEdit> screens;
        EncodeProblem problem;
    };
    // Entry n takes bytes 2n and 2n + 1 of the palette. With 20 bytes left, entries 0 to 9 fit,
    // and entry 10 is the first changed word outside. With 401 bytes, entry 10 fits but entry 200,
    // at bytes 400 and 401, has only its high byte, which counts as outside.
    const Case cases[] = {
        {"the palette cut after entry 9", "ABD_0", 0xD44C + 20, {edit}, PaletteBeyondFile{0, 10}},
        {"cut in the middle of entry 200's word", "ABD_0", 0xD44C + 401, {edit}, PaletteBeyondFile{0, 200}},
        {"no screen offset", "ABD_D", full.size(), {edit}, NoScreenOffset{}},
        {"no screen", "ABD_0", full.size(), {}, ScreenCount{0, 1}},
        {"a screen of the wrong size", "ABD_0", full.size(), {short_edit}, ScreenNotWhole{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.file_bytes));
        const Encoded e = encode_raw_screen({c.base_name, file, c.screens, false});
        EXPECT_EQ(e.problem, c.problem);
    }
}

}  // namespace
}  // namespace vorkel

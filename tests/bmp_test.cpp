// The BMP encoder: header, palette words, bottom-up rows with padding; the
// picture names; and the file sink with its two output-file errors.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "cli/bmp_file_sink.h"
#include "cli/console.h"
#include "cli/fatal.h"
#include "core/work_buffers.h"
#include "image/blit.h"
#include "image/bmp.h"
#include "image/picture.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// The Canvas and Palette of `b` as a picture named `base`.
Picture picture_of(const WorkBuffers& b, std::string_view base = "PIC", Numbering numbering = Numbering::None,
                   std::int64_t number = 0) {
    Picture p = canvas_picture(b.canvas, b.palette, base, InputKind::RawScreen);
    p.numbering = numbering;
    p.number = number;
    return p;
}

// A 5 x 3 picture with a distinct value in every pixel: (x, y) holds
// 0x10 * (y + 1) + x, so rows and columns that trade places show.
void draw_five_by_three(WorkBuffers& b) {
    set_canvas_size(b.canvas, 5, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            b.canvas.pixels[static_cast<std::size_t>(y * 5 + x)] = static_cast<std::uint8_t>(0x10 * (y + 1) + x);
    }
}

TEST(Bmp, HeaderOfAnOddWidthPictureCountsTheRowPadding) {
    WorkBuffers s = WorkBuffers::allocated();
    draw_five_by_three(s);
    const Bytes bmp = encode_bmp(picture_of(s));
    // 54 + 1024 header and palette bytes, then 3 rows of 5 pixels + 3 pad bytes.
    const std::uint32_t size = 54 + 1024 + 3 * 8;
    Bytes header = {'B', 'M'};
    for (std::uint32_t v : {size, 0u, 1078u, 40u, 5u, 3u}) {
        const Bytes b = le32(v);
        header.insert(header.end(), b.begin(), b.end());
    }
    header.insert(header.end(), {1, 0, 8, 0});  // planes, bits per pixel
    for (std::uint32_t v : {0u, 0u, 0u, 0u, 256u, 0u}) {
        const Bytes b = le32(v);
        header.insert(header.end(), b.begin(), b.end());
    }
    ASSERT_EQ(header.size(), 54u);
    ASSERT_EQ(bmp.size(), size);
    EXPECT_EQ(Bytes(bmp.begin(), bmp.begin() + 54), header);
    // Rows bottom-up, each followed by three zero bytes.
    const Bytes rows = {0x30, 0x31, 0x32, 0x33, 0x34, 0, 0, 0,  //
                        0x20, 0x21, 0x22, 0x23, 0x24, 0, 0, 0,  //
                        0x10, 0x11, 0x12, 0x13, 0x14, 0, 0, 0};
    EXPECT_EQ(Bytes(bmp.begin() + 1078, bmp.end()), rows);
    // The header alone is the same first 1078 bytes.
    EXPECT_EQ(bmp_header(5, 3, s.palette), Bytes(bmp.begin(), bmp.begin() + 1078));
}

TEST(Bmp, PixelRowsFollowThePaletteWithPaddingOnlyWhereWidthNeedsIt) {
    struct Size {
        std::int32_t width, height;
        std::uint32_t row_bytes;
    };
    for (const Size& sz : {Size{320, 240, 320}, Size{160, 304, 160}, Size{64, 64, 64}, Size{6, 2, 8}, Size{7, 1, 8},
                           Size{8, 1, 8}, Size{1, 1, 4}}) {
        SCOPED_TRACE(std::to_string(sz.width) + "x" + std::to_string(sz.height));
        WorkBuffers s = WorkBuffers::allocated();
        set_canvas_size(s.canvas, sz.width, sz.height);
        const Bytes bmp = encode_bmp(picture_of(s));
        const std::uint32_t size = 1078 + sz.row_bytes * static_cast<std::uint32_t>(sz.height);
        EXPECT_EQ(bmp.size(), size);
        EXPECT_EQ(Bytes(bmp.begin() + 2, bmp.begin() + 6), le32(size));
    }
}

TEST(Bmp, PaletteWordsBecomeBlueGreenRedZero) {
    struct Word {
        std::uint8_t high, low;
        std::array<std::uint8_t, 4> entry;  // B, G, R, 0
    };
    const Word words[] = {
        {0x7F, 0xFF, {248, 248, 248, 0}}, {0x80, 0x00, {0, 0, 0, 0}},  // bit 15 is ignored
        {0xFF, 0xFF, {248, 248, 248, 0}}, {0x00, 0x1F, {0, 0, 248, 0}},    {0x7C, 0x00, {248, 0, 0, 0}},
        {0x03, 0xE0, {0, 248, 0, 0}},     {0x00, 0x01, {0, 0, 8, 0}},      {0x00, 0x20, {0, 8, 0, 0}},
        {0x04, 0x00, {8, 0, 0, 0}},       {0x12, 0x34, {32, 136, 160, 0}},  // 0 00100 10001 10100
    };
    WorkBuffers s = WorkBuffers::allocated();
    set_canvas_size(s.canvas, 4, 1);
    // Entry i takes word i; the last entry gets one too, to show the end is read.
    for (std::size_t i = 0; i < std::size(words); ++i) {
        s.palette[2 * i] = words[i].high;
        s.palette[2 * i + 1] = words[i].low;
    }
    s.palette[510] = 0x7C;
    s.palette[511] = 0x1F;
    const Bytes bmp = encode_bmp(picture_of(s));
    for (std::size_t i = 0; i < std::size(words); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(bmp.begin() + 54 + 4 * i, bmp.begin() + 58 + 4 * i),
                  Bytes(words[i].entry.begin(), words[i].entry.end()));
    }
    EXPECT_EQ(Bytes(bmp.begin() + 54 + 4 * 255, bmp.begin() + 1078), (Bytes{248, 0, 248, 0}));
    EXPECT_EQ(Bytes(bmp.begin() + 54 + 4 * std::size(words), bmp.begin() + 54 + 4 * 255),
              Bytes(4 * (255 - std::size(words)), 0));
}

TEST(Bmp, OutputNamesCarryTheNumberInHexadecimal) {
    const std::tuple<const char*, Numbering, std::int64_t, const char*> cases[] = {
        {"TITLE", Numbering::None, 0, "TITLE"},
        {"ABD_0", Numbering::None, -5, "ABD_0"},  // no number, whatever the field holds
        {"OPENING", Numbering::Screen, 0, "OPENING00"},
        {"OPENING", Numbering::Screen, 12, "OPENING0C"},
        {"X", Numbering::Screen, 0xAB, "XAB"},
        {"X", Numbering::Screen, 0x1FFF, "XFF"},  // two digits: the low byte
        {"GAL", Numbering::Frame, 0, "GAL000"},
        {"GAL", Numbering::Frame, 0x1AB, "GAL1AB"},
        {"GAL", Numbering::Frame, 0xFFF, "GALFFF"},
        // From frame 4096 on the number grows a digit instead of wrapping.
        {"GAL", Numbering::Frame, 0x1000, "GAL1000"},
        {"GAL", Numbering::Frame, 0x1001, "GAL1001"},
        {"TIBI", Numbering::Frame, 0x12345, "TIBI12345"},
    };
    for (const auto& [base, numbering, number, stem] : cases) {
        SCOPED_TRACE(stem);
        Picture p;
        p.base_name = base;
        p.numbering = numbering;
        p.number = number;
        EXPECT_EQ(picture_suffix(numbering, number), std::string(stem).substr(std::string_view(base).size()));
        EXPECT_EQ(picture_stem(p), stem);
        EXPECT_EQ(bmp_output_path("/out/dir/", p), "/out/dir/" + std::string(stem) + ".BMP");
    }
    Picture title;
    title.base_name = "TITLE";
    EXPECT_EQ(bmp_output_path("", title), "TITLE.BMP");
}

TEST(Bmp, WrittenFileHoldsTheEncodedBytesAndOverwritesAnOldOne) {
    testing::TempDir dir;
    WorkBuffers s = WorkBuffers::allocated();
    draw_five_by_three(s);
    s.palette[0] = 0x7C;
    s.palette[511] = 0x1F;
    testing::write_bytes(dir / "PIC0C.BMP", Bytes(5000, 0xAA));
    Console console(nullptr);
    BmpFileSink files(dir.path() + "/", console);
    const Picture picture = picture_of(s, "PIC", Numbering::Screen, 12);
    files.picture(picture);
    EXPECT_EQ(testing::list_dir(dir.path()), std::vector<std::string>{"PIC0C.BMP"});
    const Bytes written = testing::read_file(dir / "PIC0C.BMP");
    EXPECT_EQ(written, encode_bmp(picture));

    // A capturing sink keeps the same name and, encoded, the same bytes,
    // which is what the in-memory tests compare instead of files.
    testing::CapturingSink captured;
    captured.picture(picture);
    ASSERT_EQ(captured.pictures.size(), 1u);
    EXPECT_EQ(captured.pictures[0].name, "PIC0C.BMP");
    EXPECT_EQ(captured.pictures[0].bmp(), written);
}

// The sink keeps the last header and colour table for the next picture:
// pictures of another size, another palette or the same of both, one after
// another, each get exactly their own bytes.
TEST(Bmp, ConsecutivePicturesEachGetTheirOwnHeaderAndRows) {
    testing::TempDir dir;
    WorkBuffers s = WorkBuffers::allocated();
    Console console(nullptr);
    BmpFileSink files(dir.path() + "/", console);
    struct Step {
        std::int32_t width, height;
        std::uint8_t colour;
    };
    const Step steps[] = {{5, 3, 0x11}, {5, 3, 0x11}, {5, 3, 0x22}, {8, 2, 0x22}, {3, 7, 0x33}, {5, 3, 0x11}};
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(number);
        set_canvas_size(s.canvas, step.width, step.height);
        for (std::size_t k = 0; k < 64; ++k) s.canvas.pixels[k] = static_cast<std::uint8_t>(k * 7 + number);
        s.palette[2] = step.colour;
        const Picture picture = picture_of(s, "SEQ", Numbering::Screen, number++);
        files.picture(picture);
        EXPECT_EQ(testing::read_file(dir / bmp_output_path("", picture)), encode_bmp(picture));
    }
}

// Tests run as root in CI, where file modes stop nothing; a directory path
// that passes through a regular file cannot be created in by anyone.
TEST(Bmp, UncreatableFileEndsTheRunWithItsName) {
    testing::TempDir dir;
    testing::write_bytes(dir / "file", {1});
    for (const std::string& directory : {dir / "file/", dir / "missing/"}) {
        SCOPED_TRACE(directory);
        WorkBuffers s = WorkBuffers::allocated();
        set_canvas_size(s.canvas, 8, 2);
        Console console(nullptr);
        BmpFileSink files(directory, console);
        try {
            files.picture(picture_of(s, "ABD_0"));
            ADD_FAILURE() << "no error";
        } catch (const Fatal& fatal) {
            EXPECT_EQ(fatal.message(), "file create errror.[" + directory + "ABD_0.BMP]\n");
        }
    }
}

TEST(Bmp, RowThatCannotBeWrittenEndsTheRun) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    testing::TempDir dir;
    std::filesystem::create_symlink("/dev/full", dir / "FULL.BMP");
    WorkBuffers s = WorkBuffers::allocated();
    set_canvas_size(s.canvas, 320, 240);
    Console console(nullptr);
    BmpFileSink files(dir.path() + "/", console);
    try {
        files.picture(picture_of(s, "FULL"));
        ADD_FAILURE() << "no error";
    } catch (const Fatal& fatal) {
        EXPECT_EQ(fatal.message(), "file write error!\n");
    }
}

}  // namespace
}  // namespace vorkel

// The PNG writer: which palette entries a file holds, and that every file
// reads back (through libpng) with the picture's indices and the colour of
// every index it uses, at every compression level.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image/colour.h"
#include "image/picture.h"
#include "image/picture_file.h"
#include "image/png.h"

namespace vorkel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A palette whose every entry is a different colour.
std::array<std::uint8_t, kPaletteBytes> distinct_palette() {
    // Entry i is 127 * i + 0x1234, kept to 15 bits. The last step adds 255 * 127 = 32385, less
    // than 32768, so the words wrap at most once and no two are equal. High byte first: entry 0 is
    // stored as 0x12, 0x34.
    std::array<std::uint8_t, kPaletteBytes> p{};
    for (std::size_t i = 0; i < 256; ++i) {
        const auto word = static_cast<std::uint16_t>(i * 0x7F + 0x1234) & 0x7FFF;
        p[2 * i] = static_cast<std::uint8_t>(word >> 8);
        p[2 * i + 1] = static_cast<std::uint8_t>(word);
    }
    return p;
}

// Walks the file by the lengths in its chunks, starting after the 8-byte PNG signature. The loop
// condition keeps the length and type readable, and a file cut short just ends the list.
std::vector<std::string> chunk_types(const Bytes& png) {
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length =
            std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        // A chunk is 4 bytes of length, 4 of type, its data and a 4-byte CRC, and the length
        // counts the data alone. IHDR with its 13 bytes at 8 therefore puts the next chunk at 33.
        at += 12 + length;
    }
    return types;
}

// Each case is checked three ways: by the counting function, by the file read back, and by an
// owned copy of the picture. The count is the larger of highest index + 1 and, for a frame, the
// copied entries, rounded up to a multiple of 16 and held to 256.
TEST(PngWriter, PaletteHoldsTheSubPalettesUpToTheHighestIndexAndTheCopiedEntries) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> pixels;  // 4 x 2, then anything past them
        bool frame;
        // Counted in bytes, two to a palette entry; offset -1 stands for no copy. The offset adds
        // nothing to the count: 256 bytes from offset 64 still give 128 entries. 400 bytes are 200
        // entries, rounded up to 208, and with 64 bytes (32 entries) it is pixel 130 that decides:
        // 131 entries become 144.
        std::int64_t bank_offset, bank_bytes;
        int entries;
    };
    const Case cases[] = {
        {"all index 0", {0, 0, 0, 0, 0, 0, 0, 0}, false, -1, 0, 16},
        {"15: the first sub-palette", {1, 15, 0, 0, 0, 0, 0, 3}, false, -1, 0, 16},
        {"16: two sub-palettes", {1, 15, 0, 16, 0, 0, 0, 3}, false, -1, 0, 32},
        {"255: all 256", {0, 0, 255, 0, 0, 0, 0, 0}, false, -1, 0, 256},
        {"pixels past the picture do not count", {0, 0, 0, 0, 0, 0, 0, 0, 255, 200}, false, -1, 0, 16},
        {"a frame keeps the 128 entries copied for it", {0, 3, 0, 0, 0, 0, 0, 0}, true, 64, 256, 128},
        {"a copy ending mid sub-palette keeps all of it", {0, 3, 0, 0, 0, 0, 0, 0}, true, 0, 2 * 200, 208},
        {"pixels above the copied entries", {0, 3, 0, 0, 0, 0, 0, 130}, true, 0, 64, 144},
        {"a copy longer than the palette", {0, 3, 0, 0, 0, 0, 0, 0}, true, 0, 4096, 256},
        {"a frame with nothing copied", {0, 3, 0, 0, 0, 0, 0, 0}, true, -1, 0, 16},
        {"a screen's bank fields do not count", {0, 3, 0, 0, 0, 0, 0, 0}, false, 0, 512, 16},
    };
    const auto palette = distinct_palette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture p;
        p.width = 4;
        p.height = 2;
        p.pixels = c.pixels;
        p.palette = palette;
        p.numbering = c.frame ? Numbering::Frame : Numbering::None;
        p.bank_offset = c.bank_offset;
        p.bank_bytes = c.bank_bytes;
        EXPECT_EQ(png_palette_entries(p), c.entries);
        PictureFile f;
        std::string error;
        // Fatal, because the count read from f below means nothing if the reading failed.
        ASSERT_TRUE(read_picture_file(encode_png(p, c.frame), PictureFileFormat::Png, f, error)) << error;
        EXPECT_EQ(f.palette_entries, c.entries);
        // What the consumers get from a frame's owned copy is the same.
        OwnedPicture owned = OwnedPicture::copy_of(p);
        EXPECT_EQ(png_palette_entries(owned.view()), c.entries);
    }
}

// The IDAT chunk's bytes (the writer makes one).
Bytes idat_of(const Bytes& png) {
    // Same walk as chunk_types, but the 12 also covers the CRC. It returns at the first IDAT,
    // giving the data between the 8 bytes of header and the CRC, or nothing when there is no such
    // chunk.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length =
            std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::string_view(reinterpret_cast<const char*>(png.data() + at + 4), 4) == "IDAT")
            return Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    return {};
}

// The image data inflated by zlib itself, which checks the stream's header
// and its Adler-32 (the writer makes both); empty when zlib refuses it.
Bytes inflated(const Bytes& stream, std::size_t size) {
    // The spare byte exposes a stream that holds too much: one byte over gives a result of size +
    // 1, and anything longer makes zlib report a full buffer, so the result is empty. Either way
    // the comparison with the expected rows fails.
    Bytes out(size + 1);
    // Goes in as the room in the buffer and comes out as the number of bytes written.
    uLongf got = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &got, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return {};
    out.resize(got);
    return out;
}

TEST(PngWriter, FilesReadBackWithTheIndicesAndColoursAtEveryLevel) {
    // A screen-sized picture of runs and noise, and tiny ones, as frames
    // (index 0 transparent) and as screens.
    std::mt19937 random(5);
    // A picture of index 255 throughout has the largest sums for the
    // stream's check value to keep from overflowing.
    struct Shape {
        std::int32_t w, h;
        bool all_255 = false;
    };
    const auto palette = distinct_palette();
    // 320 x 240 is a screen, past the size from which the writer's own
    // choice (level -1) is libdeflate's compressor; the others take zlib's.
    for (const Shape shape :
         {Shape{320, 240}, Shape{320, 200}, Shape{1, 1}, Shape{3, 7}, Shape{641, 2}, Shape{400, 200, true}}) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(shape.w) * static_cast<std::size_t>(shape.h));
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            pixels[k] = shape.all_255 ? 255
                        : k % 97 < 60 ? static_cast<std::uint8_t>(k / 333 % 200)
                                      : static_cast<std::uint8_t>(random());
        }
        for (const bool frame : {false, true}) {
            Picture p;
            p.width = shape.w;
            p.height = shape.h;
            p.pixels = pixels;
            p.palette = palette;
            p.numbering = frame ? Numbering::Frame : Numbering::None;
            Bytes first;
            for (int level = -1; level <= 9; ++level) {
                SCOPED_TRACE(std::to_string(shape.w) + " x " + std::to_string(shape.h) + (frame ? " frame" : "") +
                             ", level " + std::to_string(level));
                const Bytes png = encode_png(p, frame, level);
                if (level == -1) {
                    // Again, with the compressor the first call left behind.
                    EXPECT_EQ(encode_png(p, frame), png) << "not the writer's own choice, or not the same bytes";
                }
                PictureFile f;
                std::string error;
                ASSERT_TRUE(read_picture_file(png, PictureFileFormat::Png, f, error)) << error;
                EXPECT_EQ(f.width, shape.w);
                EXPECT_EQ(f.height, shape.h);
                EXPECT_EQ(f.pixels, pixels);
                for (const std::uint8_t v : pixels) {
                    const Rgb want = palette_rgb(palette, v);
                    const Rgb got = f.palette[v];
                    ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << "entry " << int{v};
                }
                Bytes rows;
                for (std::size_t k = 0; k < pixels.size(); k += static_cast<std::size_t>(shape.w)) {
                    rows.push_back(0);
                    rows.insert(rows.end(), pixels.begin() + static_cast<std::ptrdiff_t>(k),
                                pixels.begin() + static_cast<std::ptrdiff_t>(k) + shape.w);
                }
                EXPECT_EQ(inflated(idat_of(png), rows.size()), rows);
                const std::vector<std::string> chunks =
                    frame ? std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}
                          : std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"};
                EXPECT_EQ(chunk_types(png), chunks);
            }
        }
    }
}

TEST(PngWriter, RefusesWhatItCannotWrite) {
    const auto palette = distinct_palette();
    const std::vector<std::uint8_t> pixels(6, 1);
    Picture p;
    p.width = 3;
    p.height = 2;
    p.pixels = pixels;
    p.palette = palette;
    EXPECT_THROW(encode_png(p, false, -2), std::invalid_argument);
    EXPECT_THROW(encode_png(p, false, 10), std::invalid_argument);
    p.height = 3;  // more rows than pixels
    EXPECT_THROW(encode_png(p, false), std::invalid_argument);
}

}  // namespace
}  // namespace vorkel

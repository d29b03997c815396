// Reading picture files (PNG and uncompressed BMP) that come from outside,
// edited in a paint program: every size, offset and chunk is checked, and a
// file that is not what is asked for is refused with the reason, never read
// past its end. 8-bit indexed files are read as their indices and palette;
// every other form (fewer bits, grey, true colour, with or without
// transparency) as 8-bit RGBA, for the caller to match to a palette.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/file_io.h"
#include "core/input_file.h"
#include "image/colour.h"

namespace vorkel {

enum class PictureFileFormat { Png, Bmp };

// Pictures larger than this in either direction, or of more pixels than
// kMaxPictureFilePixels, are refused. The converters' pictures are at most
// 320 x 240 or 160 x 304; the largest pictures edited are sprite sheets,
// which are made only up to 64 Mi pixels (a grid near square, so no side
// comes near the side limit). The limits keep a file that claims a huge
// size from costing more than 64 MiB of pixels.
inline constexpr std::int32_t kMaxPictureFileSide = 16384;
inline constexpr std::int64_t kMaxPictureFilePixels = std::int64_t{64} << 20;

// What a row of a picture file holds, byte by byte: a byte per pixel, an
// index into the palette (8-bit indexed files), or four, red, green, blue
// and alpha (every other form, made so as it is read).
enum class PixelLayout { Indexed8, Rgba8 };

// How a file keeps its pixels, as it was saved: what messages tell a user.
enum class PictureForm {
    Indexed8,         // a palette, 8 bits a pixel
    IndexedFewer,     // a palette, 1, 2 or 4 bits a pixel (`bits`)
    Grey,             // shades of grey
    GreyAlpha,        // shades of grey with transparency
    TrueColour,       // red, green and blue
    TrueColourAlpha,  // red, green, blue and transparency
};

constexpr int bytes_per_pixel(PixelLayout layout) { return layout == PixelLayout::Indexed8 ? 1 : 4; }

struct PictureFile {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelLayout layout = PixelLayout::Indexed8;
    PictureForm form = PictureForm::Indexed8;
    int bits = 8;                      // bits a pixel of an indexed form
    std::vector<std::uint8_t> pixels;  // width x height pixels as `layout` says, top row first
    std::array<Rgb, 256> palette{};    // 8-bit channels as stored; entries past palette_entries are 0
    std::array<std::uint8_t, 256> palette_alpha = filled_alpha();  // a PNG's tRNS, else 255
    int palette_entries = 0;  // how many entries the file holds (1 to 256; 0 for a form without palette)

    static constexpr std::array<std::uint8_t, 256> filled_alpha() {
        std::array<std::uint8_t, 256> a{};
        a.fill(255);
        return a;
    }
};

// What a picture file says of itself before its first row.
struct PictureFileHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelLayout layout = PixelLayout::Indexed8;
    PictureForm form = PictureForm::Indexed8;
    int bits = 8;
    std::array<Rgb, 256> palette{};  // as in PictureFile
    std::array<std::uint8_t, 256> palette_alpha = PictureFile::filled_alpha();
    int palette_entries = 0;
};

// The most a picture file read for one use may be: `pixels` by its
// header's width x height, `file_bytes` by its size. A file over either is
// refused before any of its image data is inflated, the reason naming
// `use` ("an edited frame or screen").
struct PictureFileBounds {
    std::int64_t pixels = kMaxPictureFilePixels;
    std::int64_t file_bytes = std::int64_t{256} << 20;
    std::string_view use = "a picture";
};

// Each row as it is read: its number (top row 0, whatever order the file
// keeps them in) and its bytes as the header's layout says.
using PictureRowSink = std::function<void(std::int32_t y, std::span<const std::uint8_t> row)>;

// Reads the picture file whose `size` bytes `input` holds from its
// position, row by row: `header` is set before the first row, and every
// row goes to `row` in order, top row first. Only one row of the file is
// held at a time (an interlaced PNG's passes, which cover the picture
// several times, excepted: that picture is gathered first). The checks and
// reasons are read_picture_file's, and the bounds' besides; a pixel's
// palette entry is left to the caller. False with `error` set; rows
// already handed on are then of no use. (An 8-bit indexed PNG's rows are
// read without libpng first; should that read find what it does not take,
// the file is read again from its start, and its rows come again from the
// top.)
bool read_picture_rows(InputFile& input, std::int64_t size, PictureFileFormat format, const PictureFileBounds& bounds,
                       PictureFileHeader& header, const PictureRowSink& row, std::string& error);

// Reads `bytes` as a PNG of 8 bits a channel or fewer (indexed, grey, grey
// with alpha, RGB, RGBA; interlaced or not; tRNS kept, other ancillary
// chunks ignored) or as a BMP of 4, 8, 24 or 32 bits per pixel without
// compression (BI_RGB, or BI_BITFIELDS at 32 bits; rows bottom-up or
// top-down). False with `error` set for anything else, a damaged file, image data beyond the last
// row (a PNG's IDAT stream longer than its rows, a BMP whose pixel data size
// takes in rows its height leaves out), an 8-bit indexed pixel whose index the
// palette does not hold, a side above kMaxPictureFileSide or more pixels than
// kMaxPictureFilePixels.
bool read_picture_file(ConstByteSpan bytes, PictureFileFormat format, PictureFile& out, std::string& error);

// The same for the `size` bytes of a picture file `input` holds from its
// position, read row by row within `bounds`: false with `error` set (a
// read error too).
bool read_picture_file_from(InputFile& input, std::int64_t size, PictureFileFormat format,
                            const PictureFileBounds& bounds, PictureFile& out, std::string& error);

// The same for the picture file at `path`, read from the file row by row
// within `bounds`: Read with the picture in `out`, Missing when there is
// no file, Failed with `error` set.
WholeFile read_picture_file_at(const std::string& path, PictureFileFormat format, const PictureFileBounds& bounds,
                               PictureFile& out, std::string& error);

}  // namespace vorkel

/*
 * Turns the bytes of an 8-bit indexed PNG or an uncompressed 8-bit BMP into a PictureFile: indices
 * with the top row first, and an RGB palette. read_picture_file picks the reader, then checks the
 * indices against the palette and empties the result on failure. The PNG path reads the header
 * with libpng, checks format and size, counts the image data with zlib, and only then allocates
 * and decodes the pixels. The BMP path reads its fields at fixed offsets and checks them all
 * before it copies. Failures come back as false with a text in `error`.
 */
#include "image/picture_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace vorkel {
namespace {

// --- PNG --------------------------------------------------------------------

// What libpng's callbacks share: the bytes being read and the first error.
// Trivially destructible, so a longjmp past it skips nothing.
struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char error[160];
};

// libpng requires its error callback not to return, so this one jumps to the setjmp of the step
// that is running. Only the first message is kept, cut to fit the array; read_png turns it into
// its error text after the jump.
void png_fail(png_structp png, png_const_charp message) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    if (src != nullptr && src->error[0] == 0) std::snprintf(src->error, sizeof src->error, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped, and libpng carries on reading after them.
void png_warn(png_structp, png_const_charp) {}

// Hands libpng the next `length` bytes. pos never passes size, so the subtraction cannot wrap, and
// png_error does not return, so a short file never reaches the memcpy.
void png_take(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > src->size - src->pos) png_error(png, "the file ends early");
    std::memcpy(out, src->data + src->pos, length);
    src->pos += length;
}

struct PngHeader {
    png_uint_32 width;
    png_uint_32 height;
    int bit_depth;
    int colour_type;
    int interlace;
    int palette_entries;
    png_color palette[256];
};

// The two steps below run libpng between a setjmp and its calls; they keep
// only trivially destructible locals, so libpng's error jump skips no
// destructor. Each returns false when libpng gave up.
bool png_read_header(png_structp png, png_infop info, PngHeader& h) {
    // Each step sets its own jump target, because one set in a function that has returned may no
    // longer be jumped to.
    if (setjmp(png_jmpbuf(png))) return false;
    // The PngSource given to libpng as its error pointer serves as the read pointer too, so both
    // callbacks share one object.
    png_set_read_fn(png, png_get_error_ptr(png), png_take);
    png_set_user_limits(png, kMaxPictureFileSide, kMaxPictureFileSide);
    // Limits the memory libpng may take for a single chunk to 16 MiB.
    png_set_chunk_malloc_max(png, 16u << 20);
    png_read_info(png, info);
    int compression = 0, filter = 0;
    png_get_IHDR(png, info, &h.width, &h.height, &h.bit_depth, &h.colour_type, &h.interlace, &compression, &filter);
    h.palette_entries = 0;
    png_colorp plte = nullptr;
    int n = 0;
    // The palette libpng returns belongs to `info`. It is copied because read_png uses it after
    // destroying that structure. A count left at 0 tells read_png that there is no palette.
    if (png_get_PLTE(png, info, &plte, &n) != 0 && plte != nullptr && n > 0 && n <= 256) {
        h.palette_entries = n;
        std::memcpy(h.palette, plte, sizeof(png_color) * static_cast<std::size_t>(n));
    }
    return true;
}

// The bytes of image data an 8-bit indexed PNG of this size holds: a
// filter byte and the pixels of each row, pass by pass when interlaced
// (Adam7's passes that get no pixel have no rows).
std::uint64_t png_image_data_bytes(std::uint32_t width, std::uint32_t height, bool interlaced) {
    // Widened before multiplying, so the product is not cut to 32 bits. A 3 x 2 picture needs 2 *
    // (3 + 1) = 8 bytes.
    if (!interlaced) return std::uint64_t{height} * (std::uint64_t{width} + 1);
    static constexpr std::uint32_t kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr std::uint32_t kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < 7; ++p) {
        // The columns this pass takes, rounded up: at width 5 the second pass starts at column 4
        // and gets (5 - 4 + 7) / 8 = 1, while at width 4 it gets none. Rows are counted alike. An
        // interlaced 5 x 5 picture comes to 25 pixels and 11 filter bytes, 36 in all.
        const std::uint64_t w = width > kX0[p] ? (width - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
        const std::uint64_t h = height > kY0[p] ? (height - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
        if (w > 0 && h > 0) total += h * (w + 1);
    }
    return total;
}

// Whether the IDAT chunks hold more than `needed` bytes of image data, or
// more compressed bytes after the end of their zlib stream. libpng would
// inflate all of it after the last row and only warn, so a few kilobytes
// could keep a run busy for minutes; here the stream is inflated at most
// one byte past `needed`. A damaged chunk or stream gives false: libpng
// finds it again and says what is wrong.
bool png_has_surplus_data(ConstByteSpan bytes, std::uint64_t needed) {
    // One inflate state serves the whole loop, since a single zlib stream may be split over many
    // IDAT chunks at any byte.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    // Scratch space overwritten by each inflate call; only the number of bytes produced matters.
    std::vector<std::uint8_t> sink(std::size_t{1} << 16);
    std::uint64_t produced = 0;
    bool ended = false;
    bool surplus = false;
    bool damaged = false;
    std::size_t at = 8;  // past the signature
    // Twelve bytes are the least a chunk takes: length, type and checksum. `at` never passes the
    // end, because read_png has checked the 8 signature bytes and the length test below covers
    // every later step, so the subtraction cannot wrap.
    while (!surplus && !damaged && bytes.size() - at >= 12) {
        const std::size_t length = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                                   (std::size_t{bytes[at + 2]} << 8) | std::size_t{bytes[at + 3]};
        if (length > bytes.size() - at - 12) break;
        const std::uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "IDAT", 4) == 0 && length > 0) {
            // The stream ended in an earlier chunk, so any further non-empty IDAT is surplus.
            if (ended) {
                surplus = true;
                break;
            }
            // zlib's input pointer is not const in its usual declaration, but inflate only reads
            // through it.
            z.next_in = const_cast<Bytef*>(bytes.data() + at + 8);
            z.avail_in = static_cast<uInt>(length);
            while (z.avail_in > 0) {
                z.next_out = sink.data();
                // Room is left for one byte more than is still needed. With 8 needed and 8
                // produced, avail_out is 1: a ninth byte proves a surplus, while a stream that
                // ends there is seen to end. It is never 0, because the loop stops once produced
                // exceeds needed.
                z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(sink.size(), needed + 1 - produced));
                const int r = inflate(&z, Z_NO_FLUSH);
                produced += static_cast<std::uint64_t>(z.next_out - sink.data());
                // Tested before the end of the stream, so that a stream finishing with the extra
                // byte still counts as surplus.
                if (produced > needed) {
                    surplus = true;
                    break;
                }
                if (r == Z_STREAM_END) {
                    ended = true;
                    surplus = z.avail_in > 0;
                    break;
                }
                if (r != Z_OK) {
                    damaged = true;
                    break;
                }
            }
        }
        // The checksum is stepped over unchecked; libpng deals with it when it reads the file.
        at += 12 + length;
    }
    inflateEnd(&z);
    return surplus;
}

bool png_read_pixels(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    // This has to come before png_read_update_info. With it set, png_read_image runs all the
    // passes of an interlaced file and fills whole rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows);
    // Reads on to the end of the file's chunks, so an error libpng raises after the last row also
    // fails the picture.
    png_read_end(png, nullptr);
    return true;
}

bool read_png(ConstByteSpan bytes, PictureFile& out, std::string& error) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    // libpng keeps a pointer to this object, so it must live until png_destroy_read_struct.
    PngSource src{bytes.data(), bytes.size(), 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_fail, png_warn);
    if (png == nullptr) {
        error = "libpng failed";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "libpng failed";
        return false;
    }
    auto header = std::make_unique<PngHeader>();
    bool ok = png_read_header(png, info, *header);
    if (ok) {
        const PngHeader& h = *header;
        if (h.colour_type != PNG_COLOR_TYPE_PALETTE || h.bit_depth != 8) {
            error = "not an 8-bit indexed PNG (colour type " + std::to_string(h.colour_type) + ", bit depth " +
                    std::to_string(h.bit_depth) + "; colour type 3, bit depth 8 is needed)";
            ok = false;
        } else if (h.palette_entries == 0) {
            error = "the PNG has no palette";
            // The side limits come first and a zero height is ruled out before the division.
            // Dividing the pixel limit by the height, rather than multiplying the sides, avoids an
            // overflowing product.
            ok = false;
        } else if (h.width == 0 || h.height == 0 || h.width > kMaxPictureFileSide || h.height > kMaxPictureFileSide ||
                   h.width > kMaxPictureFilePixels / h.height) {
            error = "the PNG's size " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is not usable";
            ok = false;
        } else if (png_has_surplus_data(bytes,
                                        png_image_data_bytes(h.width, h.height, h.interlace != PNG_INTERLACE_NONE))) {
            error = "the PNG holds more image data than its " + std::to_string(h.height) + " rows need";
            ok = false;
        }
    } else {
        error = src.error[0] != 0 ? src.error : "damaged PNG";
    }
    if (ok) {
        out.width = static_cast<std::int32_t>(header->width);
        out.height = static_cast<std::int32_t>(header->height);
        const auto w = static_cast<std::size_t>(out.width);
        out.pixels.assign(w * static_cast<std::size_t>(out.height), 0);
        std::vector<png_bytep> rows(static_cast<std::size_t>(out.height));
        // libpng writes straight into out.pixels through these pointers, so the vector must not be
        // resized until the read is over. Each row gets w bytes, one per pixel at bit depth 8.
        for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = out.pixels.data() + r * w;
        ok = png_read_pixels(png, info, rows.data());
        if (!ok) error = src.error[0] != 0 ? src.error : "damaged PNG";
    }
    // Reached after success and failure alike. The header is a separate copy and stays usable
    // below.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return false;
    out.palette_entries = header->palette_entries;
    out.palette = {};
    // Entries past the file's own count stay at their default, and read_picture_file refuses
    // pixels that use them.
    for (int i = 0; i < out.palette_entries; ++i) {
        out.palette[static_cast<std::size_t>(i)] = {header->palette[i].red, header->palette[i].green,
                                                    header->palette[i].blue};
    }
    return true;
}

// --- BMP --------------------------------------------------------------------

std::uint16_t le16(ConstByteSpan b, std::int64_t at) {
    return static_cast<std::uint16_t>(byte_at(b, at) | (byte_at(b, at + 1) << 8));
}

// The fixed fields read below all lie in the first 54 bytes, whose presence the first test
// ensures. `out` is not touched until every check has passed.
bool read_bmp(ConstByteSpan bytes, PictureFile& out, std::string& error) {
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
        error = "not a BMP file";
        return false;
    }
    const std::uint32_t pixel_offset = read_le32_at(bytes, 10);
    const std::uint32_t header_size = read_le32_at(bytes, 14);
    if (header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 && header_size != 124) {
        error = "unsupported BMP header (" + std::to_string(header_size) + " bytes)";
        return false;
    }
    const auto width = static_cast<std::int32_t>(read_le32_at(bytes, 18));
    const auto raw_height = static_cast<std::int32_t>(read_le32_at(bytes, 22));
    const std::uint16_t planes = le16(bytes, 26);
    const std::uint16_t bits = le16(bytes, 28);
    const std::uint32_t compression = read_le32_at(bytes, 30);
    const std::uint32_t colours = read_le32_at(bytes, 46);
    if (bits != 8 || planes != 1) {
        error = "not an 8-bit BMP (" + std::to_string(bits) + " bits per pixel; 8 are needed)";
        return false;
    }
    if (compression != 0) {
        error = "a compressed BMP (compression " + std::to_string(compression) + "); an uncompressed one is needed";
        return false;
    }
    const bool top_down = raw_height < 0;
    // -2^31 has no positive counterpart: refused with the other sizes.
    const std::int64_t height = top_down ? -static_cast<std::int64_t>(raw_height) : raw_height;
    if (width <= 0 || height <= 0 || width > kMaxPictureFileSide || height > kMaxPictureFileSide ||
        width > kMaxPictureFilePixels / height) {
        error = "the BMP's size " + std::to_string(width) + " x " + std::to_string(height) + " is not usable";
        return false;
    }
    if (colours > 256) {
        error = "the BMP says it has " + std::to_string(colours) + " colours";
        return false;
    }
    // A count of 0 stands for the full 256 entries.
    const int entries = colours == 0 ? 256 : static_cast<int>(colours);
    // The colour table follows the 14-byte file header and the info header, so it starts at byte
    // 54 when the latter has 40 bytes. Each entry takes 4 bytes.
    const std::int64_t table = 14 + static_cast<std::int64_t>(header_size);
    if (!range_inside(table, 4 * static_cast<std::int64_t>(entries), bytes.size()) ||
        static_cast<std::int64_t>(pixel_offset) < table) {
        error = "the BMP's colour table is cut short";
        return false;
    }
    // Rows fill whole 4-byte words: width 5 gives a stride of 8. The range test below asks for the
    // padding of the last row too.
    const std::int64_t stride = (static_cast<std::int64_t>(width) + 3) / 4 * 4;
    if (!range_inside(pixel_offset, stride * height, bytes.size())) {
        error = "the BMP's pixel rows are cut short";
        return false;
    }
    // Bytes after the pixel array are no sign of damage (some writers pad
    // the file, a V5 header's colour profile may lie there), and a pixel
    // data size (biSizeImage) a few bytes off is common too. A size that
    // takes in a whole row more than the height gives says the file holds
    // rows its height leaves out: refused, rather than dropping them.
    const std::uint32_t image_size = read_le32_at(bytes, 34);
    // For 5 x 2 pixels the stride is 8, so sizes up to 23 pass, 0 among them, and 24 or more is
    // refused.
    if (image_size >= stride * (height + 1)) {
        error = "the BMP's pixel data (" + std::to_string(image_size) + " bytes) is more than its " +
                std::to_string(height) + " rows of " + std::to_string(stride) + " bytes";
        return false;
    }
    out.width = width;
    out.height = static_cast<std::int32_t>(height);
    out.palette = {};
    out.palette_entries = entries;
    for (int i = 0; i < entries; ++i) {
        const std::int64_t at = table + 4 * i;
        // The file stores blue, green, red and a fourth byte that is ignored, so the order is
        // turned round here.
        out.palette[static_cast<std::size_t>(i)] = {byte_at(bytes, at + 2), byte_at(bytes, at + 1), byte_at(bytes, at)};
    }
    const auto w = static_cast<std::size_t>(width);
    out.pixels.assign(w * static_cast<std::size_t>(height), 0);
    for (std::int64_t r = 0; r < height; ++r) {
        // Output rows run from the top. In a bottom-up file of height 3, output row 0 comes from
        // file row 2.
        const std::int64_t file_row = top_down ? r : height - 1 - r;
        const std::int64_t from = static_cast<std::int64_t>(pixel_offset) + file_row * stride;
        // Copies only the w pixels, leaving the row's padding behind.
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(r) * w, bytes.data() + from, w);
    }
    return true;
}

}  // namespace

bool read_picture_file(ConstByteSpan bytes, PictureFileFormat format, PictureFile& out, std::string& error) {
    // Starting from an empty result means nothing from an earlier call can remain. `error` is
    // written only on failure, so after a success it still holds whatever the caller had in it.
    out = PictureFile{};
    bool ok = false;
    try {
        ok = format == PictureFileFormat::Png ? read_png(bytes, out, error) : read_bmp(bytes, out, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        ok = false;
    }
    if (ok) {
        for (std::size_t k = 0; k < out.pixels.size(); ++k) {
            // With 16 entries, index 15 is the last one accepted; a full palette of 256 accepts
            // every byte. The first bad pixel is named by column and row: k = 13 at width 5 is (3,
            // 2).
            if (out.pixels[k] >= out.palette_entries) {
                const auto w = static_cast<std::size_t>(out.width);
                error = "pixel (" + std::to_string(k % w) + ", " + std::to_string(k / w) + ") uses entry " +
                        std::to_string(out.pixels[k]) + ", but the palette has " + std::to_string(out.palette_entries) +
                        " entries";
                ok = false;
                break;
            }
        }
    }
    // The readers may have filled part of the result before failing, so it is emptied and a caller
    // never sees half a picture.
    if (!ok) out = PictureFile{};
    return ok;
}

}  // namespace vorkel

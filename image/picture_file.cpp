#include "image/picture_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace vorkel {
namespace {

// --- PNG --------------------------------------------------------------------

// Watches a PNG's bytes as they are read, in order from the first: the
// chunks, and the image data the IDAT chunks inflate to. Image data past
// `needed` bytes, or compressed bytes after the end of the zlib stream, is
// surplus: libpng would inflate all of it after the last row and only
// warn, so a few kilobytes could keep a run busy for minutes; here the
// stream is inflated at most one byte past `needed`, and the bytes that
// hold the surplus never reach libpng. A damaged chunk or stream ends the
// watch: libpng finds it again and says what is wrong.
class IdatWatch {
public:
    IdatWatch() { ready_ = inflateInit(&z_) == Z_OK; }
    ~IdatWatch() {
        if (ready_) inflateEnd(&z_);
    }
    IdatWatch(const IdatWatch&) = delete;
    IdatWatch& operator=(const IdatWatch&) = delete;

    // Set once the header is read, before any image data comes.
    void expect(std::uint64_t needed) { needed_ = needed; }
    bool surplus() const { return surplus_; }

    // The next `n` bytes of the file; false once they hold surplus.
    bool take(const std::uint8_t* p, std::size_t n) {
        while (n > 0 && ready_ && !surplus_ && !done_) {
            std::size_t used = 0;
            if (signature_left_ > 0) {
                used = std::min(n, signature_left_);
                signature_left_ -= used;
            } else if (header_got_ < 8) {
                used = std::min(n, 8 - header_got_);
                std::memcpy(header_ + header_got_, p, used);
                header_got_ += used;
                if (header_got_ == 8) start_chunk();
            } else if (data_left_ > 0) {
                used = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_left_));
                if (idat_) inflate_some(p, used);
                data_left_ -= used;
            } else {
                used = std::min(n, crc_left_);
                crc_left_ -= used;
                if (crc_left_ == 0) header_got_ = 0;
            }
            p += used;
            n -= used;
        }
        return !surplus_;
    }

private:
    void start_chunk() {
        data_left_ = (std::uint64_t{header_[0]} << 24) | (std::uint64_t{header_[1]} << 16) |
                     (std::uint64_t{header_[2]} << 8) | std::uint64_t{header_[3]};
        crc_left_ = 4;
        idat_ = std::memcmp(header_ + 4, "IDAT", 4) == 0 && data_left_ > 0;
        if (std::memcmp(header_ + 4, "IEND", 4) == 0) done_ = true;
        if (idat_ && ended_) surplus_ = true;
    }

    void inflate_some(const std::uint8_t* p, std::size_t n) {
        if (ended_) {
            surplus_ = true;
            return;
        }
        z_.next_in = const_cast<Bytef*>(p);
        z_.avail_in = static_cast<uInt>(n);
        while (z_.avail_in > 0) {
            z_.next_out = sink_.data();
            z_.avail_out = static_cast<uInt>(std::min<std::uint64_t>(sink_.size(), needed_ + 1 - produced_));
            const int r = inflate(&z_, Z_NO_FLUSH);
            produced_ += static_cast<std::uint64_t>(z_.next_out - sink_.data());
            if (produced_ > needed_) {
                surplus_ = true;
                return;
            }
            if (r == Z_STREAM_END) {
                ended_ = true;
                surplus_ = z_.avail_in > 0;
                return;
            }
            if (r != Z_OK) {
                ready_ = false;  // damaged: left to libpng
                inflateEnd(&z_);
                return;
            }
        }
    }

    z_stream z_{};
    bool ready_ = false;
    std::array<std::uint8_t, std::size_t{1} << 16> sink_{};
    std::uint64_t needed_ = UINT64_MAX - 1;
    std::uint64_t produced_ = 0;
    std::size_t signature_left_ = 8;
    std::uint8_t header_[8] = {};
    std::size_t header_got_ = 0;
    std::uint64_t data_left_ = 0;
    std::size_t crc_left_ = 0;
    bool idat_ = false, ended_ = false, surplus_ = false, done_ = false;
};

// What libpng's callbacks share: the file being read, the watch on its
// image data and the first error. Trivially destructible, so a longjmp
// past it skips nothing.
struct PngSource {
    InputFile* input;
    std::int64_t left;  // bytes of the file not yet read
    IdatWatch* watch;
    bool surplus;
    char error[160];
};

void png_fail(png_structp png, png_const_charp message) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    if (src != nullptr && src->error[0] == 0) std::snprintf(src->error, sizeof src->error, "%s", message);
    png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

void png_take(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(src->left))
        png_error(png, "the file ends early");
    if (src->input->read(ByteSpan(out, length)) != length) png_error(png, "the file ends early");
    src->left -= static_cast<std::int64_t>(length);
    if (!src->watch->take(out, length)) {
        src->surplus = true;
        png_error(png, "surplus image data");
    }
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

// The steps below run libpng between a setjmp and its calls; they keep
// only trivially destructible locals, so libpng's error jump skips no
// destructor. Each returns false when libpng gave up.
bool png_read_header(png_structp png, png_infop info, PngHeader& h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, png_get_error_ptr(png), png_take);
    png_set_user_limits(png, kMaxPictureFileSide, kMaxPictureFileSide);
    png_set_chunk_malloc_max(png, 16u << 20);
    png_read_info(png, info);
    int compression = 0, filter = 0;
    png_get_IHDR(png, info, &h.width, &h.height, &h.bit_depth, &h.colour_type, &h.interlace, &compression, &filter);
    h.palette_entries = 0;
    png_colorp plte = nullptr;
    int n = 0;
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
    if (!interlaced) return std::uint64_t{height} * (std::uint64_t{width} + 1);
    static constexpr std::uint32_t kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr std::uint32_t kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < 7; ++p) {
        const std::uint64_t w = width > kX0[p] ? (width - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
        const std::uint64_t h = height > kY0[p] ? (height - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
        if (w > 0 && h > 0) total += h * (w + 1);
    }
    return total;
}

// A row handed on from between libpng's calls: what the sink throws is
// kept, to be thrown again once libpng's structures are freed, and ends
// the reading.
struct RowCall {
    const PictureRowSink* sink;
    std::exception_ptr thrown;
};

bool hand_row(RowCall& call, std::int32_t y, const std::uint8_t* row, std::uint32_t width) {
    try {
        (*call.sink)(y, std::span<const std::uint8_t>(row, width));
        return true;
    } catch (...) {
        call.thrown = std::current_exception();
        return false;
    }
}

// The rows of a PNG that is not interlaced, one at a time into `row`
// (width bytes), each handed on.
bool png_read_rows_one_by_one(png_structp png, png_infop info, png_bytep row, std::uint32_t width, std::uint32_t height,
                              RowCall& call) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_update_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        if (!hand_row(call, static_cast<std::int32_t>(y), row, width)) return true;
    }
    png_read_end(png, nullptr);
    return true;
}

bool png_read_all_rows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

bool read_png(InputFile& input, std::int64_t size, const PictureFileBounds& bounds, PictureFileHeader& out,
              const PictureRowSink& sink, std::string& error) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t signature[8] = {};
    if (size < 8 || input.read(ByteSpan(signature, 8)) != 8 || std::memcmp(signature, kSignature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    auto watch = std::make_unique<IdatWatch>();
    watch->take(signature, 8);
    PngSource src{&input, size - 8, watch.get(), false, {}};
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
    png_set_sig_bytes(png, 8);
    const auto surplus_or_damage = [&] {
        if (src.surplus) return "the PNG holds more image data than its " + std::to_string(out.height) + " rows need";
        return std::string(src.error[0] != 0 ? src.error : "damaged PNG");
    };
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
            ok = false;
        } else if (h.width == 0 || h.height == 0 || h.width > kMaxPictureFileSide || h.height > kMaxPictureFileSide ||
                   h.width > kMaxPictureFilePixels / h.height) {
            error = "the PNG's size " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is not usable";
            ok = false;
        } else if (std::int64_t{h.width} * h.height > bounds.pixels) {
            error = "the PNG's size " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                    " is more pixels than " + std::string(bounds.use) + " has (at most " +
                    std::to_string(bounds.pixels) + ")";
            ok = false;
        }
    } else {
        error = surplus_or_damage();
    }
    if (ok) {
        const PngHeader& h = *header;
        out.width = static_cast<std::int32_t>(h.width);
        out.height = static_cast<std::int32_t>(h.height);
        out.layout = PixelLayout::Indexed8;
        out.palette_entries = h.palette_entries;
        out.palette = {};
        for (int i = 0; i < h.palette_entries; ++i) {
            out.palette[static_cast<std::size_t>(i)] = {h.palette[i].red, h.palette[i].green, h.palette[i].blue};
        }
        const bool interlaced = h.interlace != PNG_INTERLACE_NONE;
        watch->expect(png_image_data_bytes(h.width, h.height, interlaced));
        const auto w = static_cast<std::size_t>(h.width);
        RowCall call{&sink, nullptr};
        if (!interlaced) {
            std::vector<std::uint8_t> row(w);
            ok = png_read_rows_one_by_one(png, info, row.data(), h.width, h.height, call);
        } else {
            // Adam7's passes each cover the whole picture: it is gathered
            // before its rows are handed on.
            std::vector<std::uint8_t> pixels(w * h.height, 0);
            std::vector<png_bytep> rows(h.height);
            for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = pixels.data() + r * w;
            ok = png_read_all_rows(png, info, rows.data());
            for (png_uint_32 y = 0; ok && y < h.height; ++y) {
                if (!hand_row(call, static_cast<std::int32_t>(y), rows[y], h.width)) break;
            }
        }
        if (!ok) error = surplus_or_damage();
        if (call.thrown) {
            png_destroy_read_struct(&png, &info, nullptr);
            std::rethrow_exception(call.thrown);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

// --- BMP --------------------------------------------------------------------

std::uint16_t le16(ConstByteSpan b, std::int64_t at) {
    return static_cast<std::uint16_t>(byte_at(b, at) | (byte_at(b, at + 1) << 8));
}

// The file's header and colour table: its first bytes, at most the
// largest header and a whole table.
constexpr std::int64_t kBmpHeadBytes = 14 + 124 + 4 * 256;

bool read_bmp(InputFile& input, std::int64_t size, const PictureFileBounds& bounds, PictureFileHeader& out,
              const PictureRowSink& sink, std::string& error) {
    const std::int64_t start = input.tell();
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min(size, kBmpHeadBytes)));
    head.resize(input.read(head));
    const ConstByteSpan bytes(head);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
        error = "not a BMP file";
        return false;
    }
    const auto file_size = static_cast<std::size_t>(size);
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
    if (std::int64_t{width} * height > bounds.pixels) {
        error = "the BMP's size " + std::to_string(width) + " x " + std::to_string(height) + " is more pixels than " +
                std::string(bounds.use) + " has (at most " + std::to_string(bounds.pixels) + ")";
        return false;
    }
    if (colours > 256) {
        error = "the BMP says it has " + std::to_string(colours) + " colours";
        return false;
    }
    const int entries = colours == 0 ? 256 : static_cast<int>(colours);
    const std::int64_t table = 14 + static_cast<std::int64_t>(header_size);
    if (!range_inside(table, 4 * static_cast<std::int64_t>(entries), bytes.size()) ||
        static_cast<std::int64_t>(pixel_offset) < table) {
        error = "the BMP's colour table is cut short";
        return false;
    }
    const std::int64_t stride = (static_cast<std::int64_t>(width) + 3) / 4 * 4;
    if (!range_inside(pixel_offset, stride * height, file_size)) {
        error = "the BMP's pixel rows are cut short";
        return false;
    }
    // Bytes after the pixel array are no sign of damage (some writers pad
    // the file, a V5 header's colour profile may lie there), and a pixel
    // data size (biSizeImage) a few bytes off is common too. A size that
    // takes in a whole row more than the height gives says the file holds
    // rows its height leaves out: refused, rather than dropping them.
    const std::uint32_t image_size = read_le32_at(bytes, 34);
    if (image_size >= stride * (height + 1)) {
        error = "the BMP's pixel data (" + std::to_string(image_size) + " bytes) is more than its " +
                std::to_string(height) + " rows of " + std::to_string(stride) + " bytes";
        return false;
    }
    out.width = width;
    out.height = static_cast<std::int32_t>(height);
    out.layout = PixelLayout::Indexed8;
    out.palette = {};
    out.palette_entries = entries;
    for (int i = 0; i < entries; ++i) {
        const std::int64_t at = table + 4 * i;
        out.palette[static_cast<std::size_t>(i)] = {byte_at(bytes, at + 2), byte_at(bytes, at + 1), byte_at(bytes, at)};
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (std::int64_t r = 0; r < height; ++r) {
        const std::int64_t file_row = top_down ? r : height - 1 - r;
        input.seek(start + static_cast<std::int64_t>(pixel_offset) + file_row * stride);
        if (input.read(row) != row.size()) {  // the file shrank since its size was taken
            error = "the BMP's pixel rows are cut short";
            return false;
        }
        sink(static_cast<std::int32_t>(r), row);
    }
    return true;
}

// The rows into a PictureFile, each pixel's palette entry checked once the
// whole file is read (so a file's other faults are told first).
bool read_into(InputFile& input, std::int64_t size, PictureFileFormat format, const PictureFileBounds& bounds,
               PictureFile& out, std::string& error) {
    out = PictureFile{};
    PictureFileHeader header;
    bool ok = false;
    try {
        ok = read_picture_rows(
            input, size, format, bounds, header,
            [&out, &header](std::int32_t y, std::span<const std::uint8_t> row) {
                const auto w = static_cast<std::size_t>(header.width);
                if (out.pixels.empty()) out.pixels.assign(w * static_cast<std::size_t>(header.height), 0);
                std::copy(row.begin(), row.end(),
                          out.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * w));
            },
            error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        ok = false;
    }
    if (ok) {
        out.width = header.width;
        out.height = header.height;
        out.palette = header.palette;
        out.palette_entries = header.palette_entries;
        for (std::size_t k = 0; k < out.pixels.size(); ++k) {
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
    if (!ok) out = PictureFile{};
    return ok;
}

}  // namespace

bool read_picture_rows(InputFile& input, std::int64_t size, PictureFileFormat format, const PictureFileBounds& bounds,
                       PictureFileHeader& header, const PictureRowSink& row, std::string& error) {
    header = PictureFileHeader{};
    if (size > bounds.file_bytes) {
        error = "larger than " + std::to_string(bounds.file_bytes) + " bytes, more than the file of " +
                std::string(bounds.use) + " needs";
        return false;
    }
    return format == PictureFileFormat::Png ? read_png(input, size, bounds, header, row, error)
                                            : read_bmp(input, size, bounds, header, row, error);
}

bool read_picture_file(ConstByteSpan bytes, PictureFileFormat format, PictureFile& out, std::string& error) {
    InputFile input;
    input.attach_memory(bytes);
    PictureFileBounds bounds;
    bounds.file_bytes = static_cast<std::int64_t>(bytes.size());
    return read_into(input, static_cast<std::int64_t>(bytes.size()), format, bounds, out, error);
}

WholeFile read_picture_file_at(const std::string& path, PictureFileFormat format, const PictureFileBounds& bounds,
                               PictureFile& out, std::string& error) {
    out = PictureFile{};
    RegularFileOpen f = open_regular_file(path);
    if (f.outcome != WholeFile::Read) {
        error = f.reason;
        return f.outcome;
    }
    InputFile input;
    input.attach(f.file);
    if (!read_into(input, f.size, format, bounds, out, error)) return WholeFile::Failed;
    if (input.failed()) {
        out = PictureFile{};
        error = "the file could not be read";
        return WholeFile::Failed;
    }
    return WholeFile::Read;
}

}  // namespace vorkel

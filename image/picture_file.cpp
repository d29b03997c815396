#include "image/picture_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "image/png.h"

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
    // The length of the IDAT chunk whose header was the last thing read,
    // when none of its data has been (where libpng's header reading ends);
    // nothing otherwise.
    std::optional<std::uint32_t> at_idat_data() const {
        if (!ready_ || surplus_ || done_ || ended_ || produced_ > 0 || header_got_ < 8 || crc_left_ != 4 ||
            std::memcmp(header_ + 4, "IDAT", 4) != 0 || data_left_ != chunk_length_)
            return std::nullopt;
        return static_cast<std::uint32_t>(chunk_length_);
    }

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
        chunk_length_ = data_left_;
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
    std::uint64_t chunk_length_ = 0;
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
    int alpha_entries;  // of a palette's tRNS
    png_byte alpha[256];
    bool has_trns;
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
    h.alpha_entries = 0;
    h.has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_bytep trans = nullptr;
    int trans_n = 0;
    if (h.colour_type == PNG_COLOR_TYPE_PALETTE && h.has_trns &&
        png_get_tRNS(png, info, &trans, &trans_n, nullptr) != 0 && trans != nullptr && trans_n > 0) {
        h.alpha_entries = std::min(trans_n, 256);
        std::memcpy(h.alpha, trans, static_cast<std::size_t>(h.alpha_entries));
    }
    return true;
}

// The bytes of image data a PNG of this size and `bits` a pixel holds: a
// filter byte and the pixels of each row, pass by pass when interlaced
// (Adam7's passes that get no pixel have no rows).
std::uint64_t png_image_data_bytes(std::uint32_t width, std::uint32_t height, int bits, bool interlaced) {
    const auto row_bytes = [bits](std::uint64_t w) { return (w * static_cast<std::uint64_t>(bits) + 7) / 8; };
    if (!interlaced) return std::uint64_t{height} * (row_bytes(width) + 1);
    static constexpr std::uint32_t kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr std::uint32_t kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < 7; ++p) {
        const std::uint64_t w = width > kX0[p] ? (width - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
        const std::uint64_t h = height > kY0[p] ? (height - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
        if (w > 0 && h > 0) total += h * (row_bytes(w) + 1);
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

bool hand_row(RowCall& call, std::int32_t y, const std::uint8_t* row, std::size_t bytes) {
    try {
        (*call.sink)(y, std::span<const std::uint8_t>(row, bytes));
        return true;
    } catch (...) {
        call.thrown = std::current_exception();
        return false;
    }
}

// Whether any of `n` bytes is `limit` (0 to 256) or more: eight bytes a
// step, each in a 16-bit lane where adding 0x8000 - limit sets the top bit
// of those at `limit` or above.
bool any_byte_at_least(const std::uint8_t* p, std::size_t n, int limit) {
    if (limit > 255) return false;
    constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFULL, kTops = 0x8000800080008000ULL;
    const std::uint64_t add = static_cast<std::uint64_t>(0x8000 - limit) * 0x0001000100010001ULL;
    std::uint64_t found = 0;
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + k, 8);
        found |= ((w & kLanes) + add) | (((w >> 8) & kLanes) + add);
    }
    if ((found & kTops) != 0) return true;
    for (; k < n; ++k)
        if (p[k] >= limit) return true;
    return false;
}

// The image data of an 8-bit indexed PNG without interlace, read from the
// first IDAT chunk's data on (its `first` bytes) without libpng: inflated
// once, each row unfiltered and handed on as it is complete. Only a file
// libpng reads without a word is taken: every chunk's CRC right, IDAT
// chunks and then IEND, the zlib stream (its Adler-32 checked) ending with
// the last row, every filter type one of the five (a pixel whose entry the
// palette lacks libpng reads as well: read_into refuses it). Anything else
// gives up, and the file is read again from its start by libpng, which
// says what is wrong as it always did.
enum class Quick { Read, GiveUp, Stopped };

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Row `cur` (filter byte first) unfiltered in place against `prev`, one
// byte a pixel; false for a filter type that is none of the five.
bool unfilter_row(std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
    std::uint8_t* x = cur + 1;
    switch (cur[0]) {
        case 0: return true;
        case 1:
            for (std::size_t i = 1; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - 1]);
            return true;
        case 2:
            for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + prev[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < n; ++i) {
                const int left = i > 0 ? x[i - 1] : 0;
                x[i] = static_cast<std::uint8_t>(x[i] + ((left + prev[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                const int a = i > 0 ? x[i - 1] : 0, b = prev[i], c = i > 0 ? prev[i - 1] : 0;
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                x[i] = static_cast<std::uint8_t>(x[i] + predicted);
            }
            return true;
        default: return false;
    }
}

Quick quick_indexed_rows(InputFile& input, std::int64_t& left, std::uint32_t first, std::uint32_t width,
                         std::uint32_t height, RowCall& call) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Quick::GiveUp;
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    // The stream's Adler-32 is checked here, with adler32_update (zlib's
    // own took a third of reading a frame): `adler` of the bytes inflated,
    // `trailer` the last four bytes inflate took, the stored value once
    // the stream has ended.
    if (inflateValidate(&z, 0) != Z_OK) return Quick::GiveUp;
    std::uint32_t adler = 1, trailer = 0;
    const auto take = [&input, &left](std::uint8_t* to, std::size_t n) {
        if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(left)) return false;
        if (input.read(ByteSpan(to, n)) != n) return false;
        left -= static_cast<std::int64_t>(n);
        return true;
    };
    const std::size_t row_bytes = width;
    std::vector<std::uint8_t> cur(row_bytes + 1), prev(row_bytes, 0), block(std::size_t{1} << 16);
    std::size_t fill = 0;  // bytes of `cur` inflated
    std::uint32_t y = 0;
    bool ended = false;
    std::uint8_t spare = 0;  // where bytes past the last row would go
    std::uint64_t chunk_left = first;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    for (;;) {
        while (chunk_left > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left, block.size()));
            if (!take(block.data(), n)) return Quick::GiveUp;
            chunk_left -= n;
            crc = crc32(crc, block.data(), static_cast<uInt>(n));
            z.next_in = block.data();
            z.avail_in = static_cast<uInt>(n);
            while (z.avail_in > 0) {
                if (ended) return Quick::GiveUp;  // compressed bytes after the stream
                const bool rows_left = y < height;
                z.next_out = rows_left ? cur.data() + fill : &spare;
                z.avail_out = rows_left ? static_cast<uInt>(cur.size() - fill) : 1;
                const Bytef* const in_from = z.next_in;
                const int r = inflate(&z, Z_NO_FLUSH);
                const auto took = static_cast<std::size_t>(z.next_in - in_from);
                for (std::size_t k = took > 4 ? took - 4 : 0; k < took; ++k) trailer = trailer << 8 | in_from[k];
                if (!rows_left && z.avail_out == 0) return Quick::GiveUp;  // image data past the last row
                if (rows_left) {
                    const std::size_t now = cur.size() - z.avail_out;
                    adler = adler32_update(adler, std::span<const std::uint8_t>(cur.data() + fill, now - fill));
                    fill = now;
                }
                if (fill == cur.size()) {
                    if (!unfilter_row(cur.data(), prev.data(), row_bytes)) return Quick::GiveUp;
                    const std::uint8_t* px = cur.data() + 1;
                    if (!hand_row(call, static_cast<std::int32_t>(y), px, row_bytes)) return Quick::Stopped;
                    std::copy(px, px + row_bytes, prev.begin());
                    fill = 0;
                    ++y;
                }
                if (r == Z_STREAM_END) {
                    if (adler != trailer) return Quick::GiveUp;
                    ended = true;
                } else if (r != Z_OK) {
                    return Quick::GiveUp;
                }
            }
        }
        std::uint8_t head[12];
        if (!take(head, 12)) return Quick::GiveUp;
        if (be32(head) != crc) return Quick::GiveUp;
        const std::uint32_t length = be32(head + 4);
        if (length > 0x7FFFFFFF) return Quick::GiveUp;
        if (std::memcmp(head + 8, "IEND", 4) == 0) {
            std::uint8_t tail[4];
            if (length != 0 || !take(tail, 4)) return Quick::GiveUp;
            if (be32(tail) != crc32(crc32(0, nullptr, 0), head + 8, 4)) return Quick::GiveUp;
            return ended && y == height ? Quick::Read : Quick::GiveUp;
        }
        if (std::memcmp(head + 8, "IDAT", 4) != 0 || ended) return Quick::GiveUp;
        crc = crc32(crc32(0, nullptr, 0), head + 8, 4);
        chunk_left = length;
    }
}

// Every form but 8-bit indexed is read as RGBA: palettes of fewer bits and
// grey expanded, tRNS made alpha, an opaque alpha added where there is none.
bool png_ask_rgba(png_structp png, int colour_type, bool has_trns) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_expand(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if ((colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    return true;
}

// The rows of a PNG that is not interlaced, one at a time into `row`
// (`bytes` bytes), each handed on.
bool png_read_rows_one_by_one(png_structp png, png_infop info, png_bytep row, std::size_t bytes, std::uint32_t height,
                              RowCall& call) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != bytes) png_error(png, "unexpected row size");
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        if (!hand_row(call, static_cast<std::int32_t>(y), row, bytes)) return true;
    }
    png_read_end(png, nullptr);
    return true;
}

bool png_read_all_rows(png_structp png, png_infop info, png_bytepp rows, std::size_t bytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != bytes) png_error(png, "unexpected row size");
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// One reading of a PNG from its start. `quick`: an 8-bit indexed file
// without interlace has its image data read by quick_indexed_rows;
// `gave_up` is set when that read gives up, and the file must be read
// again without it.
bool read_png_pass(InputFile& input, std::int64_t size, const PictureFileBounds& bounds, PictureFileHeader& out,
                   const PictureRowSink& sink, std::string& error, bool quick, bool& gave_up) {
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
        if (h.bit_depth > 8) {
            error = "saved with " + std::to_string(h.bit_depth) +
                    " bits a channel; save it with 8 bits a channel (or with a palette)";
            ok = false;
        } else if (h.colour_type == PNG_COLOR_TYPE_PALETTE && h.palette_entries == 0) {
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
        const bool indexed8 = h.colour_type == PNG_COLOR_TYPE_PALETTE && h.bit_depth == 8;
        out.layout = indexed8 ? PixelLayout::Indexed8 : PixelLayout::Rgba8;
        out.bits = h.bit_depth;
        switch (h.colour_type) {
            case PNG_COLOR_TYPE_PALETTE: out.form = indexed8 ? PictureForm::Indexed8 : PictureForm::IndexedFewer; break;
            case PNG_COLOR_TYPE_GRAY: out.form = h.has_trns ? PictureForm::GreyAlpha : PictureForm::Grey; break;
            case PNG_COLOR_TYPE_GRAY_ALPHA: out.form = PictureForm::GreyAlpha; break;
            case PNG_COLOR_TYPE_RGB:
                out.form = h.has_trns ? PictureForm::TrueColourAlpha : PictureForm::TrueColour;
                break;
            default: out.form = PictureForm::TrueColourAlpha; break;
        }
        out.palette_entries = h.palette_entries;
        out.palette = {};
        out.palette_alpha = PictureFile::filled_alpha();
        for (int i = 0; i < h.palette_entries; ++i) {
            out.palette[static_cast<std::size_t>(i)] = {h.palette[i].red, h.palette[i].green, h.palette[i].blue};
        }
        for (int i = 0; i < h.alpha_entries; ++i) out.palette_alpha[static_cast<std::size_t>(i)] = h.alpha[i];
        const bool interlaced = h.interlace != PNG_INTERLACE_NONE;
        int channels = 1;
        if (h.colour_type == PNG_COLOR_TYPE_RGB) channels = 3;
        if (h.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
        if (h.colour_type == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
        watch->expect(png_image_data_bytes(h.width, h.height, channels * h.bit_depth, interlaced));
        const std::size_t bytes =
            static_cast<std::size_t>(h.width) * static_cast<std::size_t>(bytes_per_pixel(out.layout));
        RowCall call{&sink, nullptr};
        if (!indexed8) ok = png_ask_rgba(png, h.colour_type, h.has_trns);
        const std::optional<std::uint32_t> first_idat =
            quick && indexed8 && !interlaced ? watch->at_idat_data() : std::nullopt;
        if (ok && first_idat) {
            const Quick q = quick_indexed_rows(input, src.left, *first_idat, h.width, h.height, call);
            gave_up = q == Quick::GiveUp;
            ok = !gave_up;
        } else if (ok && !interlaced) {
            std::vector<std::uint8_t> row(bytes);
            ok = png_read_rows_one_by_one(png, info, row.data(), bytes, h.height, call);
        } else if (ok) {
            // Adam7's passes each cover the whole picture: it is gathered
            // before its rows are handed on.
            std::vector<std::uint8_t> pixels(bytes * h.height, 0);
            std::vector<png_bytep> rows(h.height);
            for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = pixels.data() + r * bytes;
            ok = png_read_all_rows(png, info, rows.data(), bytes);
            for (png_uint_32 y = 0; ok && y < h.height; ++y) {
                if (!hand_row(call, static_cast<std::int32_t>(y), rows[y], bytes)) break;
            }
        }
        if (!ok && !gave_up) error = surplus_or_damage();
        if (call.thrown) {
            png_destroy_read_struct(&png, &info, nullptr);
            std::rethrow_exception(call.thrown);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

bool read_png(InputFile& input, std::int64_t size, const PictureFileBounds& bounds, PictureFileHeader& out,
              const PictureRowSink& sink, std::string& error) {
    const std::int64_t start = input.tell();
    bool gave_up = false;
    const bool ok = read_png_pass(input, size, bounds, out, sink, error, true, gave_up);
    if (!gave_up) return ok;
    input.seek(start);
    error.clear();
    gave_up = false;
    return read_png_pass(input, size, bounds, out, sink, error, false, gave_up);
}

// --- BMP --------------------------------------------------------------------

std::uint16_t le16(ConstByteSpan b, std::int64_t at) {
    return static_cast<std::uint16_t>(byte_at(b, at) | (byte_at(b, at + 1) << 8));
}

// The file's header and colour table: its first bytes, at most the
// largest header, colour masks and a whole table.
constexpr std::int64_t kBmpHeadBytes = 14 + 124 + 12 + 4 * 256;

// One channel of a BI_BITFIELDS pixel: its mask, scaled to 8 bits.
class BmpChannel {
public:
    explicit BmpChannel(std::uint32_t mask) : mask_(mask) {
        if (mask == 0) return;
        while (((mask >> shift_) & 1) == 0) ++shift_;
        max_ = mask >> shift_;
    }
    std::uint8_t of(std::uint32_t pixel) const {
        if (mask_ == 0) return 0;
        const std::uint64_t v = (pixel & mask_) >> shift_;
        return static_cast<std::uint8_t>((v * 255 + max_ / 2) / max_);
    }

private:
    std::uint32_t mask_;
    int shift_ = 0;
    std::uint64_t max_ = 1;
};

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
    if ((bits != 4 && bits != 8 && bits != 24 && bits != 32) || planes != 1) {
        error = "a BMP of " + std::to_string(bits) + " bits per pixel; 4, 8, 24 or 32 can be read";
        return false;
    }
    // BI_BITFIELDS: the masks of red, green and blue (and alpha) follow the
    // 40-byte header, or are its fields in the longer ones.
    constexpr std::uint32_t kBitfields = 3;
    if (compression != 0 && !(compression == kBitfields && bits == 32)) {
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
    const bool indexed = bits <= 8;
    const int most = 1 << std::min<int>(bits, 8);
    if (indexed && colours > static_cast<std::uint32_t>(most)) {
        error = "the BMP says it has " + std::to_string(colours) + " colours";
        return false;
    }
    const int entries = !indexed ? 0 : colours == 0 ? most : static_cast<int>(colours);
    std::int64_t table = 14 + static_cast<std::int64_t>(header_size);
    std::array<std::uint32_t, 4> masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};  // red, green, blue, alpha
    if (compression == kBitfields) {
        const std::int64_t at = header_size == 40 ? table : 14 + 40;
        if (header_size == 40) table += 12;
        for (std::size_t k = 0; k < 3; ++k) masks[k] = read_le32_at(bytes, at + 4 * static_cast<std::int64_t>(k));
        masks[3] = header_size >= 56 ? read_le32_at(bytes, 14 + 52) : 0;
        if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0 || !range_inside(at, 12, bytes.size())) {
            error = "the BMP's colour masks are missing";
            return false;
        }
    }
    if (!range_inside(table, 4 * static_cast<std::int64_t>(entries), bytes.size()) ||
        static_cast<std::int64_t>(pixel_offset) < table) {
        error = "the BMP's colour table is cut short";
        return false;
    }
    const std::int64_t stride = (static_cast<std::int64_t>(width) * bits + 31) / 32 * 4;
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
    out.layout = bits == 8 ? PixelLayout::Indexed8 : PixelLayout::Rgba8;
    out.bits = bits;
    out.form = bits == 8       ? PictureForm::Indexed8
               : indexed       ? PictureForm::IndexedFewer
               : masks[3] != 0 ? PictureForm::TrueColourAlpha
                               : PictureForm::TrueColour;
    out.palette = {};
    out.palette_alpha = PictureFile::filled_alpha();
    out.palette_entries = entries;
    for (int i = 0; i < entries; ++i) {
        const std::int64_t at = table + 4 * i;
        out.palette[static_cast<std::size_t>(i)] = {byte_at(bytes, at + 2), byte_at(bytes, at + 1), byte_at(bytes, at)};
    }
    const std::array<BmpChannel, 4> channels = {BmpChannel(masks[0]), BmpChannel(masks[1]), BmpChannel(masks[2]),
                                                BmpChannel(masks[3])};
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    std::vector<std::uint8_t> rgba(bits == 8 ? 0 : 4 * w);
    for (std::int64_t r = 0; r < height; ++r) {
        const std::int64_t file_row = top_down ? r : height - 1 - r;
        input.seek(start + static_cast<std::int64_t>(pixel_offset) + file_row * stride);
        if (input.read(row) != row.size()) {  // the file shrank since its size was taken
            error = "the BMP's pixel rows are cut short";
            return false;
        }
        if (bits == 8) {
            sink(static_cast<std::int32_t>(r), std::span<const std::uint8_t>(row).first(w));
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* px = rgba.data() + 4 * x;
            if (bits == 4) {
                const std::uint8_t v = static_cast<std::uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
                if (v >= entries) {
                    error = "pixel (" + std::to_string(x) + ", " + std::to_string(r) + ") uses entry " +
                            std::to_string(v) + ", but the palette has " + std::to_string(entries) + " entries";
                    return false;
                }
                const Rgb c = out.palette[v];
                px[0] = c.r;
                px[1] = c.g;
                px[2] = c.b;
                px[3] = 255;
            } else if (bits == 24) {
                px[0] = row[3 * x + 2];
                px[1] = row[3 * x + 1];
                px[2] = row[3 * x];
                px[3] = 255;
            } else {
                const std::uint32_t v = static_cast<std::uint32_t>(row[4 * x]) | (std::uint32_t{row[4 * x + 1]} << 8) |
                                        (std::uint32_t{row[4 * x + 2]} << 16) | (std::uint32_t{row[4 * x + 3]} << 24);
                for (std::size_t k = 0; k < 3; ++k) px[k] = channels[k].of(v);
                px[3] = masks[3] != 0 ? channels[3].of(v) : 255;
            }
        }
        sink(static_cast<std::int32_t>(r), rgba);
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
                const auto w =
                    static_cast<std::size_t>(header.width) * static_cast<std::size_t>(bytes_per_pixel(header.layout));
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
        out.layout = header.layout;
        out.form = header.form;
        out.bits = header.bits;
        out.palette = header.palette;
        out.palette_alpha = header.palette_alpha;
        out.palette_entries = header.palette_entries;
        const bool entry_missing = out.layout == PixelLayout::Indexed8 &&
                                   any_byte_at_least(out.pixels.data(), out.pixels.size(), out.palette_entries);
        for (std::size_t k = 0; entry_missing && k < out.pixels.size(); ++k) {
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
    return read_picture_file_from(input, f.size, format, bounds, out, error) ? WholeFile::Read : WholeFile::Failed;
}

bool read_picture_file_from(InputFile& input, std::int64_t size, PictureFileFormat format,
                            const PictureFileBounds& bounds, PictureFile& out, std::string& error) {
    if (!read_into(input, size, format, bounds, out, error)) return false;
    if (input.failed()) {
        out = PictureFile{};
        error = "the file could not be read";
        return false;
    }
    return true;
}

}  // namespace vorkel

#include "image/png.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <new>
#include <stdexcept>

#include "image/colour.h"

namespace vorkel {
namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    // No exception may cross libpng's C frames: its own error jump instead.
    if (!grown) png_error(png, "out of memory");
}

void no_flush(png_structp) {}

// libpng reports errors by longjmp; this function keeps only trivially
// destructible locals between the setjmp and any libpng call, so the jump
// skips no destructor. Returns false when libpng gave up.
bool write_png(std::vector<std::uint8_t>& out, const Picture& picture, const png_color* palette, bool transparent_zero,
               int level) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_compression_level(png, level);
    // Indexed pictures compress best unfiltered.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_PLTE(png, info, palette, 256);
    png_byte alpha = 0;
    if (transparent_zero) png_set_tRNS(png, info, &alpha, 1, nullptr);
    png_write_info(png, info);
    const auto width = static_cast<std::size_t>(picture.width);
    for (std::int32_t row = 0; row < picture.height; ++row) {
        png_write_row(png, picture.pixels.data() + static_cast<std::size_t>(row) * width);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const Picture& picture, bool transparent_zero, int level) {
    if (!picture_is_whole(picture)) throw std::invalid_argument("picture without its pixels");
    std::array<png_color, 256> palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const Rgb c = palette_rgb(picture.palette, i);
        palette[i] = {c.r, c.g, c.b};
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) / 2 + 1024);
    if (!write_png(out, picture, palette.data(), transparent_zero, level)) throw std::runtime_error("libpng failed");
    return out;
}

}  // namespace vorkel

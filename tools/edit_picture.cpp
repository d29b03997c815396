// edit_picture [--recolour] [--rgba] IN.png OUT.png X Y W H INDEX: fills a rectangle
// of an 8-bit indexed PNG with one palette index and writes the result as a
// new PNG (the palette kept, 5 bits per channel). With --recolour only the
// pixels that are not 0 change, each to INDEX (1 to 15) of its own row of 16
// palette entries: a sprite frame edited that way keeps every pixel on a
// piece and within the piece's sub-palette, and index 0 is written
// transparent as vorkel-extract writes frames. With --rgba the result is
// saved as true colour with transparency (8-bit RGBA, index 0 of a frame
// fully transparent), as editors working in RGB save it.
// tools/convert-sample-disc.sh uses it to edit pictures for its
// vorkel-pack round trip.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/colour.h"
#include "image/picture.h"
#include "image/picture_file.h"
#include "image/png.h"

int main(int argc, char** argv) {
    bool recolour = false, rgba = false;
    while (argc > 1 && (std::string(argv[1]) == "--recolour" || std::string(argv[1]) == "--rgba")) {
        (std::string(argv[1]) == "--rgba" ? rgba : recolour) = true;
        --argc;
        ++argv;
    }
    if (argc != 8) {
        std::fprintf(stderr, "usage: edit_picture [--recolour] [--rgba] IN.png OUT.png X Y W H INDEX\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vorkel::PictureFile picture;
    std::string error;
    if (!in || !vorkel::read_picture_file(bytes, vorkel::PictureFileFormat::Png, picture, error)) {
        std::fprintf(stderr, "edit_picture: %s: %s\n", argv[1], in ? error.c_str() : "cannot read");
        return 1;
    }
    const long x0 = std::strtol(argv[3], nullptr, 10), y0 = std::strtol(argv[4], nullptr, 10);
    const long w = std::strtol(argv[5], nullptr, 10), h = std::strtol(argv[6], nullptr, 10);
    const long index = std::strtol(argv[7], nullptr, 10);
    if (index < 0 || index > 255 || (recolour && (index < 1 || index > 15))) {
        std::fprintf(stderr, "edit_picture: INDEX must be %s\n", recolour ? "1 to 15 with --recolour" : "0 to 255");
        return 2;
    }
    for (long y = y0; y < y0 + h; ++y) {
        for (long x = x0; x < x0 + w; ++x) {
            if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
            std::uint8_t& v = picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                             static_cast<std::size_t>(x)];
            if (!recolour) {
                v = static_cast<std::uint8_t>(index);
            } else if (v != 0) {
                v = static_cast<std::uint8_t>((v & 0xF0) | index);
            }
        }
    }
    vorkel::OwnedPicture edited;
    edited.width = picture.width;
    edited.height = picture.height;
    edited.pixels = picture.pixels;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint16_t word = vorkel::colour15_word(picture.palette[i]);
        edited.palette[2 * i] = static_cast<std::uint8_t>(word >> 8);
        edited.palette[2 * i + 1] = static_cast<std::uint8_t>(word & 0xFF);
    }
    if (rgba) {
        std::vector<std::uint8_t> colours;
        colours.reserve(4 * picture.pixels.size());
        for (const std::uint8_t v : picture.pixels) {
            const vorkel::Rgb c = vorkel::palette_rgb(edited.palette, v);
            colours.insert(colours.end(), {c.r, c.g, c.b, static_cast<std::uint8_t>(recolour && v == 0 ? 0 : 255)});
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(picture.width);
        image.height = static_cast<png_uint_32>(picture.height);
        image.format = PNG_FORMAT_RGBA;
        if (png_image_write_to_file(&image, argv[2], 0, colours.data(), 0, nullptr) == 0) {
            std::fprintf(stderr, "edit_picture: cannot write %s: %s\n", argv[2], image.message);
            return 1;
        }
        return 0;
    }
    const std::vector<std::uint8_t> png = vorkel::encode_png(edited.view(), recolour);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "edit_picture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

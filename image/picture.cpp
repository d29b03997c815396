/*
 * Makes, checks, names and copies the Picture views handed from converter to sink. canvas_picture
 * wraps the Canvas without copying it, and picture_is_whole tells whether a view has enough bytes
 * to encode. OwnedPicture copies what must outlast the converter's buffers and lends it out again
 * as a view. No state is kept between calls.
 */
#include "image/picture.h"

#include <algorithm>
#include <cstring>

namespace vorkel {
namespace {

char hex_digit(std::int64_t v) { return "0123456789ABCDEF"[v & 15]; }

}  // namespace

std::uint64_t pixels_digest(std::span<const std::uint8_t> pixels) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ULL, kPrime = 0x100000001B3ULL;
    std::uint64_t a = 0xCBF29CE484222325ULL, b = 0x84222325CBF29CE4ULL, c = 0x243F6A8885A308D3ULL,
                  d = 0x13198A2E03707344ULL;
    const auto step = [](std::uint64_t h, const std::uint8_t* p) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, 8);
        h = (h ^ (w * kOdd)) * kPrime;
        // Multiplying carries differences only towards the high bits; the shift brings them back
        // down for the next step.
        return h ^ (h >> 29);
    };
    const std::uint8_t* p = pixels.data();
    const std::size_t n = pixels.size();
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        a = step(a, p + k);
        b = step(b, p + k + 8);
        c = step(c, p + k + 16);
        d = step(d, p + k + 24);
    }
    std::uint64_t h = a;
    // The lanes are folded in one after another, so their order counts.
    for (const std::uint64_t lane : {b, c, d}) h = (h ^ (lane * kOdd)) * kPrime;
    for (; k < n; ++k) h = (h ^ p[k]) * kPrime;
    return (h ^ n) * kPrime;
}

Picture canvas_picture(const Canvas& canvas, std::span<const std::uint8_t> palette, std::string_view base_name,
                       InputKind kind) {
    Picture p;
    p.base_name = base_name;
    p.kind = kind;
    p.width = canvas.width;
    p.height = canvas.height;
    const std::size_t area = static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height);
    // A Canvas size larger than its buffer gives a short span, which picture_is_whole then
    // rejects.
    p.pixels = std::span<const std::uint8_t>(canvas.pixels.data(), std::min(area, canvas.pixels.size()));
    p.palette = palette;
    return p;
}

bool picture_is_whole(const Picture& picture) {
    // Signs are checked before the casts below, which would turn a negative size into a huge one.
    if (picture.width <= 0 || picture.height <= 0 || picture.palette.size() < kPaletteBytes) return false;
    const std::size_t area = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    return picture.pixels.size() >= area;
}

std::string picture_suffix(Numbering numbering, std::int64_t number) {
    switch (numbering) {
        case Numbering::None: return {};
        case Numbering::Screen: return {hex_digit(number >> 4), hex_digit(number)};
        case Numbering::Frame: break;
    }
    // hex_digit keeps four bits of each shift, so 0x2A gives "02A"; from 0x1000 the loop below
    // takes digits until none remain.
    if (number < 0x1000) return {hex_digit(number >> 8), hex_digit(number >> 4), hex_digit(number)};
    std::string digits;
    for (std::int64_t v = number; v != 0; v >>= 4) digits.insert(digits.begin(), hex_digit(v));
    return digits;
}

std::string picture_stem(const Picture& picture) {
    return std::string(picture.base_name) + picture_suffix(picture.numbering, picture.number);
}

OwnedPicture OwnedPicture::copy_of(const Picture& picture) {
    OwnedPicture o;
    o.width = picture.width;
    o.height = picture.height;
    o.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    // A shorter palette leaves the remaining bytes 0; a longer one is cut.
    std::copy_n(picture.palette.begin(), std::min(picture.palette.size(), o.palette.size()), o.palette.begin());
    o.frame = picture.is_frame();
    o.bank_offset = picture.bank_offset;
    o.bank_bytes = picture.bank_bytes;
    return o;
}

Picture OwnedPicture::view() const {
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels = pixels;
    p.palette = palette;
    // Only the frame flag was copied, so a Screen picture comes back as None, without base name or
    // number.
    p.numbering = frame ? Numbering::Frame : Numbering::None;
    p.bank_offset = bank_offset;
    p.bank_bytes = bank_bytes;
    return p;
}

}  // namespace vorkel

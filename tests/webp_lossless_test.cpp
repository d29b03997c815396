// The VP8L writer against libwebp's decoder: every picture decodes to its
// colours exactly, whatever its number of colours (and so the bundling of
// its pixels), its width against the bundles, its runs and its repeats,
// and however skewed its indices' counts are.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/webp_lossless.h"

namespace vorkel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture's indices and the colours they show.
struct Indexed {
    int width, height;
    Bytes indices;  // rows `stride` apart
    std::size_t stride;
    std::array<std::uint32_t, 256> colours{};
};

// A file of the VP8L bitstream alone, as libwebp reads a still picture.
Bytes riff_of(const Bytes& vp8l) {
    Bytes file(20);
    const auto le32 = [&](std::size_t at, std::size_t v) {
        for (std::size_t k = 0; k < 4; ++k) file[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    std::memcpy(file.data(), "RIFF", 4);
    le32(4, 4 + 8 + vp8l.size() + (vp8l.size() & 1));
    std::memcpy(file.data() + 8, "WEBPVP8L", 8);
    le32(16, vp8l.size());
    file.insert(file.end(), vp8l.begin(), vp8l.end());
    if (vp8l.size() & 1) file.push_back(0);
    return file;
}

// Encodes the picture, decodes it with libwebp and compares every pixel's
// four channels, and whether the file says it uses alpha.
void expect_round_trip(const Indexed& p) {
    Bytes out = {0xAA};  // the bitstream is appended
    encode_vp8l(p.indices.data(), p.stride, p.width, p.height, p.colours, out);
    ASSERT_EQ(out.at(0), 0xAA);
    const Bytes file = riff_of(Bytes(out.begin() + 1, out.end()));
    WebPBitstreamFeatures features;
    ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
    EXPECT_EQ(features.format, 2);  // lossless
    EXPECT_EQ(features.width, p.width);
    EXPECT_EQ(features.height, p.height);
    bool alpha = false;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x)
            alpha =
                alpha || (p.colours[p.indices[static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x)]] >>
                          24) != 0xFF;
    }
    EXPECT_EQ(features.has_alpha != 0, alpha);
    int w = 0, h = 0;
    const std::unique_ptr<std::uint8_t, void (*)(void*)> rgba(WebPDecodeRGBA(file.data(), file.size(), &w, &h),
                                                              WebPFree);
    ASSERT_NE(rgba, nullptr);
    ASSERT_EQ(w, p.width);
    ASSERT_EQ(h, p.height);
    std::size_t wrong = 0;
    std::string first;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const std::uint32_t want =
                p.colours[p.indices[static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x)]];
            const std::uint8_t* got = rgba.get() + 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                                        static_cast<std::size_t>(x));
            const std::uint32_t seen = std::uint32_t{got[3]} << 24 | std::uint32_t{got[0]} << 16 |
                                       std::uint32_t{got[1]} << 8 | std::uint32_t{got[2]};
            if (seen != want && wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(seen) +
                        ", expected " + std::to_string(want);
        }
    }
    EXPECT_EQ(wrong, 0u) << "first " << first;
}

// Colours of every kind: opaque, transparent black, half transparent, and
// two indices of the same colour.
std::array<std::uint32_t, 256> mixed_colours() {
    std::array<std::uint32_t, 256> c{};
    std::mt19937 random(7);
    for (std::size_t i = 0; i < 256; ++i) c[i] = 0xFF000000u | (static_cast<std::uint32_t>(random()) & 0xFFFFFFu);
    c[0] = 0;
    c[5] = 0x80123456u;
    c[9] = c[8];
    return c;
}

Indexed picture(int width, int height, int colours, unsigned seed, int run = 1) {
    Indexed p{width, height, Bytes(static_cast<std::size_t>(width * height)), static_cast<std::size_t>(width), {}};
    p.colours = mixed_colours();
    std::mt19937 random(seed);
    std::uint8_t value = 0;
    for (std::size_t k = 0; k < p.indices.size(); ++k) {
        if (k % static_cast<std::size_t>(run) == 0)
            value = static_cast<std::uint8_t>(random() % static_cast<unsigned>(colours));
        p.indices[k] = value;
    }
    return p;
}

// Tables of 1, 2, 3 to 4, 5 to 16 and more colours: pixels 8, 4, 2 and 1
// to a byte, at widths that fill the last byte of a row and at widths that
// do not; noise (few copies) and runs (mostly copies, some longer than a
// copy can be).
TEST(WebpLossless, EveryPictureDecodesToItsColours) {
    struct Case {
        const char* name;
        Indexed p;
    };
    const Case cases[] = {
        {"one pixel", picture(1, 1, 1, 1)},
        {"one transparent colour", picture(9, 5, 1, 1)},
        {"two colours, 8 a byte", picture(17, 6, 2, 2)},
        {"two colours, a full byte", picture(16, 3, 2, 3)},
        {"four colours, 4 a byte", picture(7, 9, 4, 4)},
        {"sixteen colours, 2 a byte", picture(13, 11, 16, 5)},
        {"seventeen colours", picture(31, 7, 17, 6)},
        {"every index", picture(64, 64, 256, 7)},
        {"one column", picture(1, 300, 40, 8, 3)},
        {"one row", picture(300, 1, 40, 9, 5)},
        {"runs", picture(90, 190, 60, 10, 23)},
        {"runs of two colours", picture(123, 77, 2, 11, 40)},
        {"runs past a copy's longest", picture(300, 100, 20, 12, 20000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_round_trip(c.p);
    }
}

// Rows copied from above: a row of noise and then the same row again and
// again, in a rectangle of a wider picture (rows further apart than the
// width), one in which only every other row repeats, and rows that are the
// one above moved a pixel right, then a pixel left (copies from above to
// either side), bundled and not.
TEST(WebpLossless, RowsLikeTheOneAboveAndPicturesWithinWiderOnes) {
    Indexed wide = picture(61, 40, 200, 20);
    for (int y = 1; y < 40; y += (y % 7 == 0 ? 2 : 1)) {
        for (int x = 0; x < 61; ++x)
            wide.indices[static_cast<std::size_t>(y * 61 + x)] = wide.indices[static_cast<std::size_t>(x)];
    }
    expect_round_trip(wide);
    Indexed within = wide;
    within.width = 37;
    within.height = 29;
    expect_round_trip(within);
    Indexed bundled = picture(45, 30, 3, 21);
    for (int y = 2; y < 30; y += 2) {
        for (int x = 0; x < 45; ++x)
            bundled.indices[static_cast<std::size_t>(y * 45 + x)] = bundled.indices[static_cast<std::size_t>(x)];
    }
    expect_round_trip(bundled);
    for (const int colours : {3, 100}) {
        SCOPED_TRACE(colours);
        Indexed slanted = picture(57, 40, colours, 22);
        for (int y = 1; y < 40; ++y) {
            const int step = y < 20 ? 1 : -1;
            for (int x = 0; x < 57; ++x) {
                const int from = std::clamp(x - step, 0, 56);
                slanted.indices[static_cast<std::size_t>(y * 57 + x)] =
                    slanted.indices[static_cast<std::size_t>((y - 1) * 57 + from)];
            }
        }
        expect_round_trip(slanted);
    }
}

// Index counts as skewed as Fibonacci's numbers, with no two neighbours
// alike (index 0 on every other pixel, the rest between): Huffman's code
// for them would be over 20 bits deep, past the 15 the format allows.
TEST(WebpLossless, CountsTooSkewedForAFifteenBitCode) {
    std::vector<std::uint8_t> others;
    std::uint32_t a = 1, b = 1;
    for (std::uint8_t symbol = 1; symbol <= 24; ++symbol) {
        others.insert(others.end(), a, symbol);
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::mt19937 random(30);
    std::shuffle(others.begin(), others.end(), random);
    const int width = 501;  // odd: the pixel above is the other kind
    const int height = static_cast<int>((2 * others.size() + 500) / 501);
    Indexed p{width, height, Bytes(static_cast<std::size_t>(width * height)), static_cast<std::size_t>(width), {}};
    p.colours = mixed_colours();
    for (std::size_t k = 1, o = 0; k < p.indices.size(); k += 2) p.indices[k] = others[o++ % others.size()];
    expect_round_trip(p);
}

TEST(WebpLossless, RefusesSizesTheFormatCannotHold) {
    const Bytes pixels(4, 1);
    const std::array<std::uint32_t, 256> colours{};
    Bytes out;
    for (const auto& [w, h, stride] :
         {std::array<int, 3>{0, 1, 1}, {1, 0, 1}, {16384, 1, 16384}, {1, 16384, 1}, {2, 2, 1}}) {
        EXPECT_THROW(encode_vp8l(pixels.data(), static_cast<std::size_t>(stride), w, h, colours, out),
                     std::invalid_argument)
            << w << " x " << h << ", rows " << stride << " apart";
    }
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vorkel

// The format's fixed tables and constants against values written out here
// from docs/formats.md, not taken from the code under test. The sample
// builders share the converters' tables, so a wrong entry would move a
// fixture and the converter together and pass every comparison of the two;
// only values from outside the code catch it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "converters/gal_tables.h"
#include "converters/tibi_tables.h"
#include "core/work_buffers.h"
#include "packed/decoder.h"

namespace vorkel {
namespace {

template <typename Table, std::size_t N>
void expect_table(const char* name, const Table& code, const std::array<std::int64_t, N>& written) {
    ASSERT_EQ(code.size(), N) << name;
    for (std::size_t i = 0; i < N; ++i) EXPECT_EQ(code[i], written[i]) << name << "[" << i << "]";
}

TEST(FormatTables, GalSegmentLayout) {
    // Section 11: where each decoded segment's directory and pixels start.
    constexpr std::array<std::int64_t, 39> directory = {
        492, 444, 552, 840, 852, 852,  1052, 1044, 1020, 1292, 1436, 1348, 408, 528, 448,  808, 740, 784, 744, 824,
        864, 532, 496, 508, 640, 3172, 1228, 476,  604,  560,  532,  348,  372, 732, 1780, 744, 812, 800, 800,
    };
    constexpr std::array<std::int64_t, 39> pixels = {
        69152, 43408, 48260, 43008, 39416, 36996, 37908, 34060, 33988, 63584, 50944, 62576, 11308,
        25796, 14324, 21428, 16112, 15388, 36092, 28844, 49732, 32868, 25896, 29596, 61340, 68104,
        58768, 12284, 21356, 22872, 11088, 11300, 12196, 54020, 43356, 45000, 39636, 43904, 42224,
    };
    expect_table("gal_directory_start", gal_directory_start, directory);
    expect_table("gal_pixel_start", gal_pixel_start, pixels);
    EXPECT_EQ(kGalOriginX, 32);
    EXPECT_EQ(kGalOriginY, 240);
    EXPECT_EQ(kGalPaletteSlotBytes, 2048);
}

TEST(FormatTables, TibiChunkLayout) {
    // Section 12: 13 chunks back to back, 0x59106 bytes in all.
    constexpr std::array<std::int64_t, 13> pixel_bytes = {
        0x6000, 0x6000, 0x5800, 0x5000, 0x6800, 0x6000, 0x5800, 0x5800, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000,
    };
    constexpr std::array<std::int64_t, 13> directory_bytes = {
        4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 6144, 4096, 4096, 2310,
    };
    expect_table("tibi_pixel_bytes", tibi_pixel_bytes, pixel_bytes);
    expect_table("tibi_directory_bytes", tibi_directory_bytes, directory_bytes);
    EXPECT_EQ(kTibiDirectoryOffset, 0xD000);
    EXPECT_EQ(kTibiExpandedBytes, 0x6800);
    EXPECT_EQ(kTibiFrameSize, 64);
    EXPECT_EQ(kTibiOrigin, 32);
}

TEST(FormatTables, BuffersRingAndPaletteBank) {
    // Sections 1, 3 and 7.
    EXPECT_EQ(kRingStart, 0x3DE);
    EXPECT_EQ(kHistoryRingBytes, 1024u);
    EXPECT_EQ(kMaxPackedLength, 0x80000);
    EXPECT_EQ(kWorkBytes, 0xC0000u);
    EXPECT_EQ(kCanvasBytes, 0x60000u);
    EXPECT_EQ(kPaletteBankBytes, 25696u);
    EXPECT_EQ(kFullPaletteOffset, 25184u);
    EXPECT_EQ(kPaletteBytes, 512u);
}

}  // namespace
}  // namespace vorkel

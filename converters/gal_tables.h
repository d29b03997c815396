// The fixed layout of a GAL archive's 39 decoded segments: where each
// segment's frame directory starts, and where its packed 4-bit pixel area
// starts (the directory ends there). Shared by the converter and the
// builders that write GAL files.
#pragma once

#include <array>
#include <cstdint>

namespace vorkel {

inline constexpr int kGalSegments = 39;

inline constexpr std::array<std::int64_t, kGalSegments> gal_directory_start = {
    492, 444, 552, 840, 852, 852,  1052, 1044, 1020, 1292, 1436, 1348, 408, 528, 448,  808, 740, 784, 744, 824,
    864, 532, 496, 508, 640, 3172, 1228, 476,  604,  560,  532,  348,  372, 732, 1780, 744, 812, 800, 800,
};

inline constexpr std::array<std::int64_t, kGalSegments> gal_pixel_start = {
    69152, 43408, 48260, 43008, 39416, 36996, 37908, 34060, 33988, 63584, 50944, 62576, 11308,
    25796, 14324, 21428, 16112, 15388, 36092, 28844, 49732, 32868, 25896, 29596, 61340, 68104,
    58768, 12284, 21356, 22872, 11088, 11300, 12196, 54020, 43356, 45000, 39636, 43904, 42224,
};

// Every decoded segment's frames are drawn relative to this Canvas point.
inline constexpr int kGalOriginX = 32;
inline constexpr int kGalOriginY = 240;

// A palette slot: 64 sub-palettes of 32 bytes, one slot per three segments.
inline constexpr std::int64_t kGalPaletteSlotBytes = 2048;

}  // namespace vorkel

// The fixed layout of a TIBI archive, shared by the converter and the
// builders that write such files.
//
// A TIBI file is 13 chunks stored back to back from byte 0. Chunk i is
// tibi_pixel_bytes[i] bytes of 4-bit pixels (two per byte, left pixel in the
// high nibble) followed by tibi_directory_bytes[i] bytes holding one group of
// the frame directory.
#pragma once

#include <array>
#include <cstdint>

namespace vorkel {

inline constexpr int kTibiChunks = 13;

inline constexpr std::array<std::int64_t, kTibiChunks> tibi_pixel_bytes = {
    0x6000, 0x6000, 0x5800, 0x5000, 0x6800, 0x6000, 0x5800, 0x5800, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000,
};
inline constexpr std::array<std::int64_t, kTibiChunks> tibi_directory_bytes = {
    4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 6144, 4096, 4096, 2310,
};

// Where a chunk lands in the WorkBuffer: the pixel area at 0, the directory
// at 0xD000. Always 0x6800 packed bytes are expanded, filling the 0xD000
// bytes below the directory, whatever the chunk's own pixel size.
inline constexpr std::int64_t kTibiDirectoryOffset = 0xD000;
inline constexpr std::int64_t kTibiExpandedBytes = 0x6800;

// Frames are 64 x 64 with the origin of piece positions at (32, 32).
inline constexpr int kTibiFrameSize = 64;
inline constexpr int kTibiOrigin = 32;

}  // namespace vorkel

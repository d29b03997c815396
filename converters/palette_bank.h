// The PaletteBank: the first 25184 bytes of PAL.BIN (the 16-colour
// sub-palettes the GAL archives take) followed by the 512 bytes of file `0`
// that begin at offset 230422 (the 256-colour palette of the TIBI archives).
#pragma once

#include <cstdint>

#include "core/input_file.h"
#include "core/work_buffers.h"

namespace vorkel {

inline constexpr std::int64_t kPalBinBytes = 0x6260;         // 25184
inline constexpr std::int64_t kZeroPaletteOffset = 0x38416;  // 230422

// Fills the PaletteBank from the two files, each read from its start.
// Short files are not noticed: the bytes they do not reach stay as they were.
void fill_palette_bank(WorkBuffers& b, InputFile& pal_bin, InputFile& zero);

}  // namespace vorkel

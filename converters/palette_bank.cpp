/*
 * Fills the PaletteBank with two reads, each after its own seek, so the files' earlier positions
 * don't matter.
 */
#include "converters/palette_bank.h"

namespace vorkel {

void fill_palette_bank(WorkBuffers& b, InputFile& pal_bin, InputFile& zero) {
    pal_bin.seek(0);
    pal_bin.read_into(b.palette_bank, 0, kPalBinBytes);
    zero.seek(kZeroPaletteOffset);
    zero.read_into(b.palette_bank, static_cast<std::int64_t>(kFullPaletteOffset), kPaletteBytes);
}

}  // namespace vorkel

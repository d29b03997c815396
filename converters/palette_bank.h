// The PaletteBank: the first 25184 bytes of PAL.BIN (the 16-colour
// sub-palettes the GAL archives take) followed by the 512 bytes of file `0`
// that begin at offset 230422 (the 256-colour palette of the TIBI archives).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/input_file.h"
#include "core/work_buffers.h"

namespace vorkel {

inline constexpr std::int64_t kPalBinBytes = 0x6260;         // 25184
inline constexpr std::int64_t kZeroPaletteOffset = 0x38416;  // 230422

// Fills the PaletteBank from the two files, each read from its start.
// Short files are not noticed: the bytes they do not reach stay as they were.
void fill_palette_bank(WorkBuffers& b, InputFile& pal_bin, InputFile& zero);

// The PaletteBank made from the bytes of the two files, as
// fill_palette_bank makes it from the files (zeros where they are short).
// Throws std::bad_alloc.
std::vector<std::uint8_t> palette_bank_of(ConstByteSpan pal_bin, ConstByteSpan zero);

// Where the PaletteBank's bytes come from: PAL.BIN's first bytes, then the
// block of file `0`, one after the other.
struct PaletteFile {
    const char* name;
    std::int64_t bank_start, bank_end;  // its part of the bank
    std::int64_t file_offset;           // where that part starts in the file
};
inline constexpr std::array<PaletteFile, 2> kPaletteFiles = {{
    {"PAL.BIN", 0, kPalBinBytes, 0},
    {"0", static_cast<std::int64_t>(kFullPaletteOffset), static_cast<std::int64_t>(kFullPaletteOffset + kPaletteBytes),
     kZeroPaletteOffset},
}};

// Palette entries first to first + count - 1 of a frame show the colour
// words of kPaletteFiles[file] from `word` on (the word at byte offset
// 2 x word of that file, high byte first, bit 15 not shown).
struct PaletteRun {
    int first = 0;
    int count = 0;
    int file = 0;
    std::int64_t word = 0;
    bool operator==(const PaletteRun&) const = default;
};

// The runs of a frame's palette copied from the bank: entries 0 to
// bank_bytes / 2 - 1 from bank offset bank_offset (a Picture's bank_offset
// and bank_bytes), one run per palette file they come from, in entry order;
// none for bank_offset < 0. Entries past them were not copied for the frame
// (they keep what an earlier segment left) and come from no word here.
std::vector<PaletteRun> palette_runs(std::int64_t bank_offset, std::int64_t bank_bytes);

}  // namespace vorkel

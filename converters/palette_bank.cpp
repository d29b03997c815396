/*
 * Fills the palette bank from two files, and traces a byte range of the bank back to the file
 * words it came from, split where one file's part ends.
 */
#include "converters/palette_bank.h"

#include <algorithm>

namespace vorkel {

void fill_palette_bank(WorkBuffers& b, InputFile& pal_bin, InputFile& zero) {
    pal_bin.seek(0);
    pal_bin.read_into(b.palette_bank, 0, kPalBinBytes);
    zero.seek(kZeroPaletteOffset);
    zero.read_into(b.palette_bank, static_cast<std::int64_t>(kFullPaletteOffset), kPaletteBytes);
}

std::vector<std::uint8_t> palette_bank_of(ConstByteSpan pal_bin, ConstByteSpan zero) {
    WorkBuffers b;
    // Only the bank is allocated, since fill_palette_bank writes to no other buffer.
    b.palette_bank.allocate(kPaletteBankBytes);
    InputFile pal, z;
    pal.attach_memory(pal_bin);
    z.attach_memory(zero);
    fill_palette_bank(b, pal, z);
    return {b.palette_bank.begin(), b.palette_bank.end()};
}

std::vector<PaletteRun> palette_runs(std::int64_t bank_offset, std::int64_t bank_bytes) {
    std::vector<PaletteRun> runs;
    if (bank_offset < 0 || bank_bytes <= 0) return runs;
    // As a frame's palette holds them: whole words, at most 256 of them.
    const std::int64_t first_word = bank_offset / 2;
    const std::int64_t end_word = first_word + std::min<std::int64_t>(bank_bytes / 2, kPaletteBytes / 2);
    for (std::size_t k = 0; k < kPaletteFiles.size(); ++k) {
        const PaletteFile& f = kPaletteFiles[k];
        const std::int64_t from = std::max(first_word, f.bank_start / 2);
        const std::int64_t to = std::min(end_word, f.bank_end / 2);
        // No overlap with this file's part: going on would push a run with a zero or negative
        // count.
        if (from >= to) continue;
        // Offset 25120 with 128 bytes gives two runs of 32 entries: PAL.BIN from word 12560, then
        // file `0` from word (230422 - 25184) / 2 + 12592 = 115211.
        runs.push_back(PaletteRun{static_cast<int>(from - first_word), static_cast<int>(to - from), static_cast<int>(k),
                                  (f.file_offset - f.bank_start) / 2 + from});
    }
    return runs;
}

}  // namespace vorkel

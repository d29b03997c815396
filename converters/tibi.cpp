// TIBI archives: 13 uncompressed chunks, each a 4-bit pixel area followed by
// a one-group frame directory; frames are drawn on a 64 x 64 canvas with the
// 256-colour palette from file `0`.
#include <cstring>

#include "converters/converters.h"
#include "converters/frame_directory.h"
#include "converters/tibi_tables.h"
#include "image/blit.h"
#include "image/bmp.h"

namespace vorkel {

std::int64_t begin_tibi(RunState& state) {
    set_canvas_size(state, kTibiFrameSize, kTibiFrameSize);
    // One palette for every frame: the 256 colours taken from file `0`.
    std::memcpy(state.palette.data(), state.palette_bank.data() + kFullPaletteOffset, kPaletteBytes);
    return 0;
}

void read_tibi_chunk(RunState& state, int chunk) {
    if (chunk < 0 || chunk >= kTibiChunks) return;
    // The chunks follow each other with nothing between them, so plain
    // sequential reads find them; there is never a seek. A short read
    // leaves the bytes it did not fill as they were.
    const auto i = static_cast<std::size_t>(chunk);
    state.input.read_into(state.work, 0, tibi_pixel_bytes[i]);
    state.input.read_into(state.work, kTibiDirectoryOffset, tibi_directory_bytes[i]);
}

void convert_tibi_chunk(RunState& state, std::string_view base_name, std::int64_t& frame) {
    const ConstByteSpan work(state.work);
    // Always 0x6800 packed bytes are expanded. Past a shorter chunk's end
    // the WorkBuffer still holds the previous chunk's expanded pixels
    // (values 0 to 15), and those are expanded a second time.
    expand_nibbles(state, 0, kTibiExpandedBytes);

    // The directory is one group: F at 0xD001, the frame entries from
    // 0xD002, the piece records right after them, frame after frame.
    // Piece pixels start at 16 x A of the expanded area; bit 4 of the
    // record's flags byte mirrors the piece.
    walk_group(work, kTibiDirectoryOffset, [&](std::int64_t records, int pieces) {
        clear_canvas(state);
        for (int n = 0; n < pieces; ++n) {
            const PieceRecord piece = read_piece_record(work, records + kPieceRecordBytes * n);
            draw_piece(state, piece, 16 * std::int64_t{piece.a}, kTibiOrigin, kTibiOrigin,
                       (piece.flags & 0x10) != 0);
        }
        write_bmp(state, base_name, 0x2000 + frame);
        ++frame;
    });
}

void convert_tibi(RunState& state, std::string_view base_name) {
    std::int64_t frame = begin_tibi(state);  // counts frames across all chunks
    for (int i = 0; i < kTibiChunks; ++i) {
        print_countdown(state, kTibiChunks - 1 - i);
        read_tibi_chunk(state, i);
        convert_tibi_chunk(state, base_name, frame);
    }
    console_write(state, "\n");
}

}  // namespace vorkel

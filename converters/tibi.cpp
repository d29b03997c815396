// TIBI archives: 13 uncompressed chunks, each a 4-bit pixel area followed by
// a one-group frame directory; frames are drawn on a 64 x 64 canvas with the
// 256-colour palette from file `0`.
#include <array>
#include <cstdio>
#include <cstring>

#include "converters/converters.h"
#include "converters/frame_directory.h"
#include "image/blit.h"
#include "image/bmp.h"

namespace vorkel {
namespace {

constexpr int kChunks = 13;
constexpr std::int64_t kDirectoryOffset = 0xD000;
// Always this many packed bytes are expanded, whatever the chunk's size:
// past a shorter chunk the previous chunk's bytes are expanded again.
constexpr std::int64_t kExpandedBytes = 0x6800;
constexpr int kOrigin = 32;

constexpr std::array<std::int64_t, kChunks> tibi_pixel_bytes = {
    0x6000, 0x6000, 0x5800, 0x5000, 0x6800, 0x6000, 0x5800,
    0x5800, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000,
};
constexpr std::array<std::int64_t, kChunks> tibi_directory_bytes = {
    4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 6144, 4096, 4096, 2310,
};

}  // namespace

void convert_tibi(RunState& state, std::string_view base_name) {
    set_canvas_size(state, 64, 64);
    std::memcpy(state.palette.data(), state.palette_bank.data() + kFullPaletteOffset, kPaletteBytes);
    std::int64_t frame = 0;
    const ConstByteSpan work(state.work);

    for (int i = 0; i < kChunks; ++i) {
        char line[8];
        std::snprintf(line, sizeof line, "%2d\r", kChunks - 1 - i);
        console_write(state, line);
        console_flush(state);

        state.input.read_into(state.work, 0, tibi_pixel_bytes[static_cast<std::size_t>(i)]);
        state.input.read_into(state.work, kDirectoryOffset, tibi_directory_bytes[static_cast<std::size_t>(i)]);
        expand_nibbles(state, 0, kExpandedBytes);

        walk_group(work, kDirectoryOffset, [&](std::int64_t records, int pieces) {
            clear_canvas(state);
            for (int n = 0; n < pieces; ++n) {
                const PieceRecord piece = read_piece_record(work, records + kPieceRecordBytes * n);
                draw_piece(state, piece, 16 * std::int64_t{piece.a}, kOrigin, kOrigin,
                           (piece.flags & 0x10) != 0);
            }
            write_bmp(state, base_name, 0x2000 + frame);
            ++frame;
        });
    }
    console_write(state, "\n");
}

}  // namespace vorkel

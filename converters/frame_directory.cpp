#include "converters/frame_directory.h"

#include <algorithm>
#include <cstdio>

#include "image/blit.h"

namespace vorkel {

PieceRecord read_piece_record(ConstByteSpan buf, std::int64_t offset) {
    PieceRecord r;
    r.a = read_be16(buf, offset);
    r.p = byte_at(buf, offset + 3);
    r.w = read_be16(buf, offset + 4);
    r.h = read_be16(buf, offset + 6);
    r.flags = byte_at(buf, offset + 11);
    r.x = read_be16(buf, offset + 12);
    r.y = read_be16(buf, offset + 14);
    return r;
}

void expand_nibbles(RunState& state, std::int64_t offset, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(state.work.size());
    if (offset < 0 || offset >= size || count <= 0) return;
    count = std::min(count, (size - offset) / 2);
    std::uint8_t* w = state.work.data() + offset;
    for (std::int64_t j = count - 1; j >= 0; --j) {
        const std::uint8_t b = w[j];
        w[2 * j] = static_cast<std::uint8_t>(b >> 4);
        w[2 * j + 1] = static_cast<std::uint8_t>(b & 0x0F);
    }
}

void draw_piece(RunState& state, const PieceRecord& piece, std::int64_t pixels, int origin_x,
                int origin_y, bool mirror) {
    const std::uint32_t flags = (16u * piece.p & 0xFF) | (mirror ? 0x1000u : 0u);
    blit_piece(state, pixels, piece.w, piece.h, (piece.x + origin_x) & 0xFFFF,
               (piece.y + origin_y) & 0xFFFF, flags);
}

void print_countdown(RunState& state, int remaining) {
    char line[16];
    std::snprintf(line, sizeof line, "%2d\r", remaining);
    console_write(state, line);
    console_flush(state);
}

}  // namespace vorkel

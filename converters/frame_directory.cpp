/*
 * Decodes piece records, widens packed 4-bit pixels to one byte each and back in place, and draws
 * pieces from the widened bytes.
 */
#include "converters/frame_directory.h"

#include <algorithm>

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

void expand_nibbles(ByteSpan work, std::int64_t offset, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(work.size());
    if (offset < 0 || offset >= size || count <= 0) return;
    // Each packed byte needs two output bytes: with 9 bytes left, a count of 8 drops to 4.
    count = std::min(count, (size - offset) / 2);
    std::uint8_t* w = work.data() + offset;
    // Runs backwards because byte j spreads to 2j and 2j + 1; going forwards would overwrite w[1]
    // before it was read.
    for (std::int64_t j = count - 1; j >= 0; --j) {
        const std::uint8_t b = w[j];
        w[2 * j] = nibble_of(b, 0);
        w[2 * j + 1] = nibble_of(b, 1);
    }
}

void pack_nibbles(ByteSpan work, std::int64_t offset, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(work.size());
    if (offset < 0 || offset >= size || count <= 0) return;
    count = std::min(count, (size - offset) / 2);
    std::uint8_t* w = work.data() + offset;
    // Forwards here, as the write at j never reaches a pair still unread.
    for (std::int64_t j = 0; j < count; ++j) w[j] = packed_pixels(w[2 * j], w[2 * j + 1]);
}

DrawnPiece draw_piece(Canvas& canvas, ConstByteSpan work, const PieceRecord& piece, std::int64_t pixels, int origin_x,
                      int origin_y, bool mirror) {
    // Positions wrap at 16 bits: x = 0xFFF0 with origin 32 gives 16.
    const DrawnPiece drawn{
        (piece.x + origin_x) & 0xFFFF, (piece.y + origin_y) & 0xFFFF, piece.w, piece.h, piece.p & 0x0F, mirror, pixels};
    // The mask keeps P mod 16: P = 0x13 gives 0x130, then 0x30.
    const std::uint32_t flags = (16u * piece.p & 0xFF) | (mirror ? 0x1000u : 0u);
    blit_piece(canvas, work, pixels, piece.w, piece.h, drawn.x, drawn.y, flags);
    return drawn;
}

}  // namespace vorkel

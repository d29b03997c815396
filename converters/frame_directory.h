// The frame directory shared by the GAL and TIBI archives: groups of frames,
// each frame a list of 16-byte piece records. All reads go through the
// bounds-checked helpers: a directory that runs off the WorkBuffer reads
// zeros there.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "core/work_buffers.h"
#include "image/picture.h"

namespace vorkel {

inline constexpr std::int64_t kPieceRecordBytes = 16;

// A 16-byte piece record; multi-byte fields are big-endian.
struct PieceRecord {
    std::uint16_t a = 0;     // pixel start, in 16-byte units
    std::uint8_t p = 0;      // sub-palette number
    std::uint16_t w = 0;     // width in pixels
    std::uint16_t h = 0;     // height in pixels
    std::uint8_t flags = 0;  // bit 4: mirror (TIBI only)
    std::uint16_t x = 0;     // added to the frame origin mod 65536
    std::uint16_t y = 0;

    // 16 x A + W x H: how far past the pixel base this piece's pixels reach.
    std::int64_t extent() const { return 16 * std::int64_t{a} + std::int64_t{w} * h; }
};

PieceRecord read_piece_record(ConstByteSpan buf, std::int64_t offset);

// Visits the frames of the group at `offset`: for frame k, `visit` gets the
// offset of its first piece record and its piece count. Returns the offset
// just past the group's last piece record.
// A template, so a walk over many empty groups costs no allocation.
template <typename Visit>
std::int64_t walk_group(ConstByteSpan buf, std::int64_t offset, Visit&& visit) {
    const int frames = byte_at(buf, offset + 1);
    std::int64_t records = offset + 2 + 2 * std::int64_t{frames};
    for (int k = 0; k < frames; ++k) {
        const int pieces = byte_at(buf, offset + 3 + 2 * std::int64_t{k});
        visit(records, pieces);
        records += kPieceRecordBytes * pieces;
    }
    return records;
}

// A packed pixel byte holds two 4-bit pixels, the first (left) one in the
// high nibble. Nibble 0 is the high one, nibble 1 the low one.
constexpr std::uint8_t nibble_of(std::uint8_t packed, int nibble) {
    return static_cast<std::uint8_t>(nibble == 0 ? packed >> 4 : packed & 0x0F);
}
constexpr std::uint8_t packed_pixels(std::uint8_t first, std::uint8_t second) {
    return static_cast<std::uint8_t>((first & 0x0F) << 4 | (second & 0x0F));
}

// Turns `count` bytes at `offset` into 2 x count bytes in place, nibble 0
// first. The count is clipped so the output stays in the buffer.
void expand_nibbles(ByteSpan work, std::int64_t offset, std::int64_t count);

// The inverse: 2 x count expanded bytes at `offset` back into `count`
// packed bytes in place, clipped as expand_nibbles clips. Only the low four
// bits of each expanded byte are kept.
void pack_nibbles(ByteSpan work, std::int64_t offset, std::int64_t count);

// Where an expanded byte came from: the offset of its packed byte before
// expand_nibbles ran, and which of its nibbles it is.
struct NibbleSource {
    std::int64_t byte = 0;
    int nibble = 0;
    bool operator==(const NibbleSource&) const = default;
};

// For expand_nibbles(work, area, count): the source of the expanded byte at
// `offset`, or nothing when it lies outside the 2 x count bytes made.
constexpr std::optional<NibbleSource> nibble_source(std::int64_t area, std::int64_t count, std::int64_t offset) {
    if (offset < area || count <= 0 || (offset - area) / 2 >= count) return std::nullopt;
    return NibbleSource{area + (offset - area) / 2, static_cast<int>((offset - area) % 2)};
}

// The same as one range, for a lookup per pixel: the expanded bytes at
// WorkBuffer offsets `first` to `end` (not included) come from the stored
// pixels numbered 2 x byte + nibble, each offset's being the offset plus
// `first` (the area); no other offset's is stored.
struct NibbleRange {
    std::int64_t first = 0, end = 0;
    constexpr std::optional<std::int64_t> stored(std::int64_t offset) const {
        if (offset < first || offset >= end) return std::nullopt;
        return offset + first;
    }
};

constexpr NibbleRange nibble_range(std::int64_t area, std::int64_t count) {
    return {area, count <= 0 ? area : area + 2 * count};
}

// Draws one piece with pixel value 16 x (P mod 16) added and the mirror bit
// given, at the origin plus (X, Y) mod 65536, from WorkBuffer offset
// `pixels`; returns the piece as drawn.
DrawnPiece draw_piece(Canvas& canvas, ConstByteSpan work, const PieceRecord& piece, std::int64_t pixels, int origin_x,
                      int origin_y, bool mirror);

}  // namespace vorkel

// Lossless WebP (VP8L) bitstreams of indexed pictures, made here rather
// than by libwebp: its encoder, even at its lowest effort, analyses every
// picture as if it could hold any colours, and that cost more than all
// else in a run writing the frames of a GAL archive as WebP animations.
//
// A picture of at most 256 colours needs little of the format: the colour
// table (the colour indexing transform, with pixels bundled two, four or
// eight to a byte when it has at most 16 colours), then the table's
// indices, each either a literal or a copy from the pixel left of it,
// above it or above it to either side, under one prefix code for all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorkel {

// Appends to `out` the VP8L bitstream (from its signature byte on; no
// chunk head) of the width x height picture (both 1 to 16383) whose rows
// of indices start `stride` bytes apart at `indices`, index i shown as
// `colours[i]` (ARGB, alpha in the top byte). Only the colours of indices
// the picture uses go into the file; its header says it uses alpha when
// one of those is not opaque. Throws std::invalid_argument for a size out
// of range or a stride shorter than a row.
void encode_vp8l(const std::uint8_t* indices, std::size_t stride, int width, int height,
                 const std::array<std::uint32_t, 256>& colours, std::vector<std::uint8_t>& out);

}  // namespace vorkel

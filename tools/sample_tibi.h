// Builders of TIBI files for the sample disc, the tests and the fuzz seeds.
//
// A chunk is described by its expanded pixel area (one 4-bit value per
// byte, the way the converter sees it after expansion) and its frames; the
// builder packs the pixels two to a byte, writes the one-group directory and
// pads both parts to the chunk's fixed sizes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "converters/tibi_tables.h"
#include "tools/sample_disc.h"

namespace vorkel::sample {

// One piece record. X and Y count from the frame origin (32, 32) and are
// stored modulo 65536, so negative offsets can be given as they are.
struct TibiPiece {
    int a = 0;      // pixels start at 16 x A of the expanded area
    int p = 0;      // sub-palette number: 16 x (P AND 15) is added to each pixel
    int w = 0;
    int h = 0;
    int flags = 0;  // bit 4 (0x10) mirrors the piece
    int x = 0;
    int y = 0;
};
using TibiFrame = std::vector<TibiPiece>;

struct TibiChunk {
    // Expanded pixel values 0 to 15; at most 2 x tibi_pixel_bytes[i] of them.
    Bytes pixels;
    std::vector<TibiFrame> frames;
    // When set, these are the chunk's bytes exactly, whatever their length;
    // `pixels` and `frames` are then ignored.
    std::optional<Bytes> raw;

    // Appends `image` (values 0 to 15, rows one after another) at the next
    // multiple of 16 of the pixel area and returns its A.
    int add_pixels(const Image& image);
};

// The 16 stored bytes of a piece record, multi-byte fields big-endian.
Bytes tibi_piece_record(const TibiPiece& piece);
// Two values per byte, the first in the high nibble; an odd count is
// padded with a 0 value.
Bytes tibi_pack_pixels(const Bytes& values);
// One group: byte 1 = F, F frame entries (byte 1 = piece count), then the
// records of every frame in order.
Bytes make_tibi_directory(const std::vector<TibiFrame>& frames);
// Chunk `index` of a file: its packed pixel area, then its directory, each
// padded with zeros to its fixed size. Throws std::invalid_argument when
// either part does not fit.
Bytes make_tibi_chunk(int index, const TibiChunk& chunk);
// The 13 chunks back to back.
Bytes make_tibi_file(const std::array<TibiChunk, kTibiChunks>& chunks);

// The sample disc's archive: a small figure walking and facing both ways
// (mirrored pieces), a sub-palette number above 15, a chunk without frames.
std::array<TibiChunk, kTibiChunks> sample_tibi_chunks();

// Writes the sample disc's TIBI files into `dir` and appends their names.
void write_tibi_samples(const std::string& dir, std::vector<std::string>& names);

}  // namespace vorkel::sample

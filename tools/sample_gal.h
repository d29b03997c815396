// Builders of GAL files for the sample disc, the tests and the fuzz seeds.
//
// A GAL file is 39 packed segments, each starting at a multiple of 2048.
// A decoded segment holds, from gal_directory_start[i], a frame directory
// (groups of frames, each frame a list of 16-byte piece records) and, from
// gal_pixel_start[i], the pieces' pixels packed two to a byte. Pieces
// address their pixels from their group's pixel base, which moves on after
// each group by the largest 16 x A + W x H of its pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sample_disc.h"

namespace vorkel::sample {

// The bytes the format leaves unused (header and frame-entry byte 0, record
// bytes 2 and 8-10, alignment filler) are written as this value, so that a
// reader that looks at them shows it.
inline constexpr std::uint8_t kGalUnusedByte = 0xEE;

// A 16-bit field holding v; negative numbers become their 16-bit pattern.
constexpr std::uint16_t u16(int v) { return static_cast<std::uint16_t>(v); }

struct GalPiece {
    std::uint16_t a = 0;  // pixel start from the group's base, in 16-byte units
    std::uint8_t p = 0;   // sub-palette number
    std::uint16_t w = 0;
    std::uint16_t h = 0;
    std::uint8_t flags = 0;
    std::uint16_t x = 0;  // added to the frame origin (32, 240) mod 65536
    std::uint16_t y = 0;
    // W x H values 0 to 15 (0 transparent), rows one after another; empty
    // leaves the piece's pixel bytes to other pieces (or zero).
    std::vector<std::uint8_t> pixels;

    std::int64_t extent() const { return 16 * std::int64_t{a} + std::int64_t{w} * h; }
};

struct GalFrame {
    std::vector<GalPiece> pieces;
};

struct GalGroup {
    std::vector<GalFrame> frames;  // none is allowed: the group then takes 2 bytes
};

struct GalSegment {
    std::vector<GalGroup> groups;
    // The bytes before the directory; unset: a non-zero pattern, so that a
    // walk starting too early shows.
    std::optional<Bytes> before_directory;
    // When set, goes into the file as this segment's stream instead of the
    // encoded layout (for broken or hand-made streams).
    std::optional<Bytes> raw_stream;
};

// A piece showing `image` (values 0 to 15) with its pixels at unit A.
GalPiece gal_piece(const Image& image, std::uint16_t a, std::uint8_t p, int x, int y);

// The first 16-byte unit past the pixels of every piece in the group.
std::uint16_t next_free_unit(const GalGroup& group);

// The decoded bytes of segment i (0 to 38). Throws std::invalid_argument
// when the directory does not fit below gal_pixel_start[i], a count does
// not fit its byte, a pixel is not 4-bit, a piece's pixel count is not
// W x H, two pieces disagree on a shared pixel, or the pixels do not fit
// the WorkBuffer.
Bytes lay_out_gal_segment(int i, const GalSegment& segment);

// A complete GAL file of exactly 39 segments: each encoded as a packed
// stream (or its raw_stream taken as it is), zero-padded to a multiple of
// 2048.
Bytes make_gal_file(const std::vector<GalSegment>& segments);

// The sample disc's GAL archive: a walking stick figure built from head,
// torso, arm, leg and shadow pieces on different sub-palettes, a group
// with no frames, and a bouncing ball with its shadow; every frame carries
// a label with its segment number.
std::vector<GalSegment> sample_gal_segments();

// Writes the sample disc's GAL files into `dir` and appends their names.
void write_gal_samples(const std::string& dir, std::vector<std::string>& names);

}  // namespace vorkel::sample

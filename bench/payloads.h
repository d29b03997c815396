// Payloads made like the disc's data, for the decoding benchmarks: decoded
// tile screens, decoded GAL segments, TIBI chunks and a mix. Each kind comes
// as several different inputs, so a benchmark that rotates through them
// measures no single input's pattern. Deterministic (fixed seeds), so every
// run measures the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorkel::bench {

struct PayloadSet {
    std::string name;
    std::vector<std::vector<std::uint8_t>> inputs;
};

// The number of inputs of each kind.
inline constexpr int kPayloadVariants = 8;

// A 320 x 240 screen as the six 128 x 128 tile sheets it decodes to, after
// the 64 leading bytes.
std::vector<std::uint8_t> tile_screen_payload(int variant);
// The same, of a screen drawn in one 16-colour sub-palette with its shades
// ordered-dithered (4 x 4 threshold pattern): gradients, shapes and text,
// as screens of 16-colour art look; far more, shorter copies than the
// plain screens give.
std::vector<std::uint8_t> dithered_tile_screen_payload(int variant);
// A decoded GAL segment: the bytes before its directory, a directory of
// groups, frames and piece records filling most of the room up to the
// segment's pixel start, and the pieces' 4-bit pixels packed two a byte.
std::vector<std::uint8_t> gal_segment_payload(int variant);
// A TIBI chunk: its packed 4-bit pixel area and its one-group directory.
std::vector<std::uint8_t> tibi_chunk_payload(int variant);
// Piece records, text, runs of one value, ramps and a tenth of noise.
std::vector<std::uint8_t> mixed_payload(int variant);

// Every kind with kPayloadVariants inputs.
std::vector<PayloadSet> all_payload_sets();

}  // namespace vorkel::bench

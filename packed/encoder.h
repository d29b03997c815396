// Encoder for the packed-stream format: the inverse of decode_packed_stream.
// Used by the sample-disc builder, the tests, the fuzz seeds and the
// benchmarks to make streams that decode to chosen bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.h"

namespace vorkel {

// Encodes `data` (1 to 0xC0000 bytes) as a complete packed stream: length
// word, coded bytes, zero filler to a multiple of 4. Decoding the result
// from a fresh state gives `data` back. Greedy: the longest ring match
// (lengths 3 to 34, up to 1024 bytes back) or near match (lengths 2 to 5,
// distance 1 to 15), literal runs of 8 to 71 bytes over stretches that do
// not compress, single literals otherwise. Throws std::invalid_argument for
// empty or oversized data, or when the coded bytes would not fit a stream.
std::vector<std::uint8_t> encode_packed_stream(ConstByteSpan data);

}  // namespace vorkel

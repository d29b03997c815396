// Decoder of the packed streams most input files use: a little-endian
// length word L, L coded bytes, filler to a multiple of 4. See
// docs/formats.md for the token table and the quirks kept here on purpose.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/input_file.h"
#include "core/work_buffers.h"

namespace vorkel {

inline constexpr std::int32_t kMaxPackedLength = 0x80000;  // exclusive
inline constexpr std::int32_t kRingStart = 0x3DE;

// Four bytes, least significant first.
constexpr std::uint32_t read_le32(const std::uint8_t bytes[4]) { return read_le32_at(ConstByteSpan(bytes, 4), 0); }

// Which decoding loop turns the coded bytes into output. Both give the same
// bytes and the same result on any input:
// - `fast` decodes into the scratch output with wide stores and unchecked
//   reads while it is far from the buffers' ends, and hands the last tokens
//   to the careful loop;
// - `careful` is the plain reading, kept as the reference beside it: one
//   byte at a time, every coded byte read through byte_at, the 1024-byte
//   history ring itself. Tests and the decoder's fuzz target run both.
enum class DecodePath { fast, careful };

// Reads one packed stream from the input file's current position and
// decodes it into the WorkBuffer from offset 0. Returns the number of bytes
// written, or -1 when the length word is 0, negative, 0x80000 or more, or
// is itself cut short by the end of the file (then only the length bytes
// are consumed and the WorkBuffer is unchanged). A stream whose coded
// bytes run past the end of the file is decoded all the same: past the
// cut, the PackedBuffer still holds what the stream before left there.
std::int64_t decode_packed_stream(WorkBuffers& buffers, InputFile& input, DecodePath path = DecodePath::fast);

// The decoding step alone: decodes `length` (1 to 0x7FFFF) coded bytes
// already in the PackedBuffer into the WorkBuffer. Exposed for benchmarks
// and tests.
std::int64_t decode_packed_buffer(WorkBuffers& buffers, std::int32_t length, DecodePath path = DecodePath::fast);

}  // namespace vorkel

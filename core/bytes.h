// Bounds-checked access to byte buffers.
//
// Every offset and size that comes out of an input file is untrusted. All
// reads and writes through a file-derived offset go through these helpers,
// so the checks live in one place: a read outside the buffer gives 0 and a
// write outside it is dropped. Offsets are 64-bit and signed, so callers can
// pass the raw result of their arithmetic (which may be negative or huge)
// without a wrap-around first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorkel {

using ByteSpan = std::span<std::uint8_t>;
using ConstByteSpan = std::span<const std::uint8_t>;

// True when [offset, offset + count) lies inside a buffer of `size` bytes.
// Compares one quantity at a time so nothing can overflow.
constexpr bool range_inside(std::int64_t offset, std::int64_t count, std::size_t size) {
    if (offset < 0 || count < 0) return false;
    const auto usize = static_cast<std::uint64_t>(size);
    const auto uoff = static_cast<std::uint64_t>(offset);
    if (uoff > usize) return false;
    return static_cast<std::uint64_t>(count) <= usize - uoff;
}

constexpr std::uint8_t byte_at(ConstByteSpan buf, std::int64_t offset) {
    return range_inside(offset, 1, buf.size()) ? buf[static_cast<std::size_t>(offset)] : 0;
}

constexpr void store_at(ByteSpan buf, std::int64_t offset, std::uint8_t value) {
    if (range_inside(offset, 1, buf.size())) buf[static_cast<std::size_t>(offset)] = value;
}

// 16-bit big-endian (high byte first), as the sprite records and colour
// words store them.
constexpr std::uint16_t read_be16(ConstByteSpan buf, std::int64_t offset) {
    return static_cast<std::uint16_t>((byte_at(buf, offset) << 8) | byte_at(buf, offset + 1));
}

// 32-bit little-endian, built byte by byte.
constexpr std::uint32_t read_le32_at(ConstByteSpan buf, std::int64_t offset) {
    return static_cast<std::uint32_t>(byte_at(buf, offset)) |
           static_cast<std::uint32_t>(byte_at(buf, offset + 1)) << 8 |
           static_cast<std::uint32_t>(byte_at(buf, offset + 2)) << 16 |
           static_cast<std::uint32_t>(byte_at(buf, offset + 3)) << 24;
}

}  // namespace vorkel

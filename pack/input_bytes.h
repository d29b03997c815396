// Reading an opened input into memory, for the parts of vorkel-pack that
// compare or check a file's pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/input_file.h"

namespace vorkel::pack {

// Source files and palette files larger than this are not rebuilt: far
// more than any file on a disc holds.
inline constexpr std::int64_t kMaxInputFileBytes = std::int64_t{256} << 20;

// Up to `most` bytes of an opened input, from where it stands.
inline std::vector<std::uint8_t> read_at_most(InputFile& input, std::int64_t most) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(1 << 16);
    while (static_cast<std::int64_t>(bytes.size()) < most) {
        const auto room = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(chunk.size()), most - static_cast<std::int64_t>(bytes.size())));
        const std::size_t n = input.read(ByteSpan(chunk.data(), room));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return bytes;
}

}  // namespace vorkel::pack

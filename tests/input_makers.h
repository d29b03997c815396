// Crafted inputs that more than one test file makes: PNG files put together
// chunk by chunk. (The GAL frame bomb is fixtures/sample_gal.h's.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorkel::testing {

// The zlib stream of `data` followed by `zeros` zero bytes, made a
// mebibyte at a time (so a few KiB of stream can inflate to many MiB).
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data, std::size_t zeros = 0);

// Rows of `width` pixels (packed at `bit_depth` bits) of `value`, each
// after its filter byte 0, as a PNG's IDAT stream holds them.
std::vector<std::uint8_t> png_rows(std::uint32_t width, std::uint32_t height, int bit_depth, std::uint8_t value);

// An indexed PNG put together chunk by chunk, with `idat` as the IDAT
// chunk's data, so a test can give it what no writer would. Palette entry i
// is the grey i x 40.
std::vector<std::uint8_t> crafted_png(std::uint32_t width, std::uint32_t height, int bit_depth, int palette_entries,
                                      const std::vector<std::uint8_t>& idat);

}  // namespace vorkel::testing

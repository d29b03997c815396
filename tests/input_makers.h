// Crafted inputs that more than one test file makes: a GAL file of far more
// frames than its bytes suggest, and PNG files put together chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorkel::testing {

// A GAL file whose segment 0 holds `groups` groups of 255 empty frames;
// every later segment's stream is rejected, so each walks what segment 0
// left in the WorkBuffer: thousands of frames from a few KiB (7,039 for
// two groups, over 65,536 for ten).
std::vector<std::uint8_t> gal_frame_bomb(int groups = 2);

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

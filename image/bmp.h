// Turning the Canvas and the current Palette into an uncompressed 8-bit BMP
// file in the program's directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_state.h"

namespace vorkel {

// Picture-number suffix of an output name:
//   number < 0            no suffix
//   0 .. 0x1FFF           two hex digits (low byte)
//   0x2000 .. 0x2FFF      three hex digits
//   0x3000 and above      number - 0x2000 in as many hex digits as it needs,
//                         so frame 4096 is "1000" and never reuses "000".
std::string picture_suffix(std::int64_t number);

// program_directory + base_name + suffix + ".BMP".
std::string output_path(const RunState& state, std::string_view base_name, std::int64_t number);

// Appends the low 16 / 32 bits of `value`, least significant byte first.
void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value);
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value);

// The BMP header and palette (the first 1078 bytes of the file) for the
// current Canvas and Palette, with room reserved for `reserve` bytes.
std::vector<std::uint8_t> bmp_header(const RunState& state, std::size_t reserve);

// The complete BMP file for the current Canvas and Palette.
std::vector<std::uint8_t> encode_bmp(const RunState& state);

// Writes the Canvas and Palette as one BMP file (or hands it to the run's
// picture sink). Throws Fatal when the file cannot be created or a pixel
// row cannot be written in full.
void write_bmp(RunState& state, std::string_view base_name, std::int64_t number);

}  // namespace vorkel

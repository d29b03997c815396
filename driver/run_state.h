// Everything one run owns: the four large buffers, the current palette, the
// canvas size, the decoder's history ring, the open input file and where
// pictures and console text go. One RunState lives for the whole run and is
// passed by reference; nothing is kept in globals.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/bytes.h"
#include "driver/input_file.h"

namespace vorkel {

inline constexpr std::size_t kCanvasBytes = 0x60000;
inline constexpr std::size_t kWorkBytes = 0xC0000;
// Room for the largest accepted stream (0x7FFFF coded bytes plus filler)
// and the few bytes a last token may read past it.
inline constexpr std::size_t kPackedBytes = 0x80000 + 0x100;
inline constexpr std::size_t kPaletteBankBytes = 0x6460;
inline constexpr std::size_t kPaletteBytes = 512;
inline constexpr std::size_t kHistoryRingBytes = 1024;
// The decoder writes a stream into a scratch copy of the WorkBuffer and
// moves it over when done, so that its fast path may store a few bytes past
// the current output; the slack holds those.
inline constexpr std::size_t kDecodeScratchBytes = kWorkBytes + 128;

// Offset of the 256-colour palette (the block taken from file `0`).
inline constexpr std::size_t kFullPaletteOffset = 0x6260;

struct Canvas {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A finished picture: its file name and the complete BMP bytes.
// Fuzzers and tests may take pictures here instead of writing files.
using PictureSink = std::function<void(const std::string& path, ConstByteSpan bmp)>;

struct RunState {
    // Allocates the four buffers zero-filled unless told not to (the driver
    // allocates them itself, after checking the arguments).
    explicit RunState(bool allocate = true);

    Canvas canvas;
    std::vector<std::uint8_t> work;          // WorkBuffer
    std::vector<std::uint8_t> packed;        // PackedBuffer
    std::vector<std::uint8_t> palette_bank;  // PaletteBank
    std::vector<std::uint8_t> decode_scratch;
    std::array<std::uint8_t, kPaletteBytes> palette{};
    std::array<std::uint8_t, kHistoryRingBytes> history_ring{};

    InputFile input;
    std::string program_directory;

    // Where console text goes; nullptr drops it.
    std::FILE* console = stdout;
    // When set, pictures go here instead of into files.
    PictureSink picture_sink;
};

// Allocates the Canvas pixels, PackedBuffer, WorkBuffer and PaletteBank,
// zero-filled; throws Fatal with the memory message when that fails.
void allocate_buffers(RunState& state);

// Writes console text: each line feed goes out as CR LF, a lone CR stays one
// byte, every other byte (Shift-JIS included) passes unchanged.
void console_write(RunState& state, std::string_view text);
void console_flush(RunState& state);

}  // namespace vorkel

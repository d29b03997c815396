// Everything one run owns: the four large buffers, the current palette, the
// canvas size, the decoder's history ring, the open input file and where
// pictures and console text go. One RunState lives for the whole run and is
// passed by reference; nothing is kept in globals.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Offset of the 256-colour palette (the block taken from file `0`).
inline constexpr std::size_t kFullPaletteOffset = 0x6260;

// A zero-filled byte buffer of fixed size. Its memory comes from calloc,
// so pages that a run never touches cost nothing: a raw screen uses a few
// dozen of the buffers' 800 pages.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(data_); }

    // Replaces the contents with `size` zero bytes; throws std::bad_alloc.
    void allocate(std::size_t size);

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* begin() { return data_; }
    std::uint8_t* end() { return data_ + size_; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }
    operator ByteSpan() { return {data_, size_}; }
    operator ConstByteSpan() const { return {data_, size_}; }
    // A copy of the contents, for tests that keep or compare them.
    operator std::vector<std::uint8_t>() const { return {data_, data_ + size_}; }
    friend bool operator==(const Buffer& a, const std::vector<std::uint8_t>& b) {
        return a.size_ == b.size() && std::equal(b.begin(), b.end(), a.data_);
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct Canvas {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Buffer pixels;
};

// A finished picture: its file name and the complete BMP bytes.
// Fuzzers and tests may take pictures here instead of writing files.
using PictureSink = std::function<void(const std::string& path, ConstByteSpan bmp)>;

struct RunState {
    // Allocates the four buffers zero-filled unless told not to (the driver
    // allocates them itself, after checking the arguments).
    explicit RunState(bool allocate = true);

    Canvas canvas;
    Buffer work;          // WorkBuffer
    Buffer packed;        // PackedBuffer
    Buffer palette_bank;  // PaletteBank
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

// The buffers one conversion works in: the Canvas, the WorkBuffer, the
// PackedBuffer, the PaletteBank, the current Palette and the decoder's
// history ring. One WorkBuffers lives for a whole run (or, in a program that
// converts many files at once, one per worker) and is passed by reference;
// nothing is kept in globals.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace vorkel {

inline constexpr std::size_t kCanvasBytes = 0x60000;
inline constexpr std::size_t kWorkBytes = 0xC0000;
// Room for the largest accepted stream (0x7FFFF coded bytes plus filler)
// and the few bytes a last token may read past it.
inline constexpr std::size_t kPackedBytes = 0x80000 + 0x100;
inline constexpr std::size_t kPaletteBankBytes = 0x6460;
inline constexpr std::size_t kPaletteBytes = 512;
inline constexpr std::size_t kHistoryRingBytes = 1024;
// The decoder's scratch output: 1024 zero bytes (what a copy reaching before
// a stream's start reads), then room for a whole WorkBuffer.
inline constexpr std::size_t kDecodeLeadBytes = 1024;
inline constexpr std::size_t kDecodeScratchBytes = kDecodeLeadBytes + kWorkBytes;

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
    Buffer(Buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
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

struct WorkBuffers {
    // Empty: no buffer allocated yet.
    WorkBuffers() = default;
    // The Canvas pixels, PackedBuffer, WorkBuffer, PaletteBank and the
    // decoder's scratch output allocated zero-filled, in that order; throws
    // std::bad_alloc.
    static WorkBuffers allocated();
    // Everything back to what allocated() gives, without new allocations.
    // The scratch output is left alone: its lead stays zero, and the decoder
    // writes every other byte of it before it reads it.
    void reset();

    Canvas canvas;
    Buffer work;          // WorkBuffer
    Buffer packed;        // PackedBuffer
    Buffer palette_bank;  // PaletteBank
    // Where the decoder's fast path writes before the result is copied into
    // the WorkBuffer (packed/decoder.cpp); its pages cost memory only once a
    // stream's output reaches them.
    Buffer decode_scratch;
    std::array<std::uint8_t, kPaletteBytes> palette{};
    std::array<std::uint8_t, kHistoryRingBytes> history_ring{};
};

}  // namespace vorkel

// What a converter produces: one finished picture, handed to a sink.
//
// A Picture is a view: its pixels, palette and pieces point into the
// converter's buffers and are valid only during the sink's call. A sink that
// keeps anything copies it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/input_kind.h"
#include "core/work_buffers.h"

namespace vorkel {

// How a picture is numbered in its file name.
enum class Numbering {
    None,    // the base name alone: raw screens, TITLE
    Screen,  // two hex digits: the OPENING screens 00 to 0C
    Frame,   // three hex digits from 000, more past FFF: GAL and TIBI frames
};

// One piece of a frame as it was drawn.
struct DrawnPiece {
    std::int64_t x = 0;  // Canvas position: origin + X (and Y) modulo 65536
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    int subpalette = 0;       // the sub-palette the pixels were drawn with (0 to 15)
    bool mirror = false;      // drawn right to left
    std::int64_t pixels = 0;  // WorkBuffer offset of its first pixel
};

struct Picture {
    std::string_view base_name;
    InputKind kind = InputKind::NotConvertible;
    Numbering numbering = Numbering::None;
    std::int64_t number = 0;  // screen index or frame counter (across the file)

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::span<const std::uint8_t> pixels;   // width x height indices, top row first
    std::span<const std::uint8_t> palette;  // 256 Colour15 words, high byte first (512 bytes)

    // Frames only (GAL and TIBI): where the frame came from and how it was drawn.
    int segment = -1;  // GAL segment or TIBI chunk
    int group = -1;
    int index = -1;  // frame within its group
    int origin_x = 0;
    int origin_y = 0;
    std::span<const DrawnPiece> pieces;
    // Frames only: palette entries 0 to bank_bytes / 2 - 1 are the words
    // copied for this frame from the PaletteBank at bank_offset; the
    // entries past them keep what was there before (-1, 0: none copied).
    std::int64_t bank_offset = -1;
    std::int64_t bank_bytes = 0;

    bool is_frame() const { return numbering == Numbering::Frame; }
};

// A picture that owns its pixels and palette: a copy of a converter's
// Picture that outlives the sink's call (for another thread to encode, or
// to compare later). Frame details and pieces are not kept.
struct OwnedPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, kPaletteBytes> palette{};
    bool frame = false;  // a sprite frame: index 0 is transparent
    // Frames only: the Picture's bank_offset and bank_bytes (which palette
    // entries were copied for the frame).
    std::int64_t bank_offset = -1;
    std::int64_t bank_bytes = 0;

    static OwnedPicture copy_of(const Picture& picture);
    // A view for the encoders; valid while this object lives.
    Picture view() const;
};

// A picture of the Canvas's visible area with `palette`; the caller fills
// in the rest.
Picture canvas_picture(const Canvas& canvas, std::span<const std::uint8_t> palette, std::string_view base_name,
                       InputKind kind);

// True when the picture holds width x height pixels (both above 0) and a
// whole palette: what every encoder needs.
bool picture_is_whole(const Picture& picture);

// A digest of pixels, for telling within one run whether two pictures'
// pixels are the same without keeping both: 64 bits, four lanes of eight
// bytes a step. Not kept anywhere, so it may change from build to build.
std::uint64_t pixels_digest(std::span<const std::uint8_t> pixels);

// The number part of a picture's file name:
//   None     ""
//   Screen   two hex digits of the low byte ("0C")
//   Frame    three hex digits from "000" to "FFF", then as many as the number
//            needs ("1000"), so no frame ever reuses another's name
std::string picture_suffix(Numbering numbering, std::int64_t number);

// The picture's name without directory or extension: base name and suffix.
std::string picture_stem(const Picture& picture);

// Where a converter's pictures go. progress() reports the count-down of the
// archives (segments or chunks still to come, down to 0).
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual void picture(const Picture& picture) = 0;
    virtual void progress(int remaining) { (void)remaining; }
};

}  // namespace vorkel

// One converter per input kind. Each is called with the input file at
// offset 0 and hands every picture it makes to the sink; it never opens an
// output file, writes the console or ends the run. Beside them, the
// encoders of the kinds whose pictures can be put back: each takes a file's
// bytes and what its screens or frames must show, and gives the new bytes or the
// reason they cannot be made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "converters/frame_directory.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "image/picture.h"

namespace vorkel {

// Raw screens, TITLE and OPENING screens are all 320 x 240.
inline constexpr std::int32_t kScreenWidth = 320;
inline constexpr std::int32_t kScreenHeight = 240;
inline constexpr std::size_t kScreenPixels = std::size_t{kScreenWidth} * kScreenHeight;

// The most frames a GAL or TIBI file may make before it is refused, unless
// the caller says otherwise: the sprite encoders' limit, the default of
// vorkel-extract's and vorkel-pack's --max-frames and the page's limit, one
// value by design (a file one of them takes, the others take too). Far above any
// real archive (the sample disc's GAL has a few hundred), far below what a
// few KiB of crafted bytes can make.
inline constexpr std::int64_t kDefaultMaxFrames = 65536;

// --- Putting edited screens back ---------------------------------------------

// 256 Colour15 words as a palette stores them.
using PaletteWords = std::array<std::uint16_t, 256>;

// One screen of a file as the encoders get it: what the file gives now and
// what it must give. Pixels are 320 x 240, top row first.
struct ScreenEdit {
    ConstByteSpan original;
    ConstByteSpan wanted;
    PaletteWords original_words{};  // as stored, bit 15 included
    PaletteWords wanted_words{};    // as they must be stored; a word equal to the original's is not written
};

struct EncodeRequest {
    std::string_view base_name;
    ConstByteSpan file;                   // the file's bytes as they are
    std::span<const ScreenEdit> screens;  // one per picture, in the order the converter makes them
    bool allow_grow = false;              // OPENING: the file may become longer than it was
};

// Why a file cannot be rebuilt: one small type for each refusal, holding
// only what it names. Screens are numbered by their index in the request;
// frames as the converter numbers them, and a frame's (x, y) is a pixel of
// its picture. The encoders give these values and no words: a program says
// each one in its own (vorkel-pack in pack/refusals.cpp, where a new type
// does not compile until it has its words).

// The screens.
struct ScreenCount {  // `count` screens given, `expected` needed
    std::int64_t count = 0, expected = 0;
    bool operator==(const ScreenCount&) const = default;
};
struct ScreenNotWhole {  // `screen` (as it is or as wanted) is not 320 x 240
    std::size_t screen = 0;
    bool operator==(const ScreenNotWhole&) const = default;
};
struct NoScreenOffset {  // the base name picks no raw screen offset
    bool operator==(const NoScreenOffset&) const = default;
};
struct PaletteBeyondFile {  // palette `entry` of `screen` differs but lies past the end of the file
    std::size_t screen = 0;
    int entry = 0;
    bool operator==(const PaletteBeyondFile&) const = default;
};
struct PixelBeyondFile {  // pixel (x, y) of `screen` differs but lies past the end of the file
    std::size_t screen = 0;
    std::int64_t x = 0, y = 0;
    bool operator==(const PixelBeyondFile&) const = default;
};
struct TitleTooLarge {  // the TITLE stream is `bytes` too long to end before its palette
    std::int64_t bytes = 0;
    bool operator==(const TitleTooLarge&) const = default;
};
struct ZeroOverNonZero {  // pixel (x, y) of `screen` is 0 where the screen before is not
    std::size_t screen = 0;
    std::int64_t x = 0, y = 0;
    bool operator==(const ZeroOverNonZero&) const = default;
};
struct StreamNotPackable {  // the stream encoder refused a screen's bytes, for `reason`
    std::string reason;
    bool operator==(const StreamNotPackable&) const = default;
};
// An OPENING or GAL file would be `bytes` longer and growing is not allowed.
struct FileGrows {
    std::int64_t bytes = 0;
    bool operator==(const FileGrows&) const = default;
};

// The sprite archives (GAL, TIBI).
struct FramePixel {
    std::int64_t frame = 0, x = 0, y = 0;
    bool operator==(const FramePixel&) const = default;
};
struct TooManyFrames {  // the archive makes at least `counted` frames, more than `limit`
    std::int64_t counted = 0, limit = 0;
    bool operator==(const TooManyFrames&) const = default;
};
struct NoSuchFrame {  // `frame` is given but the archive makes `count` frames
    std::int64_t frame = 0, count = 0;
    bool operator==(const NoSuchFrame&) const = default;
};
struct FrameGivenTwice {  // `frame` is given more than once
    std::int64_t frame = 0;
    bool operator==(const FrameGivenTwice&) const = default;
};
struct FrameSize {  // `frame` is given as `pixels` pixels, not the `expected` of its picture
    std::int64_t frame = 0, pixels = 0, expected = 0;
    bool operator==(const FrameSize&) const = default;
};
struct NoFrameSource {  // frames to load are given without `load`
    bool operator==(const NoFrameSource&) const = default;
};
struct NoPieceThere {  // no piece of the frame covers `at`, so it cannot show `value`
    FramePixel at;
    int value = 0;
    bool operator==(const NoPieceThere&) const = default;
};
// The piece showing `at` has the colours 0 and first_allowed to
// first_allowed + 14, and `value` is none of them.
struct OutsideSubPalette {
    FramePixel at;
    int value = 0;
    int first_allowed = 0;
    bool operator==(const OutsideSubPalette&) const = default;
};
// One stored pixel is to show `value` at `at` and `other_value` at `other`.
struct SharedPixelDiffers {
    FramePixel at;
    int value = 0;
    FramePixel other;
    int other_value = 0;
    bool operator==(const SharedPixelDiffers&) const = default;
};
// The piece pixel showing `at` (to be `value`) is not one the archive
// stores: left from an earlier segment or chunk, directory bytes, past the
// data.
struct PixelNotStored {
    FramePixel at;
    int value = 0;
    bool operator==(const PixelNotStored&) const = default;
};
struct GalTooLarge {  // a GAL file of 256 MiB or more, past where segments can start
    bool operator==(const GalTooLarge&) const = default;
};
struct SegmentNotPackable {  // the stream encoder refused GAL segment `segment`'s bytes, for `reason`
    int segment = 0;
    std::string reason;
    bool operator==(const SegmentNotPackable&) const = default;
};
// Drawn again from the new bytes, `frames` (the first few of them) are not
// as wanted; at `at`, the first of them, it shows `shown` where `wanted`
// was wanted.
struct FramesDisagree {
    std::vector<std::int64_t> frames;
    FramePixel at;
    int shown = 0, wanted = 0;
    bool operator==(const FramesDisagree&) const = default;
};
struct FrameCountChanged {  // drawn again from the new bytes, `made` frames, not `expected`
    std::int64_t made = 0, expected = 0;
    bool operator==(const FrameCountChanged&) const = default;
};

// An edited picture read by its colours (frames and screens; `at.frame`
// is the picture's number).
// Pixel `at` is `colour` (0xRRGGBB), which none of the entries it may take
// has; `nearest` holds the nearest of those entries, nearest first.
struct NearEntry {
    int entry = 0;
    std::uint32_t colour = 0;  // 0xRRGGBB
    bool operator==(const NearEntry&) const = default;
};
struct ColourNotAllowed {
    FramePixel at;
    std::uint32_t colour = 0;
    std::vector<NearEntry> nearest;
    bool operator==(const ColourNotAllowed&) const = default;
};
// Pixel `at` is neither opaque nor fully transparent.
struct PartlyTransparent {
    FramePixel at;
    int alpha = 0;
    bool operator==(const PartlyTransparent&) const = default;
};

using EncodeProblem =
    std::variant<ScreenCount, ScreenNotWhole, NoScreenOffset, PaletteBeyondFile, PixelBeyondFile, TitleTooLarge,
                 ZeroOverNonZero, StreamNotPackable, FileGrows, TooManyFrames, NoSuchFrame, FrameGivenTwice, FrameSize,
                 NoFrameSource, NoPieceThere, OutsideSubPalette, SharedPixelDiffers, PixelNotStored, GalTooLarge,
                 SegmentNotPackable, FramesDisagree, FrameCountChanged, ColourNotAllowed, PartlyTransparent>;

// The new file, or the problem (then `bytes` means nothing).
struct Encoded {
    std::vector<std::uint8_t> bytes;
    std::optional<EncodeProblem> problem;
};

// Checks that the request holds `expected` screens of 320 x 240 pixels.
std::optional<EncodeProblem> check_screen_edits(const EncodeRequest& request, std::size_t expected);

// Writes the words of `edit` that differ from its original words into
// `file` at `base`, high byte first. A word past the end of `file` makes it
// grow to base + 512 bytes when `grow` is set; otherwise that word's entry
// is returned (the words before it written), else -1.
int put_palette_words(std::vector<std::uint8_t>& file, std::int64_t base, const ScreenEdit& edit, bool grow);

// Raw screens: the fifth character of the base name picks the screen's
// offset. Returns false, without reading anything, for a character that has
// no offset (such names are not convertible).
bool raw_screen_offset(std::string_view base_name, std::int64_t& offset);

// Where the six blocks of a raw screen lie: WorkBuffer offset (rows 128
// bytes apart), width, height and Canvas position. Blocks 2 and 5 use the
// left 64 columns of their rows; blocks 3 to 5 their first 112 rows.
struct RawScreenBlock {
    std::int64_t src, w, h, x, y;
};
inline constexpr std::array<RawScreenBlock, 6> raw_screen_blocks = {{
    {0x0000, 128, 128, 0, 0},
    {0x4000, 128, 128, 128, 0},
    {0x8000, 64, 128, 256, 0},
    {0xC000, 128, 112, 0, 128},
    {0x10000, 128, 112, 128, 128},
    {0x14000, 64, 112, 256, 128},
}};
// A raw screen's record at its offset: the palette, WorkBuffer bytes 0 to
// 0x3FFF (block 0), 252 bytes no picture shows, WorkBuffer bytes 0x4000 to
// 0x17FFF (blocks 1 to 5).
inline constexpr std::int64_t kRawScreenBlock0 = 512;
inline constexpr std::int64_t kRawScreenUnshown = 252;
inline constexpr std::int64_t kRawScreenBlocks1To5 = kRawScreenBlock0 + 0x4000 + kRawScreenUnshown;
// The whole record, and the largest offset a name can pick for it.
inline constexpr std::int64_t kRawScreenRecordBytes = kRawScreenBlocks1To5 + 0x14000;
inline constexpr std::int64_t kRawScreenLargestOffset = 0xD6CC;
// Where in the record WorkBuffer byte `work` (0 to 0x17FFF) is stored.
constexpr std::int64_t raw_screen_record_offset(std::int64_t work) {
    return work < 0x4000 ? kRawScreenBlock0 + work : kRawScreenBlocks1To5 + (work - 0x4000);
}
void convert_raw_screen(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink);
// The edited pixels and palette words put into the record in place; the
// file keeps its length.
Encoded encode_raw_screen(const EncodeRequest& request);

void place_screen_tiles(WorkBuffers& b);
void convert_title(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink);
void convert_opening(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink);
// TITLE: the screen packed anew when a pixel changed (it must end before
// the palette at 0xB000), the changed palette words written.
Encoded encode_title(const EncodeRequest& request);
// OPENING: the 13 palettes, then each screen packed anew from the bytes
// its stream decoded to, changed where its picture is to differ; a screen
// whose bytes stay the same keeps its stream as the file has it.
Encoded encode_opening(const EncodeRequest& request);

void convert_gal(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink);
void convert_tibi(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink);

// --- Putting edited sprite frames back ---------------------------------------

// One frame of a GAL or TIBI archive as it must be shown: its number in the
// order the converter makes the frames, and its whole picture (GAL 160 x
// 304, TIBI 64 x 64 indices, top row first).
struct FrameEdit {
    std::int64_t frame = 0;
    ConstByteSpan pixels;
};

// The frames not given keep their pictures. Only the pieces' 4-bit pixels
// change; the layout (pieces, places, sizes, sub-palettes, sharing) stays,
// and so do the palettes the frames are shown with (changed colours would
// come beside the frames, in a field of their own).
//
// The wanted frames come either whole in `frames` or, so that memory does
// not grow with the number of edited frames, as the numbers in `edited`
// with `load`, which puts one frame's wanted pixels into its buffer each
// time the encoder needs them (while it traces the frame's segment or
// chunk, and again while it checks the rebuilt archive): only one frame's
// pixels are held at a time. `load` is given the frame as the file draws
// it now when the encoder has it at hand (while it traces), else nothing.
// `load` may throw to end the encoding; the encoder lets it pass. Both
// ways may be used at once.
using FrameSource = std::function<void(std::int64_t frame, const Picture* original, std::vector<std::uint8_t>& pixels)>;
struct SpriteEditRequest {
    std::string_view base_name;
    ConstByteSpan file;                           // the file's bytes as they are
    std::span<const FrameEdit> frames;            // in any order, each frame at most once
    bool allow_grow = false;                      // GAL: the file may become longer than it was
    std::int64_t max_frames = kDefaultMaxFrames;  // an archive making more frames is refused
    std::span<const std::int64_t> edited;         // frames loaded by `load`, in any order, each at most once
    FrameSource load;
};

// Each changed pixel of a frame is put into the piece that shows it: the
// last piece drawn over it whose own pixel there is not 0, or for a pixel
// that was 0 the last piece drawn over it at all. A pixel made 0 clears
// every piece pixel drawn there. Every frame is then drawn again from the
// new bytes by the converter and must be as wanted (edited or as before).
// GAL: a segment whose decoded bytes changed is packed anew and followed by
// zeros to the next 2048-byte boundary; the other segments keep their bytes.
Encoded encode_gal(const SpriteEditRequest& request);
// TIBI: the pixels are stored unpacked, so the new ones are written in
// place and the file keeps its length.
Encoded encode_tibi(const SpriteEditRequest& request);

// --- Edited pictures read by their colours ----------------------------------

// The entries a pixel of an edited picture may take, by the rule the frame
// encoders put pixels back with: for a frame, 0, the pixel's own index,
// and the colours of the piece that owns the pixel (the sub-palette of the
// piece shown there, or for a pixel that is 0 of the last piece drawn over
// it; none where no piece lies); for a screen, every entry of its palette.
//
// Maps `rgba` (the original's width x height pixels, four bytes each) to
// the indices `original` can store, into `out`. A pixel of alpha 0 is 0;
// an opaque one takes the allowed entry of its colour (entries' colours as
// pictures show them), its own index when that entry has the colour, else
// the lowest that has it. A pixel of another alpha, or of a colour no
// allowed entry has, is refused.
std::optional<EncodeProblem> colours_to_indices(const Picture& original, std::span<const std::uint8_t> rgba,
                                                std::vector<std::uint8_t>& out);

// The first pixel of `indices` (a frame's edited indices) that differs
// from `original` and is neither 0 nor a colour of the piece that owns it:
// what the frame encoders refuse it for (NoPieceThere, OutsideSubPalette).
// Nothing for a screen, or when every pixel may be stored.
std::optional<EncodeProblem> frame_pixel_refusal(const Picture& original, std::span<const std::uint8_t> indices);

// The number of pictures convert_gal or convert_tibi would make of the
// input, with nothing drawn; a program checks it before it writes anything
// of a file. GAL decodes each segment only as far as the furthest pixel
// start and expands its pixels only that far; TIBI reads the first two
// bytes of each chunk's directory and nothing else. Counting stops once it
// passes `stop_after`, so the result is then stop_after + 1 or a little
// more. The WorkBuffer is left as it was; the PackedBuffer, the history
// ring and the input's position are not: reset them before converting.
std::int64_t count_gal_frames(WorkBuffers& b, InputFile& input, std::int64_t stop_after);
std::int64_t count_tibi_frames(WorkBuffers& b, InputFile& input, std::int64_t stop_after);

// The steps of the two archive converters, one segment or chunk at a time.
// convert_gal and convert_tibi are these steps in a loop; the fuzzers run
// single steps on their own.

// Each GAL segment's stream starts at the next 2048-byte boundary after the
// file position where the one before ended (the mask keeps the position
// below 256 MiB).
constexpr std::int64_t next_gal_segment(std::int64_t position) { return (position + 0x7FF) & 0x0FFFF800; }

// What a GAL segment hands on to the next one.
struct GalRun {
    std::int64_t palette_offset = 0;  // running offset into the PaletteBank
    std::int64_t frame = 0;           // frames made so far
};

// Sets the 160 x 304 Canvas; returns the state of a run before segment 0.
GalRun begin_gal(WorkBuffers& b);

// Segment `segment` (0 to 38) after its stream was decoded into the
// WorkBuffer with result `decoded_end` (-1 when rejected): expands its
// pixels, takes its sub-palettes from the running offset and makes one
// picture per frame, numbered on from carried.frame. Does nothing for a
// segment number outside 0 to 38.
void convert_gal_segment(WorkBuffers& b, std::string_view base_name, int segment, std::int64_t decoded_end,
                         GalRun& carried, PictureSink& sink);

// Where the expanded pixel at WorkBuffer offset `offset` of segment
// `segment` came from (its decoded byte and nibble), the stream having
// decoded to `decoded_end` bytes: the pixel area from gal_pixel_start is
// expanded up to there. Nothing for an offset outside it.
std::optional<NibbleSource> gal_nibble_source(int segment, std::int64_t decoded_end, std::int64_t offset);
// The same as a NibbleRange: empty for a segment outside 0 to 38.
NibbleRange gal_nibble_range(int segment, std::int64_t decoded_end);

// Sets the 64 x 64 Canvas and the 256-colour palette every TIBI frame
// uses; returns the number of the first frame (0).
std::int64_t begin_tibi(WorkBuffers& b);

// Reads chunk `chunk` (0 to 12) from the input's current position: its
// pixel area to WorkBuffer offset 0, its directory to 0xD000. Reads
// nothing for a chunk number outside 0 to 12.
void read_tibi_chunk(WorkBuffers& b, InputFile& input, int chunk);

// Chunk `chunk`, now in the WorkBuffer: expands its pixels, walks its one
// group and makes one picture per frame, numbered on from `frame`.
void convert_tibi_chunk(WorkBuffers& b, std::string_view base_name, int chunk, std::int64_t& frame, PictureSink& sink);

// Where the expanded pixel at WorkBuffer offset `offset` of chunk `chunk`
// came from: its byte of the chunk (from chunk offset 0) and nibble.
// Nothing past the chunk's own pixel bytes, where the expanded bytes are
// the chunk before's left over.
std::optional<NibbleSource> tibi_nibble_source(int chunk, std::int64_t offset);
// The same as a NibbleRange: empty for a chunk outside 0 to 12.
NibbleRange tibi_nibble_range(int chunk);

}  // namespace vorkel

// Entry points shared by the libFuzzer targets and the ordinary test suite.
//
// Each target feeds one input (arbitrary bytes) through real library code
// and checks what comes out. A finding is reported as a non-empty
// description; a fuzzer turns it into a crash, a test into a failure, so
// that every kept input is replayed the same way in both places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vorkel::fuzz {

enum class Target {
    Decoder,    // two packed streams in a row on one run state, fast and careful path alike
    RoundTrip,  // encoder output decodes back to the input on both paths
    RawScreen,
    Title,
    Opening,
    Gal,
    Tibi,
    // Below the file level: one step of an archive converter on its own.
    GalSegment,  // byte 0 mod 39 picks the segment, the rest is its decoded bytes
    TibiChunk,   // byte 0 mod 13 picks the chunk, the rest is its bytes as read
    // Disc images.
    CueSheet,   // the bytes as a CUE sheet
    DiscImage,  // byte 0 mod 3 picks the sector layout, the rest is the image
    // Edited pictures that vorkel-pack reads.
    PictureFile,  // byte 0 even: the rest as a PNG, odd: as a BMP
    // Edited pictures back into a file of each kind with an encoder: the
    // file converted, its pictures changed as the edits at the input's
    // start say, encoded; accepted bytes must draw the edited pictures.
    RawScreenEdit,
    TitleEdit,
    OpeningEdit,
    GalEdit,
    TibiEdit,
    // The picture writers, their files read back by the libraries.
    PngWriter,        // one picture of the input's size, pixels and palette
    AnimationWriter,  // GIF or WebP frames of the input's pixels and palettes
    // A disc image opened from files as the programs open SOURCE.
    DiscFile,  // byte 0 picks ISO, BIN alone or BIN with a CUE sheet
};

// The targets' names: the fuzzer binaries are fuzz_<name>, their seeds and
// kept inputs live in directories of that name.
const std::vector<Target>& all_targets();
std::string_view target_name(Target target);
std::optional<Target> target_from_name(std::string_view name);

// A converter run stops after this many pictures: a hostile archive can
// describe hundreds of thousands of frames, and beyond the first few the
// same code runs again on the same kind of data.
inline constexpr int kMaxPictures = 24;

// Runs one input through the target; returns "" when every check holds,
// otherwise what went wrong.
std::string run_input(Target target, const std::uint8_t* data, std::size_t size);

// Checks one BMP file as the writer must produce it for a canvas of
// `width` x `height` whose pixels are `canvas` (row-major, top row first):
// the size field equals the byte count, the header fields are the fixed
// ones, palette entries have a zero fourth byte and 5-bit channels, and the
// rows are the canvas rows bottom-up. Returns "" or the first mismatch.
std::string check_bmp(ConstByteSpan bmp, std::int32_t width, std::int32_t height, ConstByteSpan canvas);

// The fixed PaletteBank the converter targets run with: the sample disc's
// PAL.BIN sub-palettes followed by its file 0 palette block.
const std::vector<std::uint8_t>& fixed_palette_bank();

}  // namespace vorkel::fuzz

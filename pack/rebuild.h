// Putting edited pictures back into the file they came from: compares each
// edited picture with what the file converts to, has the kind's encoder
// rebuild a file whose pictures changed, and converts the rebuilt file
// again to check that it gives exactly the edited pictures. Works on bytes
// in memory; reads and writes no file itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "converters/registry.h"
#include "core/bytes.h"
#include "image/picture_file.h"
#include "pack/messages.h"
#include "pack/refusals.h"

namespace vorkel::pack {

enum class Lookup { Missing, Found, Unreadable };

// Finds the edited picture of a picture stem (OPENING03, TITLE, GAL01A):
// Missing when there is none; Found with the picture in `out`; Unreadable
// with the reason in `error`. Either way `where` names the picture file for
// messages. `extracted` is the picture as the file gives it when it is
// compared, for a lookup with more than one place to take a picture from
// (a frame file and a sprite sheet) to tell which of them was edited; none
// when the picture is read again.
using EditedPictures = std::function<Lookup(const std::string& stem, const Picture* extracted, PictureFile& out,
                                            std::string& where, std::string& error)>;

// The whole file, for a rebuild: its bytes, or why they cannot be had.
using ReadWhole = std::function<std::optional<Refusal>(std::vector<std::uint8_t>& whole)>;

struct PackInput {
    const ConverterKind* kind = nullptr;
    std::string base_name;    // NAME, as the converters are given it
    std::string display;      // the file as messages name it
    ConstByteSpan original;   // the file's bytes, or at least its first kind->max_read_bytes (all it converts from)
    ConstByteSpan bank;       // the PaletteBank the pictures are converted with
    bool allow_grow = false;  // an OPENING file may grow
    // A GAL or TIBI file making more frames than this is refused, counted
    // before any picture is compared.
    std::int64_t max_frames = kDefaultMaxFrames;
    // The frames counted by frames_of for this file and max_frames, when
    // the caller has counted them (once, for the sheets as well); counted
    // here when empty.
    std::optional<std::int64_t> frames;
    // When `original` may be only the start of the file: reads the whole
    // file, asked only once it is to be rebuilt. Empty: `original` is whole.
    ReadWhole read_whole;
    // Asked between the steps of the rebuild (between pictures while they
    // are compared, before reading the whole file, before encoding, before
    // the check); true ends the file there as Interrupted. Empty: never.
    std::function<bool()> stop;
};

enum class Outcome { Unchanged, Rebuilt, Refused, Interrupted };

// A PaletteBank word that a frame of the file shows (GAL and TIBI frames
// take their colours from the bank, that is from the palette files): the
// colour the frame's edited picture gives it, as a Colour15 word without
// bit 15 (the bank's own when the picture is missing or keeps it).
struct BankWant {
    std::int64_t word = 0;       // bank offset / 2
    std::uint16_t wanted = 0;    // bit 15 clear
    std::uint16_t original = 0;  // the bank's word, bit 15 clear
    int entry = 0;               // the frame's palette entry that shows it
    std::string where;           // the frame's picture file
};

struct PackResult {
    Outcome outcome = Outcome::Unchanged;
    std::vector<std::uint8_t> bytes;   // Rebuilt: the new file
    std::vector<std::string> changed;  // the pictures that differ, as `where` names them
    std::optional<Refusal> problem;    // Refused: why
    // Frames kinds: each bank word the frames show, once, with the colour
    // the first frame showing it asks for, and again with each other colour
    // another frame asks for. A refused file asks for the bank's own colours.
    std::vector<BankWant> bank_wants;
    bool recoloured = false;  // a frame asks for a colour the bank does not hold
};

// A picture's colour as messages show it: "(r, g, b)", 8-bit channels.
std::string colour_text(const Rgb& c);

// The frames a file of a frames kind makes, counted without drawing (see
// count_gal_frames), up to a little past `max_frames`; nullopt for the
// screen kinds. Throws std::bad_alloc.
std::optional<std::int64_t> frames_of(const ConverterKind& kind, ConstByteSpan original, std::int64_t max_frames);

PackResult pack_file(const PackInput& input, const EditedPictures& edited);

}  // namespace vorkel::pack

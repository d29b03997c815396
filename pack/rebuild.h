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
#include "pack/kept_frames.h"
#include "pack/messages.h"
#include "pack/refusals.h"

namespace vorkel::pack {

enum class Lookup { Missing, Found, Unreadable };

// How edited pictures are read (--match): by their palette entries, by
// their colours, or (Auto) 8-bit indexed ones by their entries unless a
// pixel cannot be stored so and their colours can, the others by colour.
enum class Match { Index, Colour, Auto };

// How one edited picture was read.
enum class Reading {
    ByIndex,          // its pixels are the entries they show
    ByColour,         // its colours matched to the picture's palette (a form without 8-bit entries, or --match colour)
    ByColourInstead,  // 8-bit indexed, but its entries could not be stored; its colours could
};

// What the lookup is asked: `original` is the picture as the file gives it
// (its colours and pieces are what a picture read by colour is matched
// to); `again` when the picture is read again for the rebuild, from where
// it was taken when compared (a lookup with more than one place to take a
// picture from, a frame file and a sprite sheet, tells which of them was
// edited when it is compared).
struct PictureAsk {
    const Picture* original = nullptr;
    bool again = false;
    // Read again: how the picture was read when it was compared. A picture
    // compared by its entries that is 8-bit indexed still is taken by its
    // entries without asking again whether its colours would do (the
    // digest of what it gives tells whether it is the picture compared).
    std::optional<Reading> compared;
};

// What the lookup found: the picture, as indices into the original's
// palette, and how it was read; `where` names the picture file for
// messages; Unreadable: the reason in `error`, or in the catalog's words
// in `refusal`.
struct FoundPicture {
    PictureFile file;
    Reading reading = Reading::ByIndex;
    std::string where;
    std::string error;
    std::optional<Refusal> refusal;
};

// Finds the edited picture of a picture stem (OPENING03, TITLE, GAL01A):
// Missing when there is none; Found with the picture in `out`; Unreadable.
using EditedPictures = std::function<Lookup(const std::string& stem, const PictureAsk& ask, FoundPicture& out)>;

// An edited picture `f` as indices into `original`'s palette, read as
// `match` says (see Match), `reading` set. A picture of another size is
// left as it is (the comparison refuses it). Refused: a colour that cannot
// be matched, --match index for a picture without 8-bit entries.
std::optional<Refusal> read_as_indices(PictureFile& f, const Picture& original, Match match, Reading& reading,
                                       const std::string& where);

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
    // Frames kinds: the changed frames' pixels kept from the comparison for
    // the rebuild, packed, up to this many bytes in all (KeptFrames); the
    // picture files of frames past it are read again when the encoder asks
    // for their pixels.
    std::int64_t kept_frame_bytes = kKeptFrameBytes;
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

// A changed picture and how it was read.
struct PictureRead {
    std::string where;
    PictureForm form = PictureForm::Indexed8;
    int bits = 8;
    Reading reading = Reading::ByIndex;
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
    bool recoloured = false;            // a frame asks for a colour the bank does not hold
    std::vector<PictureRead> readings;  // the changed pictures, how each was read
};

// A picture's colour as messages show it: "(r, g, b)", 8-bit channels.
std::string colour_text(const Rgb& c);

// The frames a file of a frames kind makes, counted without drawing (see
// count_gal_frames), up to a little past `max_frames`; nullopt for the
// screen kinds. Throws std::bad_alloc.
std::optional<std::int64_t> frames_of(const ConverterKind& kind, ConstByteSpan original, std::int64_t max_frames);

PackResult pack_file(const PackInput& input, const EditedPictures& edited);

}  // namespace vorkel::pack

// The five kinds of graphics file in one table: how a base name is told to
// be of a kind, the converter of that kind, and how many pictures it makes.
// Every program, fuzzer and tool that goes from a name to a converter goes
// through this table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "converters/converters.h"
#include "core/input_kind.h"

namespace vorkel {

using ConvertFn = void (*)(WorkBuffers& buffers, InputFile& input, std::string_view base_name, PictureSink& sink);
using EncodeFn = Encoded (*)(const EncodeRequest& request);
using EncodeFramesFn = Encoded (*)(const SpriteEditRequest& request);
using CountFramesFn = std::int64_t (*)(WorkBuffers& buffers, InputFile& input, std::int64_t stop_after);

struct ConverterKind {
    InputKind kind;
    std::string_view name;                        // short lower-case name: raw_screen, title, opening, gal, tibi
    std::string_view sample_base;                 // a base name of this kind (ABD_0, TITLE, ...)
    bool (*matches)(std::string_view base_name);  // the naming rule, a prefix test
    // A further condition on names of the kind; nullptr when there is none.
    // Raw screens need a fifth character that has a screen offset.
    bool (*accepts)(std::string_view base_name);
    ConvertFn convert;
    int pictures;  // what every file of the kind makes; -1 when its bytes say

    // What the newer front ends need to know of a kind, said here once.
    bool own_folder;         // its pictures go in a folder named after the file (several pictures a file)
    bool frames;             // sprite frames (index 0 transparent, colours from the palette files), not screens
    std::string_view label;  // for people: "raw screen", "GAL archive", ...
    std::string_view part;   // what a frame's segment number counts ("segment", "chunk"); "" for screens
    bool sheet_per_part;     // sprite sheets: one per part (GAL segments) rather than one per file

    // Edited pictures back into a file of the kind: `encode` for the
    // screen kinds, `encode_frames` for the frames kinds; nullptr when they
    // cannot be put back that way.
    EncodeFn encode;
    EncodeFramesFn encode_frames;

    // One past the last byte the converter can ever read from a file of the
    // kind, whatever its bytes and name say: the file cut there converts to
    // exactly the same pictures, so no more of it needs to be read.
    std::int64_t max_read_bytes;

    // The pictures a file of a frames kind makes, counted without drawing
    // (count_gal_frames, count_tibi_frames); nullptr for the screen kinds,
    // whose count is `pictures`.
    CountFramesFn count_frames;
};

// The base name the naming rules look at in a file name or path: a to z
// upper-cased up to the first '.' (wherever it stands, in a directory part
// too), then the part after the last ':', '\' or '/'.
std::string base_name_of(std::string_view name);

// The kinds in the order their naming rules are tried.
std::span<const ConverterKind> converter_kinds();

// The kind whose rule matches first, or NotConvertible.
InputKind classify(std::string_view base_name);

// The converter for a base name: its kind's entry when the name is
// convertible (the kind's further condition holds), else nullptr.
const ConverterKind* converter_for(std::string_view base_name);

const ConverterKind* converter_kind(InputKind kind);
const ConverterKind* converter_named(std::string_view name);

// Converts `bytes` as a file of `kind` named `base_name`, with fresh
// buffers whose PaletteBank begins with `bank` (the rest zero). Returns the
// input's position when the converter returned.
std::int64_t convert_bytes(const ConverterKind& kind, std::string_view base_name, ConstByteSpan bytes,
                           ConstByteSpan bank, PictureSink& sink);

}  // namespace vorkel

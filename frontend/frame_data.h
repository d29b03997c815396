// The frame data written beside the pictures of OPENING, GAL and TIBI
// files, in the array form of Aseprite's sprite-sheet JSON (frames, meta
// with frameTags) with a "vorkel" object per frame telling where the frame
// came from and how its pieces were drawn. Two forms:
//  - a file's frame data (NAME.json): each frame named by its own picture
//    file, at (0, 0) of it; frame metadata, not a sheet;
//  - a sprite sheet's (--sheets): each frame named by its place in the
//    sheet ("0", "1", ...), as game engines reading Aseprite's format look
//    frames up, with its picture file in vorkel.file, an "animations"
//    map from each tag to its frames' names (PixiJS reads it), and each
//    GAL or TIBI frame's origin as "anchor" and "pivot" (the same point,
//    x and y as fractions of the frame's width and height), where Phaser
//    and PixiJS put a sprite's position.
// Each GAL or TIBI frame names in vorkel.palette its place in "palettes",
// the list of the palettes its file's (or sheet's) frames were drawn with:
// each a list of runs, {"entries": [first, count], "file": "PAL.BIN" or
// "0", "word": w}, saying that palette entries first to first + count - 1
// show the colour words of that file from word w on (byte offset 2 x w).
// Entries no run names were not copied for the frame. Frames of one
// segment share one palette, so the list stays short.
// Tag names start with the input's picture folder, so the tags of one disc
// never clash where an engine keeps them in one list. Keys come in a fixed
// order: the same pictures always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converters/registry.h"
#include "image/picture.h"

namespace vorkel::frontend {

// What the JSON says of one picture, kept after the picture itself is gone.
struct FrameRecord {
    std::string filename;
    const ConverterKind* kind = nullptr;  // the picture's kind
    std::int64_t number = 0;
    int width = 0;
    int height = 0;
    int segment = -1, group = -1, index = -1, origin_x = 0, origin_y = 0;
    std::vector<DrawnPiece> pieces;
    // Frames only: the Picture's bank_offset and bank_bytes.
    std::int64_t bank_offset = -1, bank_bytes = 0;
    // Where the frame sits in a sprite sheet; (0, 0) for a picture file.
    int sheet_x = 0;
    int sheet_y = 0;
};

FrameRecord frame_record(const Picture& picture, const std::string& filename);

// The group a frame belongs to within its file: GAL "s00g03" (segment,
// group), TIBI "c05g00" (chunk, group), "screens" for the OPENING screens.
std::string group_name(const FrameRecord& frame);
// Its frameTag: the input's picture folder below OUTDIR, '/', the group
// ("GAL/s00g03", "EXTRA/GAL_B/s00g03"); the group alone for a folder of "".
// Consecutive frames of one name make one tag.
std::string tag_name(const std::string& folder, const FrameRecord& frame);

enum class FrameDataForm {
    Frames,  // a file's frame data
    Sheet,   // a sprite sheet's
};

struct SheetInfo {
    std::string image;  // the sheet's file name; empty for frames in files of their own
    int width = 0;      // the sheet's size, or one frame's
    int height = 0;
};

// The JSON text made frame by frame, each piece handed to `emit` as it is
// made: a file of thousands of frames never stands in memory whole. Only
// the frameTags (runs of frames) are kept until the end.
class FrameDataWriter {
public:
    using Emit = std::function<void(std::string_view)>;
    // `folder`: the input's picture folder, for the tag names.
    FrameDataWriter(FrameDataForm form, int duration_ms, std::string folder, Emit emit);
    void add(const FrameRecord& frame);
    // The meta object and the end of the text, with its line feed.
    void finish(const SheetInfo& sheet, const std::string& version);
    std::size_t frames() const { return count_; }

private:
    struct Tag {
        std::string name;
        std::size_t from = 0, to = 0;
    };
    FrameDataForm form_;
    int duration_ms_;
    std::string folder_;
    Emit emit_;
    std::size_t count_ = 0;
    std::vector<Tag> tags_;
    // The palettes named so far, by the bank_offset and bank_bytes they
    // were copied with, in the order first met.
    std::vector<std::pair<std::int64_t, std::int64_t>> palettes_;
    std::string piece_;
};

// The whole JSON text, ending in a line feed.
std::string frame_data_json(FrameDataForm form, const std::vector<FrameRecord>& frames, const SheetInfo& sheet,
                            const std::string& folder, int duration_ms, const std::string& version);

}  // namespace vorkel::frontend

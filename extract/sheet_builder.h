// Sprite sheets (--sheets): the frames of one GAL segment, or of a whole
// TIBI archive, side by side in one picture, in a grid as near square as it
// goes, with frame data telling where each frame sits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "extract/frame_data.h"
#include "image/picture.h"

namespace vorkel::extract {

// Sheets larger than this many pixels are not made (only a crafted archive
// has a segment of that many frames).
inline constexpr std::size_t kMaxSheetPixels = std::size_t{64} << 20;

// A sheet whose frames are all in.
struct Sheet {
    std::string stem;                 // NAME_s00 (a segment's) or NAME_sheet (a whole file's)
    bool too_large = false;           // over the size cap: no sheet is made
    std::vector<FrameRecord> frames;  // each at its place; none when there is no sheet
    int width = 0;
    int height = 0;
    std::vector<OwnedPicture> cells;  // the frames' pixels, in the order of `frames`

    // The sheet itself: each frame in its cell, the rest index 0
    // (transparent), the first frame's palette. Gives up the cells.
    OwnedPicture take_picture();
    // Its frame data, with `image` as the sheet's file name.
    std::string json(const std::string& image, int duration_ms, const std::string& version) const;
};

// Collects the frames of one file, in order, into its sheets.
class SheetBuilder {
public:
    // The sheets of the file NAME: one per part (per_part: the frames'
    // segment numbers), or one of all its frames.
    SheetBuilder(std::string name, bool per_part, std::size_t max_pixels = kMaxSheetPixels);

    // Takes a copy of a frame, named as its own file is. A frame of another
    // part closes the last part's sheet and returns it. Every frame of a
    // sheet has the size of its first (throws std::logic_error otherwise).
    // Once a sheet goes over the cap its frames are dropped, and so are those
    // of every later part: finish() reports it, under the last part's name.
    std::optional<Sheet> add(const Picture& frame, const std::string& filename);
    // Closes the last sheet (it has no frames when the file had none).
    Sheet finish();

private:
    Sheet close();

    std::string name_;
    bool per_part_;
    std::size_t max_pixels_;
    int part_ = -1;
    bool too_large_ = false;
    std::vector<FrameRecord> frames_;
    std::vector<OwnedPicture> cells_;
};

}  // namespace vorkel::extract

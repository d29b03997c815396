// Sprite sheets (--sheets): the frames of one GAL segment, or of a whole
// TIBI archive, side by side in one picture, in a grid as near square as it
// goes, with frame data telling where each frame sits.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/frame_data.h"
#include "image/picture.h"

namespace vorkel::extract {

// Sheets larger than this many pixels are not made (only a crafted archive
// has a segment of that many frames).
inline constexpr std::size_t kMaxSheetPixels = std::size_t{64} << 20;

// A sheet whose frames are all in.
struct Sheet {
    std::string stem;                           // NAME_s00 (a segment's) or NAME_sheet (a whole file's)
    bool too_large = false;                     // over the size cap: no sheet is made
    std::vector<frontend::FrameRecord> frames;  // each at its place; none when there is no sheet
    int width = 0;
    int height = 0;
    // The frames' pixels, one whole frame after another in the order of
    // `frames`, each cell_width x cell_height.
    std::vector<std::uint8_t> cells;
    int cell_width = 0;
    int cell_height = 0;
    std::array<std::uint8_t, kPaletteBytes> palette{};  // the first frame's

    // The sheet itself: each frame in its cell, the rest index 0
    // (transparent), the first frame's palette. The cells are moved into
    // place where they are, a row of cells at a time, so that making the
    // picture takes hardly more memory than the cells did. Gives them up.
    OwnedPicture take_picture();
    // Its frame data, with `image` as the sheet's file name; `folder` is
    // the input's picture folder (for the tag names).
    std::string json(const std::string& image, const std::string& folder, int duration_ms,
                     const std::string& version) const;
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
    // Once a sheet goes over the cap its frames are dropped: it comes back
    // with too_large set and no frames, under its own part's name, and the
    // next part starts a sheet afresh.
    std::optional<Sheet> add(const Picture& frame, const std::string& filename);
    // Closes the last sheet (it has no frames when the file had none).
    Sheet finish();
    // The bytes of pixels held for the sheet being gathered.
    std::size_t held() const { return cells_.size(); }

private:
    Sheet close();

    std::string name_;
    bool per_part_;
    std::size_t max_pixels_;
    int part_ = -1;
    bool started_ = false;  // a frame of the current sheet has come
    bool too_large_ = false;
    std::vector<frontend::FrameRecord> frames_;
    std::vector<std::uint8_t> cells_;
    int cell_width_ = 0, cell_height_ = 0;
    std::array<std::uint8_t, kPaletteBytes> palette_{};
};

// The sheets' pixels a whole run holds at once: each file's sheet being
// gathered or written takes its share, and a file whose sheet would take
// the run past the limit waits until others let go of theirs. The file that
// has held its share longest never waits, so every sheet gets done; the
// run holds at most the limit and one sheet (the cap) more.
class SheetBudget {
public:
    explicit SheetBudget(std::size_t limit) : limit_(limit) {}

    // One file's share.
    struct Share {
        std::uint64_t ticket = 0;  // 0: holds nothing
        std::size_t bytes = 0;
    };
    // Sets `share` to `bytes`, first waiting for room when it grows.
    void hold(Share& share, std::size_t bytes);
    std::size_t used() const;

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t used_ = 0;
    std::uint64_t next_ = 0;
    std::set<std::uint64_t> tickets_;  // of the shares held or asked for, oldest first
};

}  // namespace vorkel::extract

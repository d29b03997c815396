#include "extract/sheet_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace vorkel::extract {

using frontend::frame_data_json;
using frontend::frame_record;
using frontend::FrameDataForm;
using frontend::FrameRecord;
using frontend::SheetInfo;

namespace {

// The grid for n cells: columns, rows.
std::pair<int, int> sheet_grid(std::size_t n) {
    if (n == 0) return {0, 0};
    auto columns = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    while (columns * columns < n) ++columns;  // guard against rounding
    const std::size_t rows = (n + columns - 1) / columns;
    return {static_cast<int>(columns), static_cast<int>(rows)};
}

}  // namespace

OwnedPicture Sheet::take_picture() {
    OwnedPicture sheet;
    if (frames.empty()) return sheet;
    const auto cw = static_cast<std::size_t>(cell_width), ch = static_cast<std::size_t>(cell_height);
    const std::size_t cell = cw * ch;
    const std::size_t columns = cw == 0 ? 0 : static_cast<std::size_t>(width) / cw;
    const std::size_t band = columns * cell;  // one row of cells, as bytes
    // The cells lie one after another; a row of cells takes the same bytes
    // in the sheet as in that order, only arranged row by row of pixels.
    // Each row is rearranged through a copy of itself; cells past the last
    // frame stay 0.
    cells.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    std::vector<std::uint8_t> row(band);
    for (std::size_t at = 0; band > 0 && at < cells.size(); at += band) {
        std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(at), band, row.begin());
        for (std::size_t c = 0; c < columns; ++c) {
            for (std::size_t y = 0; y < ch; ++y) {
                std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(c * cell + y * cw), cw,
                            cells.begin() + static_cast<std::ptrdiff_t>(at + (y * columns + c) * cw));
            }
        }
    }
    sheet.width = width;
    sheet.height = height;
    sheet.palette = palette;
    sheet.frame = true;
    sheet.pixels = std::exchange(cells, {});
    return sheet;
}

std::string Sheet::json(const std::string& image, const std::string& folder, int duration_ms,
                        const std::string& version) const {
    return frame_data_json(FrameDataForm::Sheet, frames, SheetInfo{image, width, height}, folder, duration_ms, version);
}

SheetBuilder::SheetBuilder(std::string name, bool per_part, std::size_t max_pixels)
    : name_(std::move(name)), per_part_(per_part), max_pixels_(max_pixels) {}

std::optional<Sheet> SheetBuilder::add(const Picture& frame, const std::string& filename) {
    std::optional<Sheet> closed;
    if (per_part_ && started_ && frame.segment != part_) closed = close();
    part_ = frame.segment;
    started_ = true;
    if (too_large_) return closed;
    const std::size_t cell = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    if ((frames_.size() + 1) * cell > max_pixels_) {
        too_large_ = true;
        cells_ = {};
        frames_ = {};
        return closed;
    }
    if (!frames_.empty() && (frame.width != cell_width_ || frame.height != cell_height_)) {
        throw std::logic_error("the frames of a sprite sheet differ in size");
    }
    if (frames_.empty()) {
        cell_width_ = frame.width;
        cell_height_ = frame.height;
        std::copy_n(frame.palette.begin(), std::min(frame.palette.size(), palette_.size()), palette_.begin());
        // Room for as many frames as the cap lets in, and for the cells
        // the grid leaves empty, so that the cells are never moved while
        // the sheet fills up; only what is filled takes memory.
        const std::size_t most = cell == 0 ? 0 : max_pixels_ / cell;
        const auto spare = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(most)))) + 1;
        if (cell > 0) cells_.reserve((most + spare) * cell);
    }
    // A frame with fewer pixels than its size says gets zeros for the rest.
    const std::size_t have = std::min(frame.pixels.size(), cell);
    cells_.insert(cells_.end(), frame.pixels.begin(), frame.pixels.begin() + static_cast<std::ptrdiff_t>(have));
    cells_.resize(cells_.size() + (cell - have), 0);
    frames_.push_back(frame_record(frame, filename));
    return closed;
}

Sheet SheetBuilder::finish() { return close(); }

Sheet SheetBuilder::close() {
    Sheet sheet;
    if (per_part_) {
        char part[16];
        std::snprintf(part, sizeof part, "%02d", part_);
        sheet.stem = name_ + "_s" + part;
    } else {
        sheet.stem = name_ + "_sheet";
    }
    started_ = false;
    sheet.too_large = std::exchange(too_large_, false);
    sheet.frames = std::exchange(frames_, {});
    sheet.cells = std::exchange(cells_, {});
    if (sheet.frames.empty()) return sheet;
    const int cw = cell_width_, ch = cell_height_;
    sheet.cell_width = cw;
    sheet.cell_height = ch;
    sheet.palette = palette_;
    const auto [columns, rows] = sheet_grid(sheet.frames.size());
    sheet.width = columns * cw;
    sheet.height = rows * ch;
    for (std::size_t k = 0; k < sheet.frames.size(); ++k) {
        sheet.frames[k].sheet_x = static_cast<int>(k % static_cast<std::size_t>(columns)) * cw;
        sheet.frames[k].sheet_y = static_cast<int>(k / static_cast<std::size_t>(columns)) * ch;
    }
    return sheet;
}

void SheetBudget::hold(Share& share, std::size_t bytes) {
    std::unique_lock lock(mutex_);
    if (bytes <= share.bytes) {
        used_ -= share.bytes - bytes;
        share.bytes = bytes;
        if (bytes == 0 && share.ticket != 0) {
            tickets_.erase(share.ticket);
            share.ticket = 0;
        }
        room_.notify_all();
        return;
    }
    if (share.ticket == 0) {
        share.ticket = ++next_;
        tickets_.insert(share.ticket);
    }
    const std::size_t more = bytes - share.bytes;
    room_.wait(lock, [&] { return more <= limit_ - std::min(used_, limit_) || *tickets_.begin() == share.ticket; });
    used_ += more;
    share.bytes = bytes;
}

std::size_t SheetBudget::used() const {
    const std::lock_guard lock(mutex_);
    return used_;
}

}  // namespace vorkel::extract

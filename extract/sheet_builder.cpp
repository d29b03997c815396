#include "extract/sheet_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace vorkel::extract {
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
    if (cells.empty()) return sheet;
    sheet.width = width;
    sheet.height = height;
    sheet.palette = cells.front().palette;
    sheet.frame = true;
    sheet.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const OwnedPicture& cell = cells[k];
        for (int y = 0; y < cell.height; ++y) {
            std::copy_n(
                cell.pixels.begin() + static_cast<std::ptrdiff_t>(y) * cell.width, cell.width,
                sheet.pixels.begin() + static_cast<std::ptrdiff_t>(frames[k].sheet_y + y) * width + frames[k].sheet_x);
        }
    }
    cells = {};
    return sheet;
}

std::string Sheet::json(const std::string& image, int duration_ms, const std::string& version) const {
    return frame_data_json(frames, SheetInfo{image, width, height}, duration_ms, version);
}

SheetBuilder::SheetBuilder(std::string name, bool per_part, std::size_t max_pixels)
    : name_(std::move(name)), per_part_(per_part), max_pixels_(max_pixels) {}

std::optional<Sheet> SheetBuilder::add(const Picture& frame, const std::string& filename) {
    std::optional<Sheet> closed;
    if (per_part_ && !cells_.empty() && frame.segment != part_) closed = close();
    part_ = frame.segment;
    const std::size_t cell = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    if (too_large_ || (cells_.size() + 1) * cell > max_pixels_) {
        too_large_ = true;
        cells_.clear();
        frames_.clear();
        return closed;
    }
    if (!cells_.empty() && (frame.width != cells_.front().width || frame.height != cells_.front().height)) {
        throw std::logic_error("the frames of a sprite sheet differ in size");
    }
    cells_.push_back(OwnedPicture::copy_of(frame));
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
    sheet.too_large = std::exchange(too_large_, false);
    sheet.frames = std::exchange(frames_, {});
    sheet.cells = std::exchange(cells_, {});
    if (sheet.cells.empty()) return sheet;
    const int cw = sheet.cells.front().width, ch = sheet.cells.front().height;
    const auto [columns, rows] = sheet_grid(sheet.cells.size());
    sheet.width = columns * cw;
    sheet.height = rows * ch;
    for (std::size_t k = 0; k < sheet.frames.size(); ++k) {
        sheet.frames[k].sheet_x = static_cast<int>(k % static_cast<std::size_t>(columns)) * cw;
        sheet.frames[k].sheet_y = static_cast<int>(k / static_cast<std::size_t>(columns)) * ch;
    }
    return sheet;
}

}  // namespace vorkel::extract

// Sprite sheets built directly: which frames share a sheet, where each one
// lands in the grid for counts the sample disc does not have, and the size
// cap, which only a crafted archive reaches in a real run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extract/sheet_builder.h"

namespace vorkel::extract {
namespace {

using Json = nlohmann::json;

constexpr int kW = 3, kH = 2;  // the frames' size unless a test says otherwise

// Hands `builder` frame `number` of segment `segment`: every pixel is
// number + 1, and so is the palette's second byte.
std::optional<Sheet> add(SheetBuilder& builder, int number, int segment, int w = kW, int h = kH, int origin_x = 0,
                         int origin_y = 0) {
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h), static_cast<std::uint8_t>(number + 1));
    std::array<std::uint8_t, kPaletteBytes> palette{};
    palette[1] = static_cast<std::uint8_t>(number + 1);
    Picture p;
    p.base_name = "GAL";
    p.kind = InputKind::Gal;
    p.numbering = Numbering::Frame;
    p.number = number;
    p.width = w;
    p.height = h;
    p.pixels = pixels;
    p.palette = palette;
    p.segment = segment;
    p.group = 0;
    p.index = number;
    p.origin_x = origin_x;
    p.origin_y = origin_y;
    return builder.add(p, picture_stem(p) + ".png");
}

std::vector<std::string> names(const Sheet& sheet) {
    std::vector<std::string> out;
    for (const frontend::FrameRecord& f : sheet.frames) out.push_back(f.filename);
    return out;
}

TEST(SheetBuilder, GridIsFilledRowByRowAndTheRestIsTransparent) {
    struct Case {
        int frames, columns, rows;
    };
    const Case cases[] = {{1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2}, {7, 3, 3}, {10, 4, 3}, {17, 5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // One sheet for the whole file, whatever the frames' segments.
        SheetBuilder builder("TIBI", false);
        for (int k = 0; k < c.frames; ++k) EXPECT_FALSE(add(builder, k, k % 3).has_value());
        Sheet sheet = builder.finish();
        EXPECT_EQ(sheet.stem, "TIBI_sheet");
        EXPECT_FALSE(sheet.too_large);
        ASSERT_EQ(sheet.frames.size(), static_cast<std::size_t>(c.frames));
        EXPECT_EQ(sheet.width, c.columns * kW);
        EXPECT_EQ(sheet.height, c.rows * kH);
        for (int k = 0; k < c.frames; ++k) {
            EXPECT_EQ(sheet.frames[k].sheet_x, k % c.columns * kW) << k;
            EXPECT_EQ(sheet.frames[k].sheet_y, k / c.columns * kH) << k;
        }

        const OwnedPicture picture = sheet.take_picture();
        EXPECT_TRUE(sheet.cells.empty());
        ASSERT_EQ(picture.width, sheet.width);
        ASSERT_EQ(picture.height, sheet.height);
        EXPECT_TRUE(picture.frame);
        EXPECT_EQ(picture.palette[1], 1);  // the first frame's
        std::size_t wrong = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const int cell = y / kH * c.columns + x / kW;
                const int expected = cell < c.frames ? cell + 1 : 0;
                wrong += picture.pixels[static_cast<std::size_t>(y * picture.width + x)] != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0u);

        const Json doc = Json::parse(sheet.json("TIBI_sheet.png", "DATA/TIBI", 40, "9.9"));
        EXPECT_EQ(doc.at("meta").at("image"), "TIBI_sheet.png");
        EXPECT_EQ(doc.at("meta").at("size"), (Json{{"w", sheet.width}, {"h", sheet.height}}));
        ASSERT_EQ(doc.at("frames").size(), static_cast<std::size_t>(c.frames));
        for (int k = 0; k < c.frames; ++k) {
            const Json& f = doc.at("frames")[k];
            EXPECT_EQ(f.at("frame"), (Json{{"x", k % c.columns * kW}, {"y", k / c.columns * kH}, {"w", kW}, {"h", kH}}))
                << k;
            // Named by place, as engines look frames up; the picture file kept.
            EXPECT_EQ(f.at("filename"), std::to_string(k));
            EXPECT_EQ(f.at("vorkel").at("file"), sheet.frames[static_cast<std::size_t>(k)].filename);
        }
        // Every tag carries the folder, and its animation lists its range.
        const Json& tags = doc.at("meta").at("frameTags");
        ASSERT_FALSE(tags.empty());
        Json expected = Json::object();  // a name met again goes on its list
        for (const Json& t : tags) {
            const std::string name = t.at("name");
            EXPECT_TRUE(name.starts_with("DATA/TIBI/")) << name;
            for (int k = t.at("from"); k <= t.at("to").get<int>(); ++k) expected[name].push_back(std::to_string(k));
        }
        EXPECT_EQ(doc.at("animations"), expected);
    }
}

// Engines place a sprite by its frame's anchor (PixiJS) or pivot (Phaser):
// the origin as a fraction of the frame's size, a number even for a frame
// of no size, where a division would write null.
TEST(SheetBuilder, EveryFrameNamesItsOriginAsAFractionOfItsSize) {
    struct Case {
        int w, h, origin_x, origin_y;
        double x, y;
    };
    const Case cases[] = {
        {160, 304, 32, 240, 0.2, 240.0 / 304.0},  // a GAL frame
        {64, 64, 32, 32, 0.5, 0.5},               // a TIBI frame
        {kW, kH, kW, 0, 1.0, 0.0},                // on the far edge
        {0, 0, 32, 32, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.origin_x << "," << c.origin_y);
        SheetBuilder builder("GAL", true);
        add(builder, 0, 4, c.w, c.h, c.origin_x, c.origin_y);
        add(builder, 1, 4, c.w, c.h, c.origin_x, c.origin_y);
        const Json doc = Json::parse(builder.finish().json("GAL_s04.png", "GAL", 100, "9.9"));
        ASSERT_EQ(doc.at("frames").size(), 2u);
        for (const Json& f : doc.at("frames")) {
            for (const char* key : {"anchor", "pivot"}) {
                SCOPED_TRACE(key);
                const Json& at = f.at(key);
                ASSERT_TRUE(at.at("x").is_number() && at.at("y").is_number()) << at;
                EXPECT_DOUBLE_EQ(at.at("x").get<double>(), c.x);
                EXPECT_DOUBLE_EQ(at.at("y").get<double>(), c.y);
            }
            EXPECT_EQ(f.at("vorkel").at("origin"), (Json{{"x", c.origin_x}, {"y", c.origin_y}}));
        }
    }
}

TEST(SheetBuilder, PerPartSheetsCloseWhenTheSegmentChanges) {
    SheetBuilder builder("GAL", true);
    EXPECT_FALSE(add(builder, 0, 0).has_value());
    EXPECT_FALSE(add(builder, 1, 0).has_value());
    const std::optional<Sheet> s00 = add(builder, 2, 1);
    ASSERT_TRUE(s00.has_value());
    EXPECT_EQ(s00->stem, "GAL_s00");
    EXPECT_EQ(names(*s00), (std::vector<std::string>{"GAL000.png", "GAL001.png"}));
    EXPECT_EQ(s00->width, 2 * kW);

    const std::optional<Sheet> s01 = add(builder, 3, 12);
    ASSERT_TRUE(s01.has_value());
    EXPECT_EQ(s01->stem, "GAL_s01");
    EXPECT_EQ(names(*s01), (std::vector<std::string>{"GAL002.png"}));
    EXPECT_EQ(s01->frames[0].sheet_x, 0);  // each sheet starts at its own top left

    EXPECT_FALSE(add(builder, 4, 12).has_value());
    const Sheet s12 = builder.finish();
    EXPECT_EQ(s12.stem, "GAL_s12");
    EXPECT_EQ(names(s12), (std::vector<std::string>{"GAL003.png", "GAL004.png"}));
}

TEST(SheetBuilder, AFileWithoutFramesHasNoSheet) {
    for (bool per_part : {false, true}) {
        SheetBuilder builder("GAL", per_part);
        Sheet sheet = builder.finish();
        EXPECT_FALSE(sheet.too_large);
        EXPECT_TRUE(sheet.frames.empty());
        EXPECT_EQ(sheet.take_picture().pixels.size(), 0u);
    }
}

TEST(SheetBuilder, SheetsOverTheCapAreNotMade) {
    struct Case {
        const char* what;
        int frames;
        std::size_t cap;
        bool too_large;
    };
    const Case cases[] = {
        {"exactly at the cap", 4, 4 * kW * kH, false},
        {"one frame over", 5, 4 * kW * kH, true},
        {"one frame larger than the cap", 1, kW * kH - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SheetBuilder builder("TIBI", false, c.cap);
        for (int k = 0; k < c.frames; ++k) add(builder, k, 0);
        const Sheet sheet = builder.finish();
        EXPECT_EQ(sheet.too_large, c.too_large);
        EXPECT_EQ(sheet.stem, "TIBI_sheet");  // what the message names
        EXPECT_EQ(sheet.frames.size(), c.too_large ? 0u : static_cast<std::size_t>(c.frames));
        EXPECT_EQ(sheet.cells.size(), sheet.frames.size() * kW * kH);
    }

    // The cap holds per sheet: only the part over it has no sheet, and
    // every other part, before or after it, gets its own.
    struct Sheets {
        const char* what;
        std::vector<int> segments;                                // of the frames, in order
        std::vector<std::pair<std::string, std::size_t>> sheets;  // stem, frames (0: over the cap)
    };
    const Sheets parts[] = {
        {"the first part over", {0, 0, 0, 1, 1}, {{"GAL_s00", 0}, {"GAL_s01", 2}}},
        {"a middle part over", {0, 1, 1, 1, 2}, {{"GAL_s00", 1}, {"GAL_s01", 0}, {"GAL_s02", 1}}},
        {"the last part over", {0, 0, 1, 1, 1}, {{"GAL_s00", 2}, {"GAL_s01", 0}}},
        {"two parts over", {3, 3, 3, 4, 4, 4, 5}, {{"GAL_s03", 0}, {"GAL_s04", 0}, {"GAL_s05", 1}}},
    };
    for (const Sheets& c : parts) {
        SCOPED_TRACE(c.what);
        SheetBuilder builder("GAL", true, 2 * kW * kH);
        std::vector<Sheet> sheets;
        for (std::size_t k = 0; k < c.segments.size(); ++k) {
            if (std::optional<Sheet> closed = add(builder, static_cast<int>(k), c.segments[k])) {
                sheets.push_back(std::move(*closed));
            }
        }
        sheets.push_back(builder.finish());
        ASSERT_EQ(sheets.size(), c.sheets.size());
        int first = 0;  // the number of the sheet's first frame
        for (std::size_t k = 0; k < sheets.size(); ++k) {
            Sheet& sheet = sheets[k];
            const auto& [stem, frames] = c.sheets[k];
            EXPECT_EQ(sheet.stem, stem);
            EXPECT_EQ(sheet.too_large, frames == 0) << stem;
            EXPECT_EQ(sheet.frames.size(), frames) << stem;
            const int in_part = static_cast<int>(
                std::count(c.segments.begin(), c.segments.end(), c.segments[static_cast<std::size_t>(first)]));
            if (frames > 0) {
                // Its own frames, side by side, whatever came before.
                const OwnedPicture picture = sheet.take_picture();
                ASSERT_EQ(picture.width, static_cast<int>(frames) * kW) << stem;
                for (std::size_t f = 0; f < frames; ++f) {
                    EXPECT_EQ(picture.pixels[f * kW], first + static_cast<int>(f) + 1) << stem;
                }
                EXPECT_EQ(picture.palette[1], first + 1) << stem;
            }
            first += in_part;
        }
    }
}

TEST(SheetBuilder, AFrameOfAnotherSizeIsRefused) {
    SheetBuilder builder("TIBI", false);
    add(builder, 0, 0);
    EXPECT_THROW(add(builder, 1, 0, kW, kH + 1), std::logic_error);
    EXPECT_THROW(add(builder, 1, 0, kW + 1, kH), std::logic_error);
    EXPECT_EQ(builder.finish().frames.size(), 1u);
}

TEST(SheetBudget, ASheetWaitsForRoomAndTheOldestNeverWaits) {
    using namespace std::chrono_literals;
    SheetBudget budget(100);
    SheetBudget::Share first, second;
    budget.hold(first, 60);
    // The oldest share grows past the limit without waiting for anyone.
    std::future<void> grow = std::async(std::launch::async, [&] { budget.hold(first, 150); });
    ASSERT_EQ(grow.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(budget.used(), 150u);

    // A younger one waits until the room is there.
    std::future<void> wait = std::async(std::launch::async, [&] { budget.hold(second, 40); });
    EXPECT_EQ(wait.wait_for(100ms), std::future_status::timeout);
    budget.hold(first, 50);  // still the oldest: 50 + 40 fit
    ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(budget.used(), 90u);
    budget.hold(first, 0);
    budget.hold(second, 0);
    EXPECT_EQ(budget.used(), 0u);

    // Once the oldest lets go, the next oldest may go past the limit.
    budget.hold(second, 30);
    budget.hold(first, 10);
    std::future<void> over = std::async(std::launch::async, [&] { budget.hold(second, 200); });
    ASSERT_EQ(over.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(budget.used(), 210u);
}

}  // namespace
}  // namespace vorkel::extract

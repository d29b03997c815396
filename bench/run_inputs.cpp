/*
 * Builds the synthetic inputs in memory and writes them out as a disc. run_inputs gathers one
 * RunInput per kind, each pairing the file's bytes with the number and size of the pictures
 * expected from it. Those figures are worked out here beside the bytes, so a change to the frames
 * made must also reach the counts. GAL and TIBI draw their frames from the same ball sprites, and
 * write_large_disc repeats the whole set in several directories.
 */
#include "bench/run_inputs.h"

#include <array>
#include <filesystem>
#include <functional>

#include "converters/tibi_tables.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "fixtures/sample_tibi.h"
#include "fixtures/sample_tiles.h"

namespace vorkel::bench {
namespace {

// The bytes before the pixels in an 8-bit BMP: 14 + 40 of headers and 256 palette entries of 4
// bytes, 1078 in all. A 320 by 240 picture thus comes to 1078 + 76800 = 77878 bytes.
constexpr long kBmpHeader = 54 + 1024;

sample::Image screen(const std::string& label, int variant) { return sample::raw_screen_picture(label, variant); }

// A 4-bit sprite: an outlined ball with a highlight.
sample::Image ball(int size, int shade) {
    sample::Image img(size, size);
    const int r = size / 2;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int d = (x - r) * (x - r) + (y - r) * (y - r);
            // Compares squared distances. For size 24, r is 12: d below 121 is the body, 121 to
            // 143 the outline, and the rest is left unwritten. Body colours run from 2 to 14,
            // which fits 4 bits and never meets the outline's 1.
            if (d < (r - 1) * (r - 1))
                img.at(x, y) = static_cast<std::uint8_t>(2 + (shade + d / (r + 1)) % 13);
            else if (d < r * r)
                img.at(x, y) = 1;
        }
    }
    return img;
}

RunInput tibi_input(bool smoke) {
    std::array<sample::TibiChunk, kTibiChunks> chunks;
    for (int i = 0; i < kTibiChunks; ++i) {
        sample::TibiChunk& c = chunks[static_cast<std::size_t>(i)];
        std::vector<int> sprites;
        sprites.reserve(6);
        for (int k = 0; k < 6; ++k) sprites.push_back(c.add_pixels(ball(24 + 4 * k, k + i)));
        // As many frames as the chunk's directory holds, two pieces each.
        const long room = (tibi_directory_bytes[static_cast<std::size_t>(i)] - 2) / (2 + 2 * 16);
        // A frame takes 2 + 2 * 16 = 34 directory bytes after the first 2, so a directory of 342
        // bytes has room for 10. At most 255 are made however large it is.
        const long frames = smoke ? 3 : std::min<long>(room, 255);
        for (long f = 0; f < frames; ++f) {
            // The offset of 3 makes the two sprites of a frame always differ. The 24 + 4 * a below
            // repeats the size ball() was given above, so both must change together: frame 4 uses
            // sprites 4 and 1, of sizes 40 and 28.
            const int a = static_cast<int>(f % 6), b = static_cast<int>((f + 3) % 6);
            c.frames.push_back({{sprites[static_cast<std::size_t>(a)], static_cast<int>(f % 16), 24 + 4 * a, 24 + 4 * a,
                                 f % 2 ? 0x10 : 0, static_cast<int>(f % 20) - 32, -30},
                                {sprites[static_cast<std::size_t>(b)], static_cast<int>((f + 5) % 16), 24 + 4 * b,
                                 24 + 4 * b, 0, -10, static_cast<int>(f % 16) - 20}});
        }
    }
    // Counted from the frames really added, since the number can differ from chunk to chunk.
    long pictures = 0;
    for (const auto& c : chunks) pictures += static_cast<long>(c.frames.size());
    return {"TIBI", "TIBI", sample::make_tibi_file(chunks), "TIBI", "frames", pictures, kBmpHeader + 64 * 64};
}

}  // namespace

// 39 segments of one group each; every frame two ball pieces taken from six
// shared pixel blocks, placed around the frame origin.
std::vector<std::uint8_t> large_gal(bool smoke, const std::function<std::uint8_t(int, int)>& recolour) {
    const long per_segment = gal_frames_per_segment(smoke);
    std::vector<sample::GalSegment> segments(39);
    std::vector<sample::Image> balls;
    std::vector<std::uint16_t> units;
    std::uint16_t unit = 0;
    for (int k = 0; k < 6; ++k) {
        balls.push_back(ball(32 + 8 * k, k));
        units.push_back(unit);
        // The running start of each ball's block, in steps of 16 pixels rounded up. The first
        // ball's 1024 pixels take 64 steps, so the second starts at 64; its 1600 take 100, so the
        // third starts at 164.
        unit = static_cast<std::uint16_t>(unit + (balls.back().pixels.size() + 15) / 16);
    }
    for (int i = 0; i < 39; ++i) {
        // A fresh copy per segment, so recolouring one segment doesn't carry over into the next.
        // Sizes don't change, so the starts in `units` stay valid.
        std::vector<sample::Image> shown = balls;
        // An empty `recolour`, as gal_input passes, ends the loop before the first call.
        for (int k = 0; k < 6 && recolour; ++k) {
            const std::uint8_t n = recolour(i, k);
            if (n == 0) continue;
            // Keeping 0 preserves the ball's shape, while its outline and shading all become the
            // one colour n.
            for (std::uint8_t& v : shown[static_cast<std::size_t>(k)].pixels) v = v != 0 ? n : std::uint8_t{0};
        }
        sample::GalGroup group;
        for (long f = 0; f < per_segment; ++f) {
            // The first ball shifts with the segment and the second doesn't. Frame 4 of segment 3
            // shows balls 1 and 0; in segment 2 both pieces show the same ball.
            const auto a = static_cast<std::size_t>((f + i) % 6), b = static_cast<std::size_t>((f + 2) % 6);
            group.frames.push_back({{sample::gal_piece(shown[a], units[a], static_cast<std::uint8_t>(f % 4),
                                                       static_cast<int>(f % 60) - 30, -200 + static_cast<int>(f % 90)),
                                     sample::gal_piece(shown[b], units[b], static_cast<std::uint8_t>((f + 1) % 4), 10,
                                                       -60 - static_cast<int>(f % 40))}});
        }
        segments[static_cast<std::size_t>(i)].groups.push_back(std::move(group));
    }
    return sample::make_gal_file(segments);
}

namespace {

// The 39 here must match the segment count in large_gal: 39 * 100 = 3900 pictures, or 78 for
// smoke.
RunInput gal_input(bool smoke) {
    return {"GAL",
            "GAL",
            large_gal(smoke, nullptr),
            "GAL",
            "frames",
            39 * gal_frames_per_segment(smoke),
            kBmpHeader + 160 * 304};
}

}  // namespace

// Only GAL and TIBI shrink for smoke; the three screen kinds are the same either way.
std::vector<RunInput> run_inputs(bool smoke) {
    std::vector<RunInput> out;
    const sample::Palette palette = sample::screen_palette();
    out.push_back({"raw", "ABD_0", sample::make_raw_screen_file('0', screen("RAW", 0), palette), "ABD_0", "single", 1,
                   kBmpHeader + 320 * 240});
    out.push_back({"TITLE", "TITLE", sample::make_title_file(screen("TITLE", 1), palette), "TITLE", "single", 1,
                   kBmpHeader + 320 * 240});
    std::vector<sample::Image> screens;
    std::vector<sample::Palette> palettes;
    for (int i = 0; i < 13; ++i) {
        screens.push_back(screen("OPENING " + std::to_string(i), i));
        palettes.push_back(palette);
    }
    out.push_back({"OPENING", "OPENING", sample::make_opening_file(screens, palettes), "OPENING", "screens", 13,
                   kBmpHeader + 320 * 240});
    out.push_back(gal_input(smoke));
    out.push_back(tibi_input(smoke));
    return out;
}

void write_palette_files(const std::string& dir) {
    sample::write_file(dir + "/PAL.BIN", sample::make_pal_bin(sample::sample_sub_palettes()));
    sample::write_file(dir + "/0", sample::make_zero_file(sample::sample_full_palette()));
}

void write_large_disc(const std::string& root, bool smoke) {
    std::filesystem::create_directories(root);
    write_palette_files(root);
    // Built once and written four times, so the copies hold identical bytes. The palette files go
    // only to the top directory.
    const auto inputs = run_inputs(smoke);
    for (int c = 0; c < 4; ++c) {
        const std::string dir = c == 0 ? root : root + "/COPY" + std::to_string(c);
        std::filesystem::create_directories(dir);
        for (const auto& in : inputs) sample::write_file(dir + "/" + in.argument + ".BIN", in.bytes);
    }
}

}  // namespace vorkel::bench

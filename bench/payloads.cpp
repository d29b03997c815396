/*
 * Builds synthetic benchmark inputs from pseudo-random draws. Each payload builder seeds its own
 * generator from the variant number, so the builders share no state and may run in any order.
 * Within a builder the draws form one sequence that helpers such as sprite() advance too, so
 * adding or removing a draw changes everything generated after it. Most builders compose a picture
 * or a directory structure and leave the byte layout to the sample fixtures, while the mixed one
 * appends raw bytes itself. all_payload_sets() runs them all for every variant.
 */
#include "bench/payloads.h"

#include <algorithm>
#include <random>

#include "converters/gal_tables.h"
#include "converters/tibi_tables.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "fixtures/sample_tibi.h"
#include "fixtures/sample_tiles.h"

namespace vorkel::bench {
namespace {

// A figure part in 16 colours: an outlined, shaded blob with a few bumps,
// values 0 (transparent ground), 1 (outline) and 2 to 15.
sample::Image sprite(std::mt19937& rng, int w, int h) {
    sample::Image img(w, h);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double rx = w / 2.0 - 1, ry = h / 2.0 - 1;
    const int shade = static_cast<int>(rng() % 13);
    const int bump = static_cast<int>(rng() % 5);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            // Between 0 and 0.08 in five steps, taken off the squared distance, so it pushes the
            // edge out unevenly and makes the bumps.
            const double wobble = 0.08 * ((x * 7 + y * 3 + bump) % 5) / 4.0;
            const double d = dx * dx + dy * dy - wobble;
            if (d < 0.82) {
                // d can dip to about -0.08 at the centre, but the cast truncates d * 9 to 0 there,
                // so the sum stays non-negative and the modulo keeps v within 2 to 15.
                int v = 2 + (shade + static_cast<int>(d * 9) + static_cast<int>((x + y) / 6)) % 14;
                if (rng() % 9 == 0) v = 2 + static_cast<int>(rng() % 14);  // dither and detail
                img.at(x, y) = static_cast<std::uint8_t>(v);
            } else if (d < 1.0) {
                img.at(x, y) = 1;
            }
        }
    }
    return img;
}

// Sides run from 16 to 52 in steps of 4, so width times height is a multiple of 16, the unit in
// which both sprite users count pixels.
int sprite_side(std::mt19937& rng) { return 16 + 4 * static_cast<int>(rng() % 10); }

}  // namespace

std::vector<std::uint8_t> tile_screen_payload(int variant) {
    sample::Image screen = sample::raw_screen_picture("SCREEN " + std::to_string(variant), variant);
    std::mt19937 rng(7 + static_cast<unsigned>(variant));
    // Shapes and text that differ per variant, then a little dither.
    for (int k = 0; k < 6 + variant; ++k) {
        const int x = static_cast<int>(rng() % 280), y = static_cast<int>(rng() % 200);
        sample::fill_rect(screen, x, y, 8 + static_cast<int>(rng() % 40), 8 + static_cast<int>(rng() % 40),
                          static_cast<std::uint8_t>(rng()));
    }
    sample::draw_text(screen, 24, 200, "PAGE " + std::to_string(variant * 17), static_cast<std::uint8_t>(40 + variant),
                      2);
    // Visits every second row and every third pixel, shifting the start by one column per visited
    // row (0, 1, 2, 0, ...). A quarter of those change, about 1 pixel in 24, and a value of 255
    // wraps to 0.
    for (int y = variant % 2; y < 240; y += 2) {
        for (int x = (y / 2) % 3; x < 320; x += 3) {
            if (rng() % 4 == 0) screen.at(x, y) = static_cast<std::uint8_t>(screen.at(x, y) + 1);
        }
    }
    return sample::screen_to_sheets(screen, 0);
}

std::vector<std::uint8_t> dithered_tile_screen_payload(int variant) {
    static constexpr int kThreshold[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    std::mt19937 rng(401 + static_cast<unsigned>(variant));
    const int base = 16 * (1 + variant % 4);  // the screen's sub-palette
    // A shade from 0 to 15 * 16 (in sixteenths of a colour step) as the two
    // neighbouring colours the threshold pattern mixes.
    // A little noise in the shade, as painted art has, breaks the pattern
    // now and then.
    auto dithered = [&](int x, int y, int shade) {
        // The noise is -8 to 8, half a colour step either way. Clamping comes after it, so callers
        // may pass gradients that run far outside the range; those areas turn flat.
        shade = std::clamp(shade + static_cast<int>(rng() % 17) - 8, 0, 15 * 16);
        // Shade 40 is step 2 with remainder 8; the eight thresholds below 8 give step 3 and the
        // other eight step 2, an even mix. At the top, 240 has remainder 0, so it stays at 15.
        const int step = shade / 16 + (kThreshold[y & 3][x & 3] < shade % 16 ? 1 : 0);
        return static_cast<std::uint8_t>(base + std::min(step, 15));
    };
    // Gradients in different directions and slopes, one per band.
    sample::Image screen(320, 240);
    int y0 = 0;
    while (y0 < 240) {
        const int h = 24 + static_cast<int>(rng() % 72);
        const int ax = static_cast<int>(rng() % 9) - 4, ay = static_cast<int>(rng() % 9) - 4;
        const int start = static_cast<int>(rng() % 200);
        for (int y = y0; y < std::min(240, y0 + h); ++y) {
            // Slopes are in quarters of a shade unit: ax = 4 adds one unit per pixel, hence one
            // colour step every 16 pixels. The vertical part counts from the band's own top row.
            for (int x = 0; x < 320; ++x) screen.at(x, y) = dithered(x, y, start + (ax * x + ay * (y - y0)) / 4);
        }
        y0 += h;
    }
    // Shaded boxes and discs, each with a gradient of its own, and text.
    for (int k = 0; k < 10 + variant; ++k) {
        const int cx = static_cast<int>(rng() % 320), cy = static_cast<int>(rng() % 240);
        const int r = 6 + static_cast<int>(rng() % 30);
        const bool disc = rng() % 2 == 0;
        const int shade = static_cast<int>(rng() % 160);
        for (int y = std::max(0, cy - r); y < std::min(240, cy + r); ++y) {
            for (int x = std::max(0, cx - r); x < std::min(320, cx + r); ++x) {
                // Skipped corners keep the band underneath and draw no noise, so a disc uses up
                // fewer random numbers than a box of the same radius.
                if (disc && (x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
                screen.at(x, y) = dithered(x, y, shade + 3 * (x - cx + y - cy));
            }
        }
    }
    sample::draw_text(screen, 24, 200, "PAGE " + std::to_string(variant * 17), static_cast<std::uint8_t>(base + 15), 2);
    return sample::screen_to_sheets(screen, 0);
}

std::vector<std::uint8_t> gal_segment_payload(int variant) {
    // Segments with directories of 11 to 21 KB.
    static constexpr int kSegments[kPayloadVariants] = {12, 14, 16, 17, 27, 28, 30, 31};
    const int i = kSegments[variant % kPayloadVariants];
    // The budget for all groups' directory bytes, with 64 bytes held back.
    const std::int64_t room =
        gal_pixel_start[static_cast<std::size_t>(i)] - gal_directory_start[static_cast<std::size_t>(i)] - 64;
    std::mt19937 rng(101 + static_cast<unsigned>(variant));
    sample::GalSegment segment;
    std::int64_t used = 0;
    for (;;) {
        // Each group: its own six parts, then frames of two to four of them.
        std::vector<sample::Image> parts;
        std::vector<std::uint16_t> units;
        std::uint16_t unit = 0;
        for (int k = 0; k < 6; ++k) {
            parts.push_back(sprite(rng, sprite_side(rng), sprite_side(rng)));
            units.push_back(unit);
            // Offsets count 16-pixel units and restart at 0 for each group: a 20 x 24 part has 480
            // pixels and moves the next one on by 30. Six parts of the largest size take 1014
            // units, well inside 16 bits.
            unit = static_cast<std::uint16_t>(unit + (parts.back().pixels.size() + 15) / 16);
        }
        sample::GalGroup group;
        const int frames = 8 + static_cast<int>(rng() % 24);
        std::int64_t bytes = 2;
        for (int f = 0; f < frames; ++f) {
            sample::GalFrame frame;
            const int pieces = 2 + static_cast<int>(rng() % 3);
            for (int k = 0; k < pieces; ++k) {
                // Parts are drawn with replacement, so a frame may show the same one twice.
                const auto a = static_cast<std::size_t>(rng() % 6);
                frame.pieces.push_back(sample::gal_piece(parts[a], units[a], static_cast<std::uint8_t>(rng() % 4),
                                                         static_cast<int>(rng() % 80) - 40,
                                                         -220 + static_cast<int>(rng() % 180)));
            }
            // Must agree with the size the layout gives a frame, since the room check relies on
            // it: 2 bytes plus 16 per piece, so 50 for three pieces.
            bytes += 2 + 16 * pieces;
            group.frames.push_back(std::move(frame));
        }
        bytes = (bytes + 3) & ~std::int64_t{3};
        // The group that no longer fits is dropped whole. A group takes at most 2 + 31 * 66 = 2048
        // bytes, so less than that of the room stays unused.
        if (used + bytes > room) break;
        used += bytes;
        segment.groups.push_back(std::move(group));
    }
    return sample::lay_out_gal_segment(i, segment);
}

std::vector<std::uint8_t> tibi_chunk_payload(int variant) {
    const int i = variant % kTibiChunks;
    std::mt19937 rng(211 + static_cast<unsigned>(variant));
    sample::TibiChunk chunk;
    struct Part {
        int a, w, h;
    };
    std::vector<Part> parts;
    // Parts until the expanded area is about four fifths full.
    const auto area = static_cast<std::size_t>(2 * tibi_pixel_bytes[static_cast<std::size_t>(i)]);
    for (;;) {
        const int w = sprite_side(rng), h = sprite_side(rng);
        // Tested before the sprite is drawn, with the current size rounded up to a 16-pixel
        // boundary. At least one part has to fit, because the frames below pick by rng() %
        // parts.size().
        if (((chunk.pixels.size() + 15) / 16 * 16) + static_cast<std::size_t>(w * h) > area * 4 / 5) break;
        parts.push_back({chunk.add_pixels(sprite(rng, w, h)), w, h});
    }
    // Allows for the largest frame, three pieces at 2 + 3 * 16 = 50 bytes, so any draw of 1 to 3
    // pieces fits: 1002 directory bytes would give 20 frames.
    const long room = (tibi_directory_bytes[static_cast<std::size_t>(i)] - 2) / (2 + 3 * 16);
    for (long f = 0; f < std::min<long>(room, 255); ++f) {
        sample::TibiFrame frame;
        const int pieces = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < pieces; ++k) {
            const Part& p = parts[rng() % parts.size()];
            frame.push_back({p.a, static_cast<int>(rng() % 16), p.w, p.h, rng() % 2 ? 0x10 : 0,
                             static_cast<int>(rng() % 40) - 32, static_cast<int>(rng() % 40) - 32});
        }
        chunk.frames.push_back(std::move(frame));
    }
    return sample::make_tibi_chunk(i, chunk);
}

std::vector<std::uint8_t> mixed_payload(int variant) {
    std::mt19937 rng(13 + static_cast<unsigned>(variant));
    std::vector<std::uint8_t> out;
    const std::string text = "GROUP FRAME PIECE PALETTE SEGMENT CHUNK OPENING TITLE ";
    // The size is checked only between entries, so the result overshoots 96 KiB by at most 255
    // bytes, when a 256-byte ramp starts one byte short.
    while (out.size() < 96 * 1024) {
        switch (rng() % 5) {
            case 0:  // piece records: small big-endian fields
                for (int n = 0; n < 8; ++n) {
                    // Only three of the 16 bytes vary, so neighbouring records nearly repeat at a
                    // distance of 16. The 0xFF, 0xF0 + n pair reads as -16 to -9 in signed 16-bit
                    // terms.
                    const std::uint8_t rec[16] = {0,    static_cast<std::uint8_t>(n * 3),
                                                  0,    static_cast<std::uint8_t>(rng() % 4),
                                                  0,    32,
                                                  0,    48,
                                                  0,    0,
                                                  0,    0,
                                                  0xFF, static_cast<std::uint8_t>(0xF0 + n),
                                                  0,    8};
                    out.insert(out.end(), rec, rec + 16);
                }
                break;
            case 1: out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(rng() % 8), text.end()); break;
            case 2: out.insert(out.end(), 40 + rng() % 200, static_cast<std::uint8_t>(rng())); break;
            case 3:
                // Climbs from 0 to 63 in steps four bytes long, with a random 0 or 1 added to each
                // byte so that the steps are not clean runs.
                for (int n = 0; n < 256; ++n) out.push_back(static_cast<std::uint8_t>(n / 4 + (rng() % 2)));
                break;
            default:
                for (int n = 0; n < 96; ++n) out.push_back(static_cast<std::uint8_t>(rng()));
                break;
        }
    }
    return out;
}

std::vector<PayloadSet> all_payload_sets() {
    // The order here must match the indices used in the loop, which alone tie a name to its
    // builder.
    std::vector<PayloadSet> sets = {
        {"tile_screen", {}}, {"dithered_screen", {}}, {"gal_segment", {}}, {"tibi_chunk", {}}, {"mixed", {}}};
    for (int v = 0; v < kPayloadVariants; ++v) {
        sets[0].inputs.push_back(tile_screen_payload(v));
        sets[1].inputs.push_back(dithered_tile_screen_payload(v));
        sets[2].inputs.push_back(gal_segment_payload(v));
        sets[3].inputs.push_back(tibi_chunk_payload(v));
        sets[4].inputs.push_back(mixed_payload(v));
    }
    return sets;
}

}  // namespace vorkel::bench

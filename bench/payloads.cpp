#include "bench/payloads.h"

#include <random>

#include "fixtures/sample_disc.h"

namespace vorkel::bench {

// A 320 x 240 screen (gradient, shapes, text, a little dither) cut into the
// six 128 x 128 tile sheets the tile screens decode to, after 64 unused bytes.
std::vector<std::uint8_t> tile_screen_payload() {
    sample::Image screen = sample::raw_screen_picture("BENCH SCREEN", 1);
    std::mt19937 rng(7);
    for (int y = 0; y < 240; y += 2) {
        for (int x = (y / 2) % 3; x < 320; x += 3) {
            if (rng() % 4 == 0) screen.at(x, y) = static_cast<std::uint8_t>(screen.at(x, y) + 1);
        }
    }
    std::vector<std::uint8_t> out(64 + 6 * 16384, 0);
    for (int sheet = 0; sheet < 6; ++sheet) {
        const int sx = 128 * (sheet % 3), sy = 128 * (sheet / 3);
        for (int t = 0; t < 256; ++t) {
            for (int py = 0; py < 8; ++py) {
                for (int px = 0; px < 8; ++px) {
                    const int x = sx + 8 * (t % 16) + px, y = sy + 8 * (t / 16) + py;
                    const std::size_t at = 64 + 16384 * static_cast<std::size_t>(sheet) + 64 * static_cast<std::size_t>(t) +
                                           static_cast<std::size_t>(8 * py + px);
                    out[at] = (x < 320 && y < 240) ? screen.at(x, y) : 0;
                }
            }
        }
    }
    return out;
}

// Sprite pieces of 16 colours on a transparent ground, two pixels a byte:
// outlined blobs with shading, as figures are drawn.
std::vector<std::uint8_t> sprite_nibble_payload() {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> out;
    while (out.size() < 48 * 1024) {
        const int w = 16 + 8 * static_cast<int>(rng() % 6), h = 16 + static_cast<int>(rng() % 48);
        const int cx = w / 2, cy = h / 2;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; x += 2) {
                std::uint8_t b = 0;
                for (int k = 0; k < 2; ++k) {
                    const int dx = x + k - cx, dy = y - cy;
                    const int d2 = dx * dx * 4 / (w * w / 16 + 1) + dy * dy * 4 / (h * h / 16 + 1);
                    int v = 0;
                    if (d2 < 15) v = 2 + (d2 + static_cast<int>(rng() % 2)) % 13;
                    if (d2 == 15 || d2 == 14) v = 1;
                    b = static_cast<std::uint8_t>(b << 4 | v);
                }
                out.push_back(b);
            }
        }
    }
    return out;
}

// Directory-like records, text, runs of one value and a tenth of noise.
std::vector<std::uint8_t> mixed_payload() {
    std::mt19937 rng(13);
    std::vector<std::uint8_t> out;
    const std::string text = "GROUP FRAME PIECE PALETTE SEGMENT CHUNK OPENING TITLE ";
    while (out.size() < 96 * 1024) {
        switch (rng() % 5) {
            case 0:  // piece records: small big-endian fields
                for (int n = 0; n < 8; ++n) {
                    const std::uint8_t rec[16] = {0, static_cast<std::uint8_t>(n * 3), 0, static_cast<std::uint8_t>(rng() % 4),
                                                  0, 32, 0, 48, 0, 0, 0, 0, 0xFF, static_cast<std::uint8_t>(0xF0 + n), 0, 8};
                    out.insert(out.end(), rec, rec + 16);
                }
                break;
            case 1:
                out.insert(out.end(), text.begin(), text.end());
                break;
            case 2:
                out.insert(out.end(), 40 + rng() % 200, static_cast<std::uint8_t>(rng()));
                break;
            case 3:
                for (int n = 0; n < 256; ++n) out.push_back(static_cast<std::uint8_t>(n / 4 + (rng() % 2)));
                break;
            default:
                for (int n = 0; n < 96; ++n) out.push_back(static_cast<std::uint8_t>(rng()));
                break;
        }
    }
    return out;
}

std::vector<Payload> all_payloads() {
    return {{"tile_screen", tile_screen_payload()},
            {"sprite_nibbles", sprite_nibble_payload()},
            {"mixed", mixed_payload()}};
}

}  // namespace vorkel::bench

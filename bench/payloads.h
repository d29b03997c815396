// Payloads shaped like the disc's data, for the benchmarks: a decoded tile
// screen, an area of 4-bit sprite pixels before expansion, and a mix.
// Deterministic (fixed seeds), so every run measures the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorkel::bench {

struct Payload {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> tile_screen_payload();
std::vector<std::uint8_t> sprite_nibble_payload();
std::vector<std::uint8_t> mixed_payload();
std::vector<Payload> all_payloads();

}  // namespace vorkel::bench

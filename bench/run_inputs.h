// The large synthetic inputs of the whole-run benchmarks, one per kind,
// made with the sample-disc builders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorkel::bench {

struct RunInput {
    std::string kind;      // label in the results
    std::string argument;  // base name on the disc; the file is argument + ".BIN"
    std::vector<std::uint8_t> bytes;
    std::string prefix;     // output base name
    std::string numbering;  // single | screens | frames, as io_floor takes it
    long pictures = 0;      // files one run writes
    long bmp_bytes = 0;     // bytes in each
};

// Small inputs for the smoke run, or large ones (thousands of frames).
std::vector<RunInput> run_inputs(bool smoke);
// The large GAL archive of run_inputs: 39 segments of gal_frames_per_segment
// frames, numbered segment by segment. Each frame shows two of six balls,
// pixel blocks the frames of a segment share. With `recolour`, every pixel
// that is not 0 of ball k (0 to 5) in segment i becomes recolour(i, k)
// (1 to 15), or stays as it is for 0: the archive an edit of those balls in
// every frame that shows them would give.
std::vector<std::uint8_t> large_gal(bool smoke, const std::function<std::uint8_t(int, int)>& recolour);
constexpr long gal_frames_per_segment(bool smoke) { return smoke ? 2 : 100; }
// PAL.BIN and 0 of the sample disc.
void write_palette_files(const std::string& dir);
// extract_bench's large synthetic disc (smoke: its small inputs) into
// `root`: run_inputs with PAL.BIN and 0, once at the top and once in each
// of COPY1 to COPY3.
void write_large_disc(const std::string& root, bool smoke);

}  // namespace vorkel::bench

// The large synthetic inputs of the whole-run benchmarks, one per kind,
// made with the sample-disc builders.
#pragma once

#include <cstdint>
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
// PAL.BIN and 0 of the sample disc.
void write_palette_files(const std::string& dir);

}  // namespace vorkel::bench

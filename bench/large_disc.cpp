// Writes extract_bench's large synthetic disc into DIR: run_bench's large
// inputs (a raw screen, TITLE, OPENING, a GAL archive of 3,900 frames and a
// TIBI archive of 1,567 frames) with PAL.BIN and 0, once at the top and once
// in each of COPY1 to COPY3. The page's measurements convert it
// (tests/web/run.mjs --measure DIR).
//
//   large_disc DIR
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "bench/run_inputs.h"
#include "fixtures/sample_disc.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: large_disc DIR\n");
        return 2;
    }
    try {
        const std::string root = argv[1];
        std::filesystem::create_directories(root);
        vorkel::bench::write_palette_files(root);
        const auto inputs = vorkel::bench::run_inputs(false);
        for (int c = 0; c < 4; ++c) {
            const std::string dir = c == 0 ? root : root + "/COPY" + std::to_string(c);
            std::filesystem::create_directories(dir);
            for (const auto& in : inputs) vorkel::sample::write_file(dir + "/" + in.argument + ".BIN", in.bytes);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "large_disc: %s\n", e.what());
        return 1;
    }
    return 0;
}

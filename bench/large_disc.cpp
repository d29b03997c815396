// Writes extract_bench's large synthetic disc into DIR: run_bench's large
// inputs (a raw screen, TITLE, OPENING, a GAL archive of 3,900 frames and a
// TIBI archive of 1,567 frames) with PAL.BIN and 0, once at the top and once
// in each of COPY1 to COPY3. The page's measurements convert it
// (tests/web/run.mjs --measure DIR).
//
//   large_disc DIR
#include <cstdio>
#include <exception>
#include <string>

#include "bench/run_inputs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: large_disc DIR\n");
        return 2;
    }
    try {
        vorkel::bench::write_large_disc(argv[1], false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "large_disc: %s\n", e.what());
        return 1;
    }
    return 0;
}

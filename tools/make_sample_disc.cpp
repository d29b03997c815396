// Writes the synthetic sample disc into a directory and lists the graphics
// files on it, one per line.
#include <cstdio>
#include <exception>

#include "fixtures/sample_disc.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_disc DIR\n");
        return 2;
    }
    try {
        for (const std::string& name : vorkel::sample::write_sample_disc(argv[1])) std::printf("%s\n", name.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_disc: %s\n", e.what());
        return 1;
    }
    return 0;
}

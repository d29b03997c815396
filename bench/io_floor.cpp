// The I/O floor for whole-run benchmarks: creates and writes COUNT files of
// SIZE bytes each from bytes prepared in memory, named as the converters
// name their outputs: PREFIX, then per MODE no number (single), the screen
// number (screens) or the frame number (frames), then .BMP. Nothing is decoded or drawn: this is what writing the same
// files costs by itself.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/picture.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: io_floor DIR/ PREFIX single|screens|frames COUNT SIZE\n");
        return 2;
    }
    const std::string dir = argv[1], prefix = argv[2], mode = argv[3];
    const long count = std::strtol(argv[4], nullptr, 10);
    const std::size_t size = std::strtoul(argv[5], nullptr, 10);
    const std::vector<unsigned char> bytes(size, 0x5A);
    const vorkel::Numbering numbering = mode == "single"    ? vorkel::Numbering::None
                                        : mode == "screens" ? vorkel::Numbering::Screen
                                                            : vorkel::Numbering::Frame;
    for (long n = 0; n < count; ++n) {
        const std::string path = dir + prefix + vorkel::picture_suffix(numbering, n) + ".BMP";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 1;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return 0;
}

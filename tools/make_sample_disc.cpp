// Writes the synthetic sample disc into a directory and lists the graphics
// files on it, one per line. With --kinds it lists instead, one per line,
// each input kind's short name and the file name a loose input of that kind
// is converted as (the fuzz corpora keep their inputs by short name). With
// --frame-bomb FILE it writes one hostile GAL archive instead: a few KiB
// that make over 65,536 frames, more than vorkel-extract converts by
// default (the page's test hands it over among the sample disc's files).
#include <cstdio>
#include <exception>
#include <string>

#include "converters/registry.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--kinds") {
        for (const vorkel::ConverterKind& k : vorkel::converter_kinds()) {
            std::printf("%.*s %.*s.BIN\n", static_cast<int>(k.name.size()), k.name.data(),
                        static_cast<int>(k.sample_base.size()), k.sample_base.data());
        }
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--frame-bomb") {
        const vorkel::sample::Bytes bomb = vorkel::sample::gal_frame_bomb(10);
        std::FILE* f = std::fopen(argv[2], "wb");
        const bool ok = f != nullptr && std::fwrite(bomb.data(), 1, bomb.size(), f) == bomb.size();
        if (f == nullptr || std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "make_sample_disc: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_disc DIR | --kinds | --frame-bomb FILE\n");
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

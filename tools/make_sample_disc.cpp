// Writes the synthetic sample disc into a directory and lists the graphics
// files on it, one per line. With --kinds it lists instead, one per line,
// each input kind's short name and the file name a loose input of that kind
// is converted as (the fuzz corpora keep their inputs by short name).
#include <cstdio>
#include <exception>
#include <string>

#include "converters/registry.h"
#include "fixtures/sample_disc.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--kinds") {
        for (const vorkel::ConverterKind& k : vorkel::converter_kinds()) {
            std::printf("%.*s %.*s.BIN\n", static_cast<int>(k.name.size()), k.name.data(),
                        static_cast<int>(k.sample_base.size()), k.sample_base.data());
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_disc DIR | --kinds\n");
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

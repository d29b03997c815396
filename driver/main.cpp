// The entry point: one run, and the one place a fatal condition is caught,
// printed and turned into exit code 1.
#include <cstdio>

#include "driver/fatal.h"
#include "driver/run.h"

int main(int argc, char** argv) {
    vorkel::RunState state(false);
    int code = 0;
    try {
        vorkel::run_vorkel(state, vorkel::executable_path(argc > 0 ? argv[0] : nullptr), argc, argv);
    } catch (const vorkel::Fatal& fatal) {
        vorkel::console_write(state, fatal.message());
        code = 1;
    }
    // Standard output is flushed on every way out.
    std::fflush(stdout);
    return code;
}

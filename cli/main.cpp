// The faithful converter's entry point: one run, and the one place a fatal
// condition is caught, printed and turned into exit code 1.
#include <cstdio>

#include "cli/console.h"
#include "cli/fatal.h"
#include "cli/run.h"

int main(int argc, char** argv) {
    vorkel::Console console(stdout);
    int code = 0;
    try {
        vorkel::run_vorkel(console, vorkel::executable_path(argc > 0 ? argv[0] : nullptr), argc, argv);
    } catch (const vorkel::Fatal& fatal) {
        console.write(fatal.message());
        code = 1;
    }
    // Standard output is flushed on every way out.
    std::fflush(stdout);
    return code;
}

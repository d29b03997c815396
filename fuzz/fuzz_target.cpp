// One libFuzzer target; the build compiles this file once per target with
// VORKEL_FUZZ_TARGET set to the target's name (see fuzz_entry.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_entry.h"

#ifndef VORKEL_FUZZ_TARGET
#error "VORKEL_FUZZ_TARGET must name the target"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vorkel::fuzz::Target target = [] {
        const auto t = vorkel::fuzz::target_from_name(VORKEL_FUZZ_TARGET);
        if (!t) {
            std::fprintf(stderr, "unknown fuzz target %s\n", VORKEL_FUZZ_TARGET);
            std::abort();
        }
        return *t;
    }();
    const std::string failure = vorkel::fuzz::run_input(target, data, size);
    if (!failure.empty()) {
        // A failed check is a finding like a crash: libFuzzer keeps the input.
        std::fprintf(stderr, "%s: %s\n", VORKEL_FUZZ_TARGET, failure.c_str());
        std::abort();
    }
    return 0;
}

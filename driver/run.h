// The run driver: arguments, names, palette loading, classification and
// dispatch to one converter.
#pragma once

#include <string>
#include <string_view>

#include "driver/platform.h"
#include "driver/run_state.h"

namespace vorkel {

enum class InputKind { NotConvertible = -1, RawScreen = 0, Opening = 1, Title = 2, Gal = 3, Tibi = 4 };

struct InputNames {
    std::string input_path;  // upper-cased, cut at the first '.', plus ".BIN"
    std::string base_name;   // no directory, no extension
};

// Builds the input path and base name from the first argument.
InputNames derive_input_names(std::string_view argument);

// Decides the input kind from the base name by its prefix.
InputKind classify(std::string_view base_name);

// One whole run over main's arguments. Returns normally after a
// conversion; every failure throws Fatal with its message. `exe_path` is
// the running executable's path, from which the output directory comes.
void run_vorkel(RunState& state, const std::string& exe_path, int argc, const char* const* argv,
                EnvLookup env = process_env);

}  // namespace vorkel

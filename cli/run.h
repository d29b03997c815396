// The faithful converter's run driver: arguments, names, palette loading,
// the choice of converter and its BMP file sink.
#pragma once

#include <string>
#include <string_view>

#include "cli/console.h"
#include "cli/platform.h"
#include "core/work_buffers.h"

namespace vorkel {

struct InputNames {
    std::string input_path;  // upper-cased, cut at the first '.', plus ".BIN"
    std::string base_name;   // no directory, no extension
};

// Builds the input path and base name from the first argument.
InputNames derive_input_names(std::string_view argument);

// Fills the PaletteBank from the drive's PAL.BIN (its first 25184 bytes)
// and `0` (512 bytes at 230422); throws Fatal when either cannot be opened.
// Short files leave the bytes they do not reach as they were.
void load_palette_bank(WorkBuffers& buffers, const std::string& drive, EnvLookup env = process_env);

// One whole run over main's arguments. Returns normally after a
// conversion; every failure throws Fatal with its message. `exe_path` is
// the running executable's path, from which the output directory comes.
void run_vorkel(Console& console, const std::string& exe_path, int argc, const char* const* argv,
                EnvLookup env = process_env);

}  // namespace vorkel

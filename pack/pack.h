// vorkel-pack's run: edited pictures back into the files of a source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "frontend/messages.h"
#include "pack/messages.h"
#include "pack/rebuild.h"

namespace vorkel::pack {

using frontend::Messages;

struct Options {
    std::string source;
    std::string edited;
    std::string outdir;
    std::string palettes;  // empty: SOURCE's root
    std::string image;     // --image OUT: a patched copy of SOURCE's disc image instead of OUTDIR
    // --include and --exclude: the files rebuilt, as vorkel-extract chooses
    // the files it converts.
    std::vector<std::string> include, exclude;
    bool overwrite = false;
    bool allow_grow = false;
    bool quiet = false;
    bool dry_run = false;                         // say what would be rebuilt and every refusal; write nothing
    std::int64_t max_frames = kDefaultMaxFrames;  // a GAL or TIBI file making more is refused
    Match match = Match::Auto;                    // --match: how edited pictures are read
};

// Exit codes.
inline constexpr int kAllPacked = 0;
inline constexpr int kSomeRefused = 1;
inline constexpr int kCannotStart = 2;

// The whole run; returns the exit code.
int run_pack(const Options& options, Messages& messages);

}  // namespace vorkel::pack

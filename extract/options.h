// What a vorkel-extract run is asked to do: the command line's choices, as
// the run and its outputs read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "frontend/convert_file.h"

namespace vorkel::extract {

enum class Format { Png, Bmp };

// --animations: the formats of each frame group's animation.
struct AnimationFormats {
    bool gif = false;
    bool webp = false;
    bool any() const { return gif || webp; }
};

struct Options {
    std::string source;
    std::string outdir;
    std::string palettes;  // empty: SOURCE's root
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    Format format = Format::Png;
    int frame_duration = frontend::kDefaultFrameDuration;
    // A file that makes more frames than this is refused before anything of
    // it is written: a few KiB can hold millions of empty frames.
    std::int64_t max_frames = kDefaultMaxFrames;
    bool sheets = false;
    AnimationFormats animations;
    bool gallery = false;  // also OUTDIR/index.html, gallery.css, gallery.js
    bool list = false;
    bool dry_run = false;
    bool quiet = false;
    bool overwrite = false;
    bool skip_existing = false;
    unsigned jobs = 1;
};

}  // namespace vorkel::extract

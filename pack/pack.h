// vorkel-pack's run: edited pictures back into the files of a source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "frontend/image_writer.h"
#include "frontend/messages.h"
#include "pack/edited_tree.h"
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

// A rebuilt file a run kept in memory instead of writing it.
struct KeptFile {
    std::string path;    // in OUTDIR's layout: D/NAME.BIN, or PAL.BIN or 0 at its root
    std::string stored;  // the file's path as the source stores it
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> changed;  // its changed pictures, as messages name them
};
struct KeptOutputs {
    std::vector<KeptFile> files;               // none in a dry run, nor when the --image one is not made
    std::vector<frontend::ImageOutput> image;  // --image: the patched image's files, once checked
    std::vector<std::string> image_inputs;     // the files their pieces' ranges are of (ImagePatch::inputs)
};

// The same run with EDITED read from `edited` (its root() in place of
// options.edited) and what it rebuilds kept in `kept`: no OUTDIR is looked
// at or made, and with --image nothing is written either. Its lines and
// counts are those of the run that writes into an empty OUTDIR (or OUT).
int run_pack(const Options& options, Messages& messages, const EditedTree& edited, KeptOutputs& kept);

}  // namespace vorkel::pack

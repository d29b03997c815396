// vorkel-pack: edited screens and frames back into the files they came from. A thin
// main: the command line, then one run.
#include <csignal>
#include <map>
#include <string>

#include "frontend/command_line.h"
#include "pack/pack.h"

// Declares the options, each bound to a field of one Options, and lets the parser fill them in. A
// code from the parser ends the program there; otherwise run_pack does the work, and its return
// value is the exit code.
int main(int argc, char** argv) {
    using namespace vorkel::pack;
    // A write past the file-size limit (RLIMIT_FSIZE) fails with EFBIG, as
    // a full disk fails: that file is refused, its temporary file removed,
    // the run goes on. The signal would end the run with the file cut short.
    std::signal(SIGXFSZ, SIG_IGN);
    // CLI11 keeps references to these fields and writes to them during the parse, so `o` is
    // declared before `app` and outlives it. An option that is not given leaves its field as it
    // stands here.
    Options o;
    CLI::App app{
        "Puts edited pictures (a tree in vorkel-extract's layout, PNG or BMP) back into the graphics files\n"
        "of SOURCE and writes each file whose pictures changed into OUTDIR. SOURCE is never modified.",
        "vorkel-pack"};
    vorkel::frontend::add_version_flag(app);
    app.add_option("SOURCE", o.source, "The disc's root directory or a disc image, as vorkel-extract reads it")
        ->required();
    app.add_option("EDITED", o.edited, "The edited pictures, in vorkel-extract's layout")->required();
    // Not marked required, because --image can take its place; `one_output` below checks that one
    // of the two was given.
    CLI::Option* output =
        app.add_option("-o,--output", o.outdir, "Where the rebuilt files go (OUTDIR/D/NAME.BIN), made when missing");
    CLI::Option* palettes =
        app.add_option("--palettes", o.palettes, "Take PAL.BIN and 0 from this directory instead of SOURCE");
    app.add_option("--image", o.image,
                   "Write a patched copy of SOURCE's disc image instead (OUT.iso, or OUT.bin and OUT.cue), every "
                   "sector but the rebuilt files' as it was")
        ->excludes(output)
        ->excludes(palettes);
    vorkel::frontend::add_selection_options(app, o.include, o.exclude, "Rebuild");
    // The bounds are inclusive, 0 to 2^40 (1099511627776), so a negative limit fails the parse.
    // They are built as 64-bit values because the shift would overflow a 32-bit int.
    app.add_option("--max-frames", o.max_frames,
                   "Refuse a GAL or TIBI file that makes more frames than this, writing nothing for it (default " +
                       std::to_string(vorkel::kDefaultMaxFrames) + ")")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{1} << 40));
    const std::map<std::string, Match> matches{
        {"index", Match::Index}, {"colour", Match::Colour}, {"auto", Match::Auto}};
    // The transformer runs before the value is stored, turning the word into its Match whatever
    // its case: `AUTO` gives Match::Auto. A word missing from the map, such as `blue`, fails the
    // parse.
    app.add_option("--match", o.match,
                   "How edited pictures are read: index (8-bit indexed ones by their palette entries, others "
                   "refused), colour (every one by its colours, matched to the palette it was extracted with), auto "
                   "(the default: 8-bit indexed ones by their entries unless those cannot be stored and the colours "
                   "can, others by colour)")
        ->transform(CLI::CheckedTransformer(matches, CLI::ignore_case));
    app.add_flag("--allow-grow", o.allow_grow, "Let a rebuilt OPENING or GAL file be larger than the original");
    app.add_flag("--overwrite", o.overwrite, "Replace existing files in OUTDIR");
    app.add_flag("-n,--dry-run", o.dry_run,
                 "Say which files would be rebuilt and every refusal, and write nothing (OUTDIR is not made)");
    app.add_flag("-q,--quiet", o.quiet, "No summary; problems and rebuilt files are still reported");
    // These codes are part of what callers rely on and follow what run_pack returns. Code 1 also
    // covers an edited picture that matches none of SOURCE's, even when no file was refused.
    app.footer(
        "Exit codes: 0 every changed file rebuilt (or nothing changed), 1 some files refused or left alone,\n"
        "or the run interrupted (SIGINT, SIGTERM), 2 bad command line, unreadable SOURCE or EDITED,\n"
        "missing palette files, unusable OUTDIR or OUTDIR in SOURCE.");
    // `excludes` above rules out both outputs at once, and this rules out neither, so a run has
    // exactly one. An empty path counts as not given. `o` is captured by reference so that the
    // check sees the parsed values.
    const auto one_output = [&o] {
        if (o.outdir.empty() && o.image.empty()) throw CLI::RequiredError("--output or --image");
    };
    // Whether a code is present decides, not its value: a code of 0 still ends the program here.
    if (const auto code = vorkel::frontend::parse_command_line(app, argc, argv, kCannotStart, one_output)) return *code;
    Messages messages(pack_messages());
    return run_pack(o, messages);
}

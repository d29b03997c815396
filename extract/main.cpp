// vorkel-extract: every screen and sprite frame of a disc into an output
// directory, as indexed PNG (or the faithful converter's BMP files) with
// frame data. A thin main: the command line, then one run.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "extract/extract.h"
#include "frontend/command_line.h"
#include "frontend/extract_messages.h"
#include "frontend/messages.h"

namespace {
constexpr unsigned kDefaultJobsAtMost = 8;
}  // namespace

int main(int argc, char** argv) {
    using namespace vorkel::extract;
    // A write past the file-size limit (RLIMIT_FSIZE) fails with EFBIG, as
    // a full disk fails: that file fails, its temporary file is removed,
    // the run goes on. The signal would end the run with the file cut short.
    std::signal(SIGXFSZ, SIG_IGN);
    // Every picture's encoder frees a few hundred KiB; glibc would hand that
    // back to the system each time (a TLB flush on every core) only to map it
    // again for the next picture. Keep up to 32 MiB of free heap instead.
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    // Setting that stops glibc from raising its mapping threshold by itself,
    // so every block of 128 KiB or more, such as each file read from a disc
    // image, would be a mapping of its own, unmapped (that flush again) when
    // it is freed. Blocks up to 512 KiB (more than any sample disc file)
    // come from the heap too; a higher threshold let the heap keep more than
    // it saved (a peak of 80 MiB instead of 45 MiB at -j 8 with 32 MiB).
    mallopt(M_MMAP_THRESHOLD, 512 << 10);
    Options o;
    // The number of CPUs, at most 8: more workers made no measured run
    // markedly faster and the sample disc slower (docs/performance.md,
    // "Output path and scaling"); each worker costs its buffers and its
    // share of the wake-ups.
    o.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultJobsAtMost);
    std::string format = "png";
    std::vector<std::string> animations;

    CLI::App app{
        "Converts every screen and sprite frame of a disc's graphics files into an output directory,\n"
        "as 8-bit indexed PNG files (or BMP files) with their frame data as JSON.",
        "vorkel-extract"};
    app.add_option("SOURCE", o.source,
                   "The disc: its root directory (a mounted disc or a copy), or a disc image read in place "
                   "(an ISO 9660 image, or a .cue sheet with its BIN)")
        ->required();
    vorkel::frontend::add_version_flag(app);
    auto* out = app.add_option("-o,--output", o.outdir, "The output directory, made when missing");
    auto* list = app.add_flag("--list", o.list, "List the convertible files (path, kind, pictures); write nothing");
    app.add_option("--palettes", o.palettes, "Take PAL.BIN and 0 from this directory instead of SOURCE");
    vorkel::frontend::add_selection_options(app, o.include, o.exclude, "Convert");
    app.add_option("--format", format, "png (default) or bmp: the faithful converter's files, byte for byte")
        ->check(CLI::IsMember({"png", "bmp"}));
    app.add_option("--frame-duration", o.frame_duration,
                   "Duration of each frame in the frame data, in ms (default " +
                       std::to_string(vorkel::frontend::kDefaultFrameDuration) + ")")
        ->check(CLI::Range(0, 1000000));
    app.add_option("--max-frames", o.max_frames,
                   "Refuse a GAL or TIBI file that makes more frames than this, writing nothing for it (default " +
                       std::to_string(vorkel::kDefaultMaxFrames) + ")")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{1} << 40));
    app.add_flag("--sheets", o.sheets, "Also write a sprite sheet per GAL segment and per TIBI archive");
    app.add_option("--animations", animations,
                   "Also write a looping animation of each GAL and TIBI frame group: gif, webp, or both\n"
                   "(gif,webp, or the option given twice)")
        ->delimiter(',')
        ->check(CLI::IsMember({"gif", "webp"}))
        ->allow_extra_args(false);
    app.add_flag("--gallery", o.gallery,
                 "Also write OUTDIR/index.html (with gallery.css and gallery.js), a page showing every picture");
    app.add_flag("-n,--dry-run", o.dry_run, "Print every path that would be written; write nothing");
    app.add_option("-j,--jobs", o.jobs, "Files and pictures converted at once (default: the number of CPUs, at most 8)")
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("-q,--quiet", o.quiet, "No progress and no summary; problems are still reported");
    auto* overwrite = app.add_flag("--overwrite", o.overwrite, "Replace existing output files");
    app.add_flag("--skip-existing", o.skip_existing, "Leave existing output files alone without a word")
        ->excludes(overwrite);
    out->excludes(list);
    app.footer(
        "Exit codes: 0 all converted, 1 some files failed or existing files were left alone,\n"
        "2 bad command line, unreadable SOURCE, missing palette files or unusable output directory.");

    const auto code = vorkel::frontend::parse_command_line(app, argc, argv, kCannotStart, [&] {
        if (!o.list && o.outdir.empty()) throw CLI::RequiredError("-o,--output");
    });
    if (code) return *code;
    o.format = format == "bmp" ? Format::Bmp : Format::Png;
    for (const std::string& a : animations) (a == "gif" ? o.animations.gif : o.animations.webp) = true;
    // libwebp's lossless encoder takes and frees a block of about 1 MiB for
    // every frame it tries; each a mapping of its own, faulted in and zeroed
    // anew, that was three quarters of an --animations webp run. From the
    // heap it is reused (the sample disc's peak stayed the same).
    if (o.animations.webp) mallopt(M_MMAP_THRESHOLD, 2 << 20);

    vorkel::frontend::Messages messages(vorkel::frontend::extract_messages());
    return run_extract(o, messages, !o.quiet && ::isatty(STDERR_FILENO) != 0);
}

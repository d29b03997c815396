// What vorkel-extract and vorkel-pack do before they convert anything: open
// and list SOURCE, load the palette files, choose the files and leave out
// those whose pictures would land on the same names, and open the output
// directory.
//
// Errors in frontend/ follow one rule:
//   - A set-up step that cannot go on (SOURCE unreadable, no palette files,
//     an unusable output directory) throws SetupError: which step, the
//     path and the reason. The program says it in its own words and ends
//     with its "cannot start" exit code.
//   - An operation on one file (Source::open, Source::read_files,
//     OutputTree::directory and write) returns its outcome with the reason
//     beside it; that file fails and the others go on.
//   - Whatever is wrong but not fatal about the source as a whole
//     (unreadable directories, files left out) is collected as Problems for
//     the program to report.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "frontend/messages.h"
#include "frontend/output_tree.h"
#include "frontend/source.h"

namespace vorkel::frontend {

enum class SetupStep {
    ReadSource,    // SOURCE, or the --palettes directory, cannot be read
    FindPalettes,  // PAL.BIN and 0 are not both there
    UseOutdir,     // the output directory cannot be made or opened
};

class SetupError : public std::runtime_error {
public:
    SetupError(SetupStep step, Problem problem)
        : std::runtime_error(problem.path + ": " + problem.reason), step(step), problem(std::move(problem)) {}
    SetupStep step;
    Problem problem;
};

struct SessionOptions {
    std::string source;
    std::string palettes;  // empty: SOURCE's root
    std::vector<std::string> include, exclude;
    // Also keep PAL.BIN and 0 whole, each when it is no longer than this,
    // for a program that writes them back: they are read once, and the
    // PaletteBank is made from those bytes. 0: neither is kept.
    std::int64_t keep_palette_files = 0;
};

class Session {
public:
    // Throws SetupError.
    explicit Session(const SessionOptions& options);

    const Source& source() const { return *source_; }
    // The PaletteBank's bytes.
    ConstByteSpan bank() const { return bank_; }
    // The files to convert, in byte order of their paths.
    const std::vector<SourceFile>& files() const { return files_; }
    // The files of SOURCE that --include and --exclude leave out (none
    // without patterns), but for those that would take the names of one of
    // files(); in byte order of their paths. A program may still read them
    // for what files() share with them.
    const std::vector<SourceFile>& not_selected() const { return not_selected_; }
    // Directories of SOURCE that could not be read.
    const std::vector<Problem>& unreadable() const { return unreadable_; }
    const std::vector<LeftOut>& left_out() const { return left_out_; }

    // The files the run reads from besides a directory SOURCE's own: the
    // disc image file and the CUE sheet that names it, and the palette
    // files of a directory (SOURCE or --palettes).
    const std::vector<FileId>& read_from() const { return read_from_; }

    // OUTDIR, made when missing, kept out of SOURCE (OutputTree::keep_out_of:
    // a folder of the disc's that leads back into a directory SOURCE gets
    // nothing), and never replacing a file of read_from(). Throws
    // SetupError. With TreeMode::Look (a dry run) nothing is made: the tree
    // says what a run's would do, and throws where a run's would.
    std::unique_ptr<OutputTree> open_output(const std::string& outdir, Existing existing,
                                            TreeMode mode = TreeMode::Write) const;
    // The whole of palette file `name` (PAL.BIN or 0) where the PaletteBank
    // was read from (--palettes, else SOURCE's root), if it is no longer
    // than `most` bytes. False with the reason when it cannot be read. The
    // bytes kept at set-up (SessionOptions::keep_palette_files) when there
    // are, else read now.
    bool read_palette_file(const std::string& name, std::int64_t most, std::vector<std::uint8_t>& bytes,
                           std::string& error) const;

private:
    std::string source_path_;
    std::vector<FileId> read_from_;
    std::unique_ptr<Source> source_;
    std::unique_ptr<Source> palettes_;  // --palettes; none: SOURCE's root
    std::vector<std::uint8_t> bank_;
    // SessionOptions::keep_palette_files: PAL.BIN's and 0's bytes, when
    // they could be kept.
    struct KeptFile {
        bool read = false;
        std::vector<std::uint8_t> bytes;
    };
    KeptFile kept_[2];
    std::vector<SourceFile> files_;
    std::vector<SourceFile> not_selected_;
    std::vector<Problem> unreadable_;
    std::vector<LeftOut> left_out_;
};

// A SetupError said in a program's words: its catalog's CannotReadSource
// {path} {reason}, NoPalettes {path} {reason} and CannotMakeOutdir {path} {reason}.
template <typename Msg>
void say_setup_error(Messages& messages, const SetupError& e) {
    const Problem& p = e.problem;
    switch (e.step) {
        case SetupStep::ReadSource: messages.say(Msg::CannotReadSource, {p.path, p.reason}); break;
        case SetupStep::FindPalettes: messages.say(Msg::NoPalettes, {p.path, p.reason}); break;
        case SetupStep::UseOutdir: messages.say(Msg::CannotMakeOutdir, {p.path, p.reason}); break;
    }
}

// What is wrong with the source as a whole, said in a program's words: its
// catalog's CannotListDir {path} {reason} for each directory that could not
// be read, then SameOutputs {path} {other} for each file left out. Each
// text is added to `texts` too when it is given. True when there is any.
template <typename Msg>
bool say_source_problems(const Session& session, Messages& messages, std::vector<std::string>* texts = nullptr) {
    for (const Problem& u : session.unreadable()) {
        messages.say(Msg::CannotListDir, {u.path, u.reason});
        if (texts != nullptr) texts->push_back(messages.text(Msg::CannotListDir, {u.path, u.reason}));
    }
    for (const LeftOut& l : session.left_out()) {
        messages.say(Msg::SameOutputs, {l.relative, l.kept});
        if (texts != nullptr) texts->push_back(messages.text(Msg::SameOutputs, {l.relative, l.kept}));
    }
    return !session.unreadable().empty() || !session.left_out().empty();
}

// A program's outputs never replace or join SOURCE's own files: false,
// said in its catalog's OutdirIsSource {path} or OutdirInSource {path},
// when `outdir` is the directory `source` or lies inside it (a disc image
// as SOURCE has nothing inside).
template <typename Msg>
bool outdir_apart_from_source(Messages& messages, const std::string& outdir, const std::string& source) {
    switch (outdir_against_source(outdir, source)) {
        case Placement::Outside: return true;
        case Placement::Source: messages.say(Msg::OutdirIsSource, {outdir}); return false;
        case Placement::InsideSource: messages.say(Msg::OutdirInSource, {outdir}); return false;
    }
    return true;
}

}  // namespace vorkel::frontend

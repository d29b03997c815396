#include "pack/pack.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/input_file.h"
#include "core/paths.h"
#include "frontend/interrupt.h"
#include "frontend/output_tree.h"
#include "frontend/session.h"
#include "frontend/source.h"
#include "image/colour.h"
#include "pack/edited_pictures.h"
#include "pack/image_run.h"
#include "pack/input_bytes.h"
#include "pack/palette_files.h"
#include "pack/rebuild.h"

namespace vorkel::pack {
namespace {

using frontend::Existing;
using frontend::interrupted;
using frontend::OutputTree;
using frontend::Session;
using frontend::SetupError;
using frontend::SourceFile;
using frontend::WriteResult;

// The whole of a source file, opened anew (a disc image hands its graphics
// files over only as far as their converters read). A file longer than
// kMaxInputFileBytes is refused unread: by the size a disc image's
// directory gives it, else by a byte past that looked for first.
ReadWhole whole_file_of(const Session& session, const SourceFile& f) {
    return [&session, &f](std::vector<std::uint8_t>& whole) -> std::optional<Refusal> {
        if (f.size > kMaxInputFileBytes) {
            return Refusal{Msg::InputTooLarge, {f.relative, std::to_string(kMaxInputFileBytes >> 20)}};
        }
        InputFile input;
        std::string error;
        if (!session.source().open(f.stored, input, error)) {
            return Refusal{Msg::CannotReadInput, {f.relative, error}};
        }
        std::uint8_t past[1];
        input.seek(kMaxInputFileBytes);
        const bool too_large = input.read(past) > 0;
        input.seek(0);
        if (!too_large) whole = read_at_most(input, kMaxInputFileBytes);
        if (input.failed()) return Refusal{Msg::CannotReadInput, {f.relative, "read error"}};
        if (too_large) return Refusal{Msg::InputTooLarge, {f.relative, std::to_string(kMaxInputFileBytes >> 20)}};
        return std::nullopt;
    };
}

// EDITED must be a directory. False (said) when it is not.
bool check_edited(const EditedTree& edited, Messages& messages) {
    if (edited.is_directory()) return true;
    messages.say(Msg::CannotReadEdited, {edited.root(), "not a directory"});
    return false;
}

struct Counts {
    std::size_t rebuilt = 0, unchanged = 0, refused = 0;
    bool trouble = false;  // files left alone
};

// How each changed picture was read, on standard output beside the line
// that says it is rebuilt: those read by colour always, those read by
// their entries too in a dry run.
void say_readings(Messages& messages, const std::vector<PictureRead>& readings, bool dry_run) {
    const auto say = [&messages](Msg id, std::initializer_list<std::string_view> args) {
        messages.out(messages.local_text(id, args));
    };
    for (const PictureRead& r : readings) {
        if (r.reading == Reading::ByIndex) {
            if (dry_run) say(Msg::ReadByIndex, {r.where});
            continue;
        }
        if (r.reading == Reading::ByColourInstead) {
            say(Msg::ReadInstead, {r.where});
            continue;
        }
        switch (r.form) {
            case PictureForm::Indexed8: say(Msg::ReadByColour, {r.where}); break;
            case PictureForm::IndexedFewer: say(Msg::ReadFewerBits, {r.where, std::to_string(r.bits)}); break;
            case PictureForm::Grey: say(Msg::ReadGrey, {r.where}); break;
            case PictureForm::GreyAlpha: say(Msg::ReadGreyAlpha, {r.where}); break;
            case PictureForm::TrueColour: say(Msg::ReadTrueColour, {r.where}); break;
            case PictureForm::TrueColourAlpha: say(Msg::ReadTrueColourAlpha, {r.where}); break;
        }
    }
}

// A rebuilt file (or palette file) on its way out: `dir` and `name` its
// place in OUTDIR's layout ("" for OUTDIR itself), `stored` its path as the
// source stores it, `shown` the output as messages name it, `pictures` its
// changed pictures as the line that says so names them.
struct Rebuilt {
    std::string dir, name, stored, shown, pictures;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> changed;  // every changed picture
    std::vector<PictureRead> readings;
};

// Where the run's rebuilt files go: OUTDIR (TreeOutputs), a patched copy of
// SOURCE's image (ImageOutputs) or memory (KeptFiles, the page). Each says
// how a file went and counts it.
class Destination {
public:
    virtual ~Destination() = default;
    virtual void take(Rebuilt r, Counts& counts) = 0;
    // Asked once the run ends, unless it was interrupted: false when what
    // was taken is not kept after all (and said so).
    virtual bool finish() { return true; }
};

// Writes `bytes` as `name` in the output directory `rel` (`out_path`) and
// says how it went; `names` are the changed pictures. A tree that looks
// (--dry-run) writes nothing and answers as writing would: the same
// refusals, and what would be rebuilt or left alone in words of their own.
void write_output(OutputTree& tree, Messages& messages, const std::string& rel, const std::string& name,
                  const std::string& out_path, const std::vector<std::uint8_t>& bytes, const std::string& names,
                  Counts& counts, const std::vector<PictureRead>& readings = {}) {
    const bool dry = tree.looks_only();
    std::string error;
    const int dir = tree.directory(rel, error);
    const WriteResult w = dir < 0 ? WriteResult::Failed : tree.write(dir, name, bytes, error);
    if (dir >= 0) tree.release(rel);
    if (w == WriteResult::Failed) {
        messages.say(Msg::WriteFailed, {out_path, error});
        ++counts.refused;
    } else if (w == WriteResult::ReadFrom) {
        messages.say(Msg::OutputIsReadFrom, {out_path});
        ++counts.refused;
    } else if (w == WriteResult::LeftAlone) {
        messages.say(dry ? Msg::WouldLeaveAlone : Msg::LeftAlone, {out_path});
        counts.trouble = true;
    } else {
        // The line that says what was rebuilt goes to standard output.
        messages.out(messages.local_text(dry ? Msg::WouldRebuild : Msg::Rebuilt, {out_path, names}));
        say_readings(messages, readings, dry);
        ++counts.rebuilt;
    }
}

// OUTDIR: each file written as it comes (write_output).
class TreeOutputs : public Destination {
public:
    TreeOutputs(OutputTree& tree, Messages& messages) : tree_(tree), messages_(messages) {}
    void take(Rebuilt r, Counts& counts) override {
        write_output(tree_, messages_, r.dir, r.name, r.shown, r.bytes, r.pictures, counts, r.readings);
    }

private:
    OutputTree& tree_;
    Messages& messages_;
};

// --image: where each file went is said once the run ends. With `keep`
// (the page), the rebuilt files are kept as well, while the image is.
class ImageOutputs : public Destination {
public:
    ImageOutputs(ImageRun& image, Messages& messages, bool dry_run, std::vector<KeptFile>* keep)
        : image_(image), messages_(messages), dry_run_(dry_run), keep_(keep) {}
    void take(Rebuilt r, Counts& counts) override {
        if (keep_ != nullptr && !dry_run_) keep_->push_back({join_path(r.dir, r.name), r.stored, r.bytes, r.changed});
        image_.take(r.stored, std::move(r.bytes), r.pictures);
        say_readings(messages_, r.readings, dry_run_);
        ++counts.rebuilt;
    }
    bool finish() override {
        const bool kept = image_.finish(dry_run_, interrupted);
        if (!kept && keep_ != nullptr) keep_->clear();
        return kept;
    }

private:
    ImageRun& image_;
    Messages& messages_;
    bool dry_run_;
    std::vector<KeptFile>* keep_;
};

// The page: each file kept as a tree writes it (none in a dry run), said
// as a tree that writes into an empty OUTDIR says it.
class KeptFiles : public Destination {
public:
    KeptFiles(std::vector<KeptFile>& files, Messages& messages, bool dry_run)
        : files_(files), messages_(messages), dry_run_(dry_run) {}
    void take(Rebuilt r, Counts& counts) override {
        messages_.out(messages_.local_text(dry_run_ ? Msg::WouldRebuild : Msg::Rebuilt, {r.shown, r.pictures}));
        say_readings(messages_, r.readings, dry_run_);
        ++counts.rebuilt;
        if (!dry_run_)
            files_.push_back({join_path(r.dir, r.name), std::move(r.stored), std::move(r.bytes), std::move(r.changed)});
    }

private:
    std::vector<KeptFile>& files_;
    Messages& messages_;
    bool dry_run_;
};

// What pack_file is given for `f`, `original` being its bytes as far as
// the converter reads them.
PackInput pack_input(const Options& o, const Session& session, const SourceFile& f, ConstByteSpan original) {
    PackInput in;
    in.kind = f.kind;
    in.base_name = f.name;
    in.display = f.relative;
    in.original = original;
    in.bank = session.bank();
    in.allow_grow = o.allow_grow;
    in.max_frames = o.max_frames;
    if (static_cast<std::int64_t>(original.size()) >= f.kind->max_read_bytes) in.read_whole = whole_file_of(session, f);
    in.stop = interrupted;
    return in;
}

// One source file: its edited pictures compared, the file rebuilt, checked
// and written when they changed. `input` is the file as the source handed
// it over; none when it could not be read, for `reason`. A signal ends the
// file between these steps with nothing written for it; a write under way
// is finished first (OutputTree::write renames a complete file into place).
void pack_one(const Options& o, Messages& messages, const Session& session, const EditedTree& edited, Destination& to,
              const SourceFile& f, InputFile* input, const std::string& reason, BankColours& colours, Counts& counts,
              PictureClaims& claims) {
    // A name from the disc that cannot be a folder below EDITED or OUTDIR:
    // nothing is looked for there, in a dry run as in a run.
    if (!f.refused.empty()) {
        messages.say(Msg::UnusableName, {f.relative, f.refused});
        ++counts.refused;
        return;
    }
    if (input == nullptr) {
        claims.not_compared(join_path(edited.root(), picture_directory(f)), f.name);
        messages.say(Msg::CannotReadInput, {f.relative, reason});
        ++counts.refused;
        return;
    }
    std::string error;
    // What the converter reads is enough to compare the pictures; a file
    // that may be longer is read whole only when it is to be rebuilt.
    const std::vector<std::uint8_t> original = read_at_most(*input, f.kind->max_read_bytes);
    if (input->failed()) {
        messages.say(Msg::CannotReadInput, {f.relative, "read error"});
        ++counts.refused;
        return;
    }
    if (interrupted()) return;

    PackResult result;
    try {
        PackInput in = pack_input(o, session, f, original);
        in.frames = frames_of(*f.kind, original, o.max_frames);
        result = pack_file(in, edited_pictures_of(edited, f, in.frames, o.match, &claims));
    } catch (const std::exception& e) {
        messages.say(Msg::CannotReadInput, {f.relative, e.what()});
        ++counts.refused;
        return;
    }
    if (result.outcome == Outcome::Interrupted) return;
    // A refused file's pictures were not all looked for.
    if (result.outcome == Outcome::Refused) claims.not_compared(join_path(edited.root(), picture_directory(f)), f.name);
    colours.add(result.bank_wants, f.relative);
    if (result.outcome == Outcome::Unchanged) {
        ++counts.unchanged;
        return;
    }
    if (result.outcome == Outcome::Refused) {
        messages.say(result.problem->id, result.problem->args);
        ++counts.refused;
        return;
    }
    if (interrupted()) return;
    const std::string out_name = f.name + ".BIN";
    const std::string out_path = join_path(join_path(o.outdir, f.dir), out_name);
    // The first pictures that changed by name, then how many more: a whole
    // archive recoloured changes thousands.
    constexpr std::size_t kNamed = 16;
    std::string names;
    for (std::size_t k = 0; k < result.changed.size() && k < kNamed; ++k)
        names += (names.empty() ? "" : ", ") + result.changed[k];
    if (result.changed.size() > kNamed) names += ", ... (+" + std::to_string(result.changed.size() - kNamed) + ")";
    to.take({f.dir, out_name, f.stored, out_path, std::move(names), std::move(result.bytes), std::move(result.changed),
             std::move(result.readings)},
            counts);
}

// When the run's frames ask for new colours: what the GAL and TIBI files
// that --include and --exclude leave out show of the words they change. A
// frame of such a file shows the palette files' colours too, so it must
// ask for the same colour as its edited picture gives, or it refuses the
// change; it is compared as any file is, and neither rebuilt nor reported
// (put_back_colours reads it again and refuses both palette files when it
// cannot be read, or could not be compared).
void ask_not_selected(const Options& o, const Session& session, const EditedTree& edited, BankColours& colours) {
    if (!colours.any_new()) return;
    std::vector<SourceFile> files;
    for (const SourceFile& f : session.not_selected())
        if (f.kind->frames) files.push_back(f);
    session.source().read_files(files, [&](std::size_t k, std::unique_ptr<InputFile> input, const std::string&) {
        if (interrupted()) return false;
        if (!input) return true;
        const SourceFile& f = files[k];
        // Its edited frames, if any, lie where no folder below EDITED can
        // be: the colours it shows cannot be known.
        if (!f.refused.empty()) {
            colours.not_compared(Refusal{Msg::UnusableName, {f.relative, f.refused}});
            return !interrupted();
        }
        const std::vector<std::uint8_t> original = read_at_most(*input, f.kind->max_read_bytes);
        if (input->failed()) return true;
        try {
            PackInput in = pack_input(o, session, f, original);
            in.frames = frames_of(*f.kind, original, o.max_frames);
            const PackResult result = pack_file(in, edited_pictures_of(edited, f, in.frames, o.match));
            colours.add_not_selected(result.bank_wants, f.relative);
        } catch (const std::exception& e) {
            colours.not_compared(Refusal{Msg::CannotReadInput, {f.relative, e.what()}});
        }
        return !interrupted();
    });
}

// A dry run's line for a recolour it would write, on standard output with
// the lines of what would be rebuilt: the word, its colours, and every
// frame that shows it (the first kNamedFrames, then how many more).
void say_recolour(Messages& messages, const Recolour& r) {
    std::string frames;
    for (const std::string& f : r.frames) frames += (frames.empty() ? "" : ", ") + f;
    if (r.shown_by > r.frames.size()) frames += ", ... (+" + std::to_string(r.shown_by - r.frames.size()) + ")";
    const auto colour = [](std::uint16_t word) { return colour_text(colour15_rgb(word)); };
    messages.out(
        messages.local_text(Msg::WouldRecolour, {r.file, std::to_string(r.offset), std::to_string(r.offset / 2),
                                                 colour(r.was), colour(r.wanted), std::to_string(r.shown_by), frames}));
}

// The run with EDITED read from `edited`; the rebuilt files kept in
// `kept` when it is given, else written into OUTDIR or the patched image.
int run(const Options& o, Messages& messages, const EditedTree& edited, KeptOutputs* kept) {
    try {
        // PAL.BIN and 0 are kept whole: frame colours may go back into them.
        const Session session({o.source, o.palettes, o.include, o.exclude, kMaxInputFileBytes});
        // The rebuilt files never replace or join SOURCE's own, not even with
        // --overwrite.
        const std::unique_ptr<ImageRun> image =
            o.image.empty() ? nullptr : std::make_unique<ImageRun>(o, messages, kept);
        if (!check_edited(edited, messages) ||
            (!image && kept == nullptr && !frontend::outdir_apart_from_source<Msg>(messages, o.outdir, o.source)))
            return kCannotStart;
        // A dry run looks at OUTDIR as the run would, making nothing.
        const std::unique_ptr<OutputTree> tree =
            image || kept != nullptr
                ? nullptr
                : session.open_output(o.outdir, o.overwrite ? Existing::Overwrite : Existing::LeaveAlone,
                                      o.dry_run ? frontend::TreeMode::Look : frontend::TreeMode::Write);
        if (tree) {
            keep_edited_pictures(edited, session.files(), *tree);
            // Their frames may be compared for the palette files' colours.
            keep_edited_pictures(edited, session.not_selected(), *tree);
        }
        std::unique_ptr<Destination> to;
        if (image)
            to = std::make_unique<ImageOutputs>(*image, messages, o.dry_run, kept != nullptr ? &kept->files : nullptr);
        else if (tree)
            to = std::make_unique<TreeOutputs>(*tree, messages);
        else
            to = std::make_unique<KeptFiles>(kept->files, messages, o.dry_run);

        Counts counts;
        BankColours colours;
        PictureClaims claims;
        for (const SourceFile& f : session.not_selected())
            claims.not_compared(join_path(edited.root(), picture_directory(f)), f.name);
        counts.trouble = frontend::say_source_problems<Msg>(session, messages);
        {
            // SIGINT and SIGTERM end the run between files and between the
            // steps of one file.
            const frontend::InterruptGuard guard;
            session.source().read_files(
                session.files(), [&](std::size_t k, std::unique_ptr<InputFile> input, const std::string& reason) {
                    if (interrupted()) return false;
                    pack_one(o, messages, session, edited, *to, session.files()[k], input.get(), reason, colours,
                             counts, claims);
                    return !interrupted();
                });
        }
        if (!interrupted()) {
            const frontend::InterruptGuard guard;
            ask_not_selected(o, session, edited, colours);
            if (!interrupted()) {
                // The writes count into `counts` as they go.
                const std::size_t refused = put_back_colours(
                    session, edited, colours, messages,
                    [&](const std::string& name, const std::vector<std::uint8_t>& bytes, const std::string& pictures) {
                        to->take({"",
                                  name,
                                  session.source().root_entry(name).value_or(name),
                                  join_path(o.outdir, name),
                                  pictures,
                                  bytes,
                                  {},
                                  {}},
                                 counts);
                    },
                    // A dry run says what each recolour would change.
                    o.dry_run ? ListRecolour([&](const Recolour& r) { say_recolour(messages, r); }) : nullptr);
                counts.refused += refused;
            }
        }
        if (!interrupted()) {
            const frontend::InterruptGuard guard;
            if (!to->finish()) {
                counts.refused += counts.rebuilt;
                counts.rebuilt = 0;
            }
        }
        if (interrupted()) {
            messages.say(Msg::Interrupted);
            return kSomeRefused;
        }
        for (const std::string& picture : claims.unclaimed(edited)) {
            messages.say(Msg::UnmatchedPicture, {picture});
            counts.trouble = true;
        }

        if (!o.quiet) {
            messages.say(
                o.dry_run ? Msg::DrySummary : Msg::Summary,
                {std::to_string(counts.rebuilt), std::to_string(counts.unchanged), std::to_string(counts.refused)});
        }
        return counts.refused > 0 || counts.trouble ? kSomeRefused : kAllPacked;
    } catch (const SetupError& e) {
        say_setup_error<Msg>(messages, e);
        return kCannotStart;
    }
}

}  // namespace

int run_pack(const Options& o, Messages& messages) {
    const DirectoryTree edited(o.edited);
    return run(o, messages, edited, nullptr);
}

int run_pack(const Options& o, Messages& messages, const EditedTree& edited, KeptOutputs& kept) {
    return run(o, messages, edited, &kept);
}

}  // namespace vorkel::pack

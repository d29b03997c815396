#include "pack/pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "converters/palette_bank.h"
#include "core/file_io.h"
#include "core/input_file.h"
#include "core/paths.h"
#include "core/work_buffers.h"
#include "frontend/interrupt.h"
#include "frontend/output_tree.h"
#include "frontend/session.h"
#include "frontend/source.h"
#include "image/colour.h"
#include "image/picture.h"
#include "pack/edited_sheets.h"
#include "pack/rebuild.h"

namespace vorkel::pack {
namespace {

using frontend::Existing;
using frontend::interrupted;
using frontend::LeftOut;
using frontend::OutputTree;
using frontend::Problem;
using frontend::Session;
using frontend::SetupError;
using frontend::SourceFile;
using frontend::WriteResult;

// Edited pictures larger than this are refused unread.
constexpr std::int64_t kMaxPictureFileBytes = std::int64_t{256} << 20;
// Source files larger than this are not rebuilt: far more than any file on
// a disc holds.
constexpr std::int64_t kMaxInputFileBytes = std::int64_t{256} << 20;

// Up to `most` bytes of an opened input, from where it stands.
std::vector<std::uint8_t> read_at_most(InputFile& input, std::int64_t most) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(1 << 16);
    while (static_cast<std::int64_t>(bytes.size()) < most) {
        const auto room = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(chunk.size()), most - static_cast<std::int64_t>(bytes.size())));
        const std::size_t n = input.read(ByteSpan(chunk.data(), room));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return bytes;
}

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
bool check_edited(const Options& o, Messages& messages) {
    struct stat st {};
    if (::stat(o.edited.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    messages.say(Msg::CannotReadEdited, {o.edited, "not a directory"});
    return false;
}

// The rebuilt files never replace or join SOURCE's own, not even with
// --overwrite. False (said) when OUTDIR is the directory SOURCE or lies
// inside it (a disc image as SOURCE has nothing inside).
bool check_outdir_is_not_source(const Options& o, Messages& messages) {
    switch (frontend::outdir_against_source(o.outdir, o.source)) {
        case frontend::Placement::Outside: return true;
        case frontend::Placement::Source: messages.say(Msg::OutdirIsSource, {o.outdir}); return false;
        case frontend::Placement::InsideSource: messages.say(Msg::OutdirInSource, {o.outdir}); return false;
    }
    return true;
}

// Unreadable directories and files left out. True when there is any.
bool report_source_problems(const Session& session, Messages& messages) {
    for (const Problem& u : session.unreadable()) messages.say(Msg::CannotListDir, {u.path, u.reason});
    for (const LeftOut& l : session.left_out()) messages.say(Msg::SameOutputs, {l.relative, l.kept});
    return !session.unreadable().empty() || !session.left_out().empty();
}

// Every picture the run may read (a .png or .BMP file in a picture
// directory of `files` below EDITED, and a sprite sheet's .json) is one no
// output may replace: taken
// before the first file is rebuilt, since a link can put a later file's
// picture in an earlier one's place.
void keep_edited_pictures(const std::string& edited, const std::vector<SourceFile>& files, OutputTree& tree) {
    std::set<std::string> dirs;
    for (const SourceFile& f : files) dirs.insert(picture_directory(f));
    for (const std::string& dir : dirs) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(join_path(edited, dir), ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.ends_with(".png") && !name.ends_with(".BMP") && !name.ends_with(".json")) continue;
            if (const std::optional<frontend::FileId> id = frontend::file_id(it->path().string())) {
                tree.never_replace(*id);
            }
        }
    }
}

// The frame or screen file of a stem, PNG first, then BMP.
Lookup picture_file_of(const std::string& dir, const std::string& stem, PictureFile& out, std::string& where,
                       std::string& why) {
    for (const auto& [extension, format] :
         {std::pair{".png", PictureFileFormat::Png}, std::pair{".BMP", PictureFileFormat::Bmp}}) {
        where = join_path(dir, stem + extension);
        WholeFileRead r = read_regular_file(where, kMaxPictureFileBytes);
        if (r.outcome == WholeFile::Missing) continue;
        if (r.outcome == WholeFile::Failed) {
            why = r.reason;
            return Lookup::Unreadable;
        }
        return read_picture_file(r.bytes, format, out, why) ? Lookup::Found : Lookup::Unreadable;
    }
    where = join_path(dir, stem + ".png");
    return Lookup::Missing;
}

// Whether an edited picture is the picture the file gives: the same size,
// pixels and colours.
bool as_extracted(const PictureFile& f, const Picture& p) {
    if (f.width != p.width || f.height != p.height || !std::ranges::equal(f.pixels, p.pixels)) return false;
    for (int i = 0; i < f.palette_entries && i < 256; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (colour15_word(f.palette[k]) != (read_be16(p.palette, static_cast<std::int64_t>(2 * k)) & 0x7FFF)) {
            return false;
        }
    }
    return true;
}

bool same_picture(const PictureFile& a, const PictureFile& b) {
    if (a.width != b.width || a.height != b.height || a.pixels != b.pixels) return false;
    for (std::size_t k = 0; k < 256; ++k) {
        if (colour15_word(a.palette[k]) != colour15_word(b.palette[k])) return false;
    }
    return true;
}

// Where two pictures that are not the same part, in words: "pixel (3, 4)
// is 9 here and 7 there", else their sizes or a palette entry.
std::string first_difference(const PictureFile& here, const PictureFile& there) {
    const auto str = [](auto v) { return std::to_string(v); };
    if (here.width != there.width || here.height != there.height) {
        return "it is " + str(here.width) + " x " + str(here.height) + " here and " + str(there.width) + " x " +
               str(there.height) + " there";
    }
    const auto at = std::ranges::mismatch(here.pixels, there.pixels);
    if (at.in1 != here.pixels.end()) {
        const auto i = at.in1 - here.pixels.begin();
        return "pixel (" + str(i % here.width) + ", " + str(i / here.width) + ") is " + str(*at.in1) + " here and " +
               str(*at.in2) + " there";
    }
    std::size_t k = 0;
    while (k < 255 && colour15_word(here.palette[k]) == colour15_word(there.palette[k])) ++k;
    return "palette entry " + str(k) + " differs";
}

// The edited pictures of one file as vorkel-extract lays them out, in its
// picture directory below EDITED; PNG first, then BMP. A GAL's or TIBI's
// frame may be in a sprite sheet as well as in a file of its own: the one
// that was edited is taken; when both were, they must agree. Which one a
// frame was taken from when compared is kept, for the frame read again.
EditedPictures edited_pictures_of(const Options& o, const SourceFile& f, ConstByteSpan original) {
    const std::string dir = join_path(o.edited, picture_directory(f));
    std::shared_ptr<EditedSheets> sheets;
    if (f.kind->frames && f.kind->count_frames != nullptr) {
        sheets = std::make_shared<EditedSheets>(dir, f.name, [kind = f.kind, original, most = o.max_frames] {
            WorkBuffers b = WorkBuffers::allocated();
            InputFile input;
            input.attach_memory(original);
            return kind->count_frames(b, input, most);
        });
    }
    auto from_sheet = std::make_shared<std::map<std::string, bool>>();  // by stem, where both were found
    return [dir, sheets, from_sheet](const std::string& stem, const Picture* extracted, PictureFile& out,
                                     std::string& where, std::string& why) {
        const Lookup own = picture_file_of(dir, stem, out, where, why);
        if (sheets == nullptr || own == Lookup::Unreadable) return own;
        PictureFile cut;
        std::string cut_where, cut_why;
        const Lookup in_sheet = sheets->frame(stem, cut, cut_where, cut_why);
        if (in_sheet == Lookup::Missing) return own;
        if (in_sheet == Lookup::Unreadable || own == Lookup::Missing) {
            out = std::move(cut);
            where = std::move(cut_where);
            why = std::move(cut_why);
            return in_sheet;
        }
        bool take_sheet = false;
        if (extracted == nullptr) {  // read again: from where it was taken when compared
            const auto it = from_sheet->find(stem);
            take_sheet = it != from_sheet->end() && it->second;
        } else if (!same_picture(out, cut)) {
            const bool own_edited = !as_extracted(out, *extracted), sheet_edited = !as_extracted(cut, *extracted);
            if (own_edited && sheet_edited) {
                why = "the sprite sheet " + cut_where +
                      " holds this frame too, edited otherwise: " + first_difference(out, cut);
                return Lookup::Unreadable;
            }
            take_sheet = sheet_edited;
            (*from_sheet)[stem] = take_sheet;
        }
        if (take_sheet) {
            out = std::move(cut);
            where = std::move(cut_where);
        }
        return Lookup::Found;
    };
}

struct Counts {
    std::size_t rebuilt = 0, unchanged = 0, refused = 0;
    bool trouble = false;  // files left alone
};

// Writes `bytes` as `name` in the output directory `rel` (`out_path`) and
// says how it went; `names` are the changed pictures.
void write_output(OutputTree& tree, Messages& messages, const std::string& rel, const std::string& name,
                  const std::string& out_path, const std::vector<std::uint8_t>& bytes, const std::string& names,
                  Counts& counts) {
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
        messages.say(Msg::LeftAlone, {out_path});
        counts.trouble = true;
    } else {
        // The line that says what was rebuilt goes to standard output.
        std::printf("%s\n", messages.local_text(Msg::Rebuilt, {out_path, names}).c_str());
        std::fflush(stdout);
        ++counts.rebuilt;
    }
}

// The colours the frames of the whole run ask of each PaletteBank word:
// the first colour asked for and the first other one. Every GAL file takes
// the same slots of the bank and every TIBI file the same 256 colours, so
// a word changes only when every frame of every file that shows it asks
// for the same colour.
struct BankWord {
    bool used = false;
    BankWant first;
    std::optional<BankWant> other;
    std::string file;  // the first file asking for a new colour
};

class BankColours {
public:
    BankColours() : words_(kPaletteBankBytes / 2) {}
    void add(const std::vector<BankWant>& wants, const std::string& file) {
        for (const BankWant& want : wants) {
            if (want.word < 0 || want.word >= static_cast<std::int64_t>(words_.size())) continue;
            BankWord& w = words_[static_cast<std::size_t>(want.word)];
            if (!w.used) {
                w.used = true;
                w.first = want;
            } else if (!w.other && w.first.wanted != want.wanted) {
                w.other = want;
            }
            if (want.wanted != want.original && w.file.empty()) w.file = file;
        }
    }
    const BankWord& word(std::int64_t w) const { return words_[static_cast<std::size_t>(w)]; }

private:
    std::vector<BankWord> words_;
};

// Where the PaletteBank's words come from: PAL.BIN's first bytes, then the
// block of file `0` (converters/palette_bank.h).
struct PaletteFile {
    const char* name;
    std::int64_t bank_start, bank_end;  // its part of the bank
    std::int64_t file_offset;           // where that part starts in the file
};
constexpr std::array<PaletteFile, 2> kPaletteFiles = {{
    {"PAL.BIN", 0, kPalBinBytes, 0},
    {"0", static_cast<std::int64_t>(kFullPaletteOffset), static_cast<std::int64_t>(kFullPaletteOffset + kPaletteBytes),
     kZeroPaletteOffset},
}};

std::string colour_text(std::uint16_t word) { return pack::colour_text(colour15_rgb(word)); }

// Per palette file, what a check found wrong.
using Wrong = std::array<std::optional<Refusal>, 2>;

// Checks the colours each frame copies from the bank against the colours
// asked for (the old ones where no frame asked for others).
class ColourCheck : public PictureSink {
public:
    ColourCheck(ConstByteSpan old_bank, const BankColours& colours, const std::string& dir, Wrong& wrong)
        : old_bank_(old_bank), colours_(colours), dir_(dir), wrong_(wrong) {}
    void picture(const Picture& p) override {
        if (p.bank_offset < 0) return;
        const std::int64_t copied = std::min<std::int64_t>(p.bank_bytes / 2, 256);
        for (std::int64_t i = 0; i < copied; ++i) {
            const std::int64_t w = p.bank_offset / 2 + i;
            if (w >= static_cast<std::int64_t>(kPaletteBankBytes / 2)) break;
            const BankWord& asked = colours_.word(w);
            const auto expected =
                static_cast<std::uint16_t>((asked.used ? asked.first.wanted : read_be16(old_bank_, 2 * w)) & 0x7FFF);
            if ((read_be16(p.palette, 2 * i) & 0x7FFF) == expected) continue;
            const std::size_t k = 2 * w < kPaletteFiles[1].bank_start ? 0 : 1;
            if (!wrong_[k]) {
                wrong_[k] =
                    Refusal{Msg::VerifyColour,
                            {kPaletteFiles[k].name, join_path(dir_, picture_stem(p) + ".png"), std::to_string(i)}};
            }
        }
    }

private:
    ConstByteSpan old_bank_;
    const BankColours& colours_;
    const std::string& dir_;
    Wrong& wrong_;
};

// Draws every frame of the run's GAL and TIBI files again with `bank` and
// checks its colours (ColourCheck). A file that cannot be read again
// leaves both palette files unchecked.
Wrong check_new_colours(const Options& o, const Session& session, ConstByteSpan bank, const BankColours& colours) {
    Wrong wrong;
    std::vector<SourceFile> files;
    for (const SourceFile& f : session.files())
        if (f.kind->frames) files.push_back(f);
    session.source().read_files(files, [&](std::size_t k, std::unique_ptr<InputFile> input, const std::string& why) {
        const SourceFile& f = files[k];
        std::vector<std::uint8_t> bytes;
        if (input) bytes = read_at_most(*input, f.kind->max_read_bytes);
        if (!input || input->failed()) {
            for (auto& w : wrong) {
                if (!w) w = Refusal{Msg::CannotReadInput, {f.relative, input ? "read error" : why}};
            }
            return false;
        }
        const std::string dir = join_path(o.edited, picture_directory(f));
        ColourCheck check(session.bank(), colours, dir, wrong);
        convert_bytes(*f.kind, f.name, bytes, bank, check);
        return !interrupted();
    });
    return wrong;
}

// PAL.BIN and 0 with the colours the run's frames ask for: a word changes
// when every frame showing it asks for the same new colour (bit 15 kept as
// stored), and the file is written whole into OUTDIR when no word of it is
// refused and every frame drawn again with the new bytes shows the colours
// asked for. No tree: a dry run.
void put_back_colours(const Options& o, Messages& messages, const Session& session, OutputTree* tree,
                      const BankColours& colours, Counts& counts) {
    std::array<std::vector<std::uint8_t>, 2> bytes;
    std::array<bool, 2> changed{}, read{};
    std::array<std::string, 2> names;
    for (std::size_t k = 0; k < kPaletteFiles.size(); ++k) {
        const PaletteFile& pf = kPaletteFiles[k];
        std::vector<std::int64_t> words;
        const BankWord* disagree = nullptr;
        for (std::int64_t w = pf.bank_start / 2; w < pf.bank_end / 2; ++w) {
            const BankWord& b = colours.word(w);
            if (!b.used) continue;
            if (b.other && disagree == nullptr) disagree = &b;
            if (b.first.wanted != b.first.original) words.push_back(w);
            if (!b.file.empty() && names[k].find(b.file) == std::string::npos) {
                names[k] += (names[k].empty() ? "" : ", ") + b.file;
            }
        }
        if (words.empty() && disagree == nullptr) continue;
        if (disagree != nullptr) {
            const std::int64_t offset = pf.file_offset + 2 * disagree->first.word - pf.bank_start;
            messages.say(Msg::ColoursDisagree,
                         {pf.name, std::to_string(offset), disagree->first.where, std::to_string(disagree->first.entry),
                          colour_text(disagree->first.wanted), disagree->other->where,
                          std::to_string(disagree->other->entry), colour_text(disagree->other->wanted)});
            ++counts.refused;
            continue;
        }
        std::string error;
        read[k] = session.read_palette_file(pf.name, kMaxInputFileBytes, bytes[k], error);
        if (!read[k]) {
            messages.say(Msg::CannotReadPalette, {pf.name, error});
            ++counts.refused;
            continue;
        }
        bool stored = true;
        for (const std::int64_t w : words) {
            const BankWord& b = colours.word(w);
            const std::int64_t offset = pf.file_offset + 2 * w - pf.bank_start;
            const auto size = static_cast<std::int64_t>(bytes[k].size());
            // One quantity at a time: the word's first byte, then its second.
            if (offset >= size || size - offset < 2) {
                messages.say(Msg::ColourNotInFile,
                             {pf.name, std::to_string(offset), b.first.where, std::to_string(b.first.entry)});
                stored = false;
                break;
            }
            const auto at = static_cast<std::size_t>(offset);
            bytes[k][at] = static_cast<std::uint8_t>((bytes[k][at] & 0x80) | (b.first.wanted >> 8));
            bytes[k][at + 1] = static_cast<std::uint8_t>(b.first.wanted & 0xFF);
        }
        if (!stored) {
            ++counts.refused;
            continue;
        }
        changed[k] = true;
    }
    if ((!changed[0] && !changed[1]) || interrupted()) return;

    // The new bank, made from the new bytes as the session made the old one.
    for (std::size_t k = 0; k < kPaletteFiles.size(); ++k) {
        std::string error;
        if (!read[k] && !session.read_palette_file(kPaletteFiles[k].name, kMaxInputFileBytes, bytes[k], error)) {
            messages.say(Msg::CannotReadPalette, {kPaletteFiles[k].name, error});
            for (const bool c : changed) counts.refused += c ? 1 : 0;
            return;
        }
    }
    WorkBuffers b;
    b.palette_bank.allocate(kPaletteBankBytes);
    InputFile pal, zero;
    pal.attach_memory(bytes[0]);
    zero.attach_memory(bytes[1]);
    fill_palette_bank(b, pal, zero);
    const Wrong wrong = check_new_colours(o, session, b.palette_bank, colours);
    if (interrupted()) return;

    for (std::size_t k = 0; k < kPaletteFiles.size(); ++k) {
        if (!changed[k]) continue;
        if (wrong[k]) {
            messages.say(wrong[k]->id, wrong[k]->args);
            ++counts.refused;
            continue;
        }
        const std::string out_path = join_path(o.outdir, kPaletteFiles[k].name);
        if (tree == nullptr) {
            std::printf("%s\n", messages.local_text(Msg::WouldRebuild, {out_path, names[k]}).c_str());
            std::fflush(stdout);
            ++counts.rebuilt;
            continue;
        }
        write_output(*tree, messages, "", kPaletteFiles[k].name, out_path, bytes[k], names[k], counts);
    }
}

// One source file: its edited pictures compared, the file rebuilt, checked
// and written when they changed. `input` is the file as the source handed
// it over; none when it could not be read, for `reason`. A signal ends the
// file between these steps with nothing written for it; a write under way
// is finished first (OutputTree::write renames a complete file into place).
// No tree: a dry run, which says what would be written.
void pack_one(const Options& o, Messages& messages, const Session& session, OutputTree* tree, const SourceFile& f,
              InputFile* input, const std::string& reason, BankColours& colours, Counts& counts) {
    if (input == nullptr) {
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
    PackResult result;
    try {
        result = pack_file(in, edited_pictures_of(o, f, original));
    } catch (const std::exception& e) {
        messages.say(Msg::CannotReadInput, {f.relative, e.what()});
        ++counts.refused;
        return;
    }
    if (result.outcome == Outcome::Interrupted) return;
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
    if (tree == nullptr) {  // --dry-run
        std::printf("%s\n", messages.local_text(Msg::WouldRebuild, {out_path, names}).c_str());
        std::fflush(stdout);
        ++counts.rebuilt;
        return;
    }
    write_output(*tree, messages, f.dir, out_name, out_path, result.bytes, names, counts);
}

}  // namespace

int run_pack(const Options& o, Messages& messages) {
    try {
        const Session session({o.source, o.palettes, {}, {}});
        if (!check_edited(o, messages) || !check_outdir_is_not_source(o, messages)) return kCannotStart;
        const std::unique_ptr<OutputTree> tree =
            o.dry_run ? nullptr
                      : session.open_output(o.outdir, o.overwrite ? Existing::Overwrite : Existing::LeaveAlone);

        if (tree) keep_edited_pictures(o.edited, session.files(), *tree);

        Counts counts;
        BankColours colours;
        counts.trouble = report_source_problems(session, messages);
        {
            // SIGINT and SIGTERM end the run between files and between the
            // steps of one file.
            const frontend::InterruptGuard guard;
            session.source().read_files(session.files(), [&](std::size_t k, std::unique_ptr<InputFile> input,
                                                             const std::string& reason) {
                if (interrupted()) return false;
                pack_one(o, messages, session, tree.get(), session.files()[k], input.get(), reason, colours, counts);
                return !interrupted();
            });
        }
        if (!interrupted()) {
            const frontend::InterruptGuard guard;
            put_back_colours(o, messages, session, tree.get(), colours, counts);
        }
        if (interrupted()) {
            messages.say(Msg::Interrupted);
            return kSomeRefused;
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

}  // namespace vorkel::pack

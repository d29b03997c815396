// Frame colours put back into the palette files: a GAL or TIBI frame takes
// its colours from the PaletteBank (PAL.BIN's first bytes and a block of
// file `0`), so a frame recoloured in its edited picture changes those
// files, not its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/work_buffers.h"
#include "frontend/messages.h"
#include "frontend/session.h"
#include "pack/edited_tree.h"
#include "pack/rebuild.h"

namespace vorkel::pack {

// The colours the frames of the whole run ask of each PaletteBank word:
// the first colour asked for and the first other one. A word may be shown
// by frames of several files (every TIBI file takes the same 256 colours;
// GAL files whose segments copy as many sub-palettes take the same words,
// others words apart: see the frame data's palettes), so a word changes
// only when every frame of every file that shows it asks for the same
// colour.
struct BankWord {
    bool used = false;
    BankWant first;
    std::optional<BankWant> other;
    std::string file;  // the first file asking for a new colour
};

// What the run's files ask of the bank, file by file (PackResult::bank_wants).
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
    // What a file the run does not rebuild (one --include or --exclude
    // leaves out) shows: taken only for words a rebuilt file asks to
    // change, so that it can refuse a change, never make one.
    void add_not_selected(const std::vector<BankWant>& wants, const std::string& file) {
        std::vector<BankWant> shown;
        for (const BankWant& want : wants) {
            if (want.word >= 0 && want.word < static_cast<std::int64_t>(words_.size()) &&
                !words_[static_cast<std::size_t>(want.word)].file.empty()) {
                shown.push_back(want);
            }
        }
        add(shown, file);
    }
    // A file left out by --include or --exclude that could not be
    // compared: no palette file is changed then, for this reason.
    void not_compared(Refusal why) {
        if (!not_compared_) not_compared_ = std::move(why);
    }
    const std::optional<Refusal>& not_compared() const { return not_compared_; }
    // Whether any file asks for a new colour.
    bool any_new() const {
        return std::any_of(words_.begin(), words_.end(), [](const BankWord& w) { return !w.file.empty(); });
    }
    const BankWord& word(std::int64_t w) const { return words_[static_cast<std::size_t>(w)]; }

private:
    std::vector<BankWord> words_;
    std::optional<Refusal> not_compared_;
};

// A palette file to be written: its name (PAL.BIN or 0), its new bytes
// and the pictures whose colours changed it.
using WritePaletteFile =
    std::function<void(const std::string& name, const std::vector<std::uint8_t>& bytes, const std::string& pictures)>;

// How many frames a recolour names before it says how many more (as many
// as a rebuilt file's changed pictures).
inline constexpr std::size_t kNamedFrames = 16;

// One changed word of a palette file as it is written: where it lies, its
// colour before and after, and every frame of SOURCE's GAL and TIBI files
// that shows it (each "PICTURE entry N", in the order the files are drawn
// again; the first kNamedFrames of them, and how many there are).
struct Recolour {
    std::string file;         // PAL.BIN or 0
    std::int64_t offset = 0;  // of the word in the file
    std::uint16_t was = 0, wanted = 0;
    std::vector<std::string> frames;
    std::size_t shown_by = 0;
};
using ListRecolour = std::function<void(const Recolour&)>;

// PAL.BIN and 0 with the colours the run's frames ask for: a word changes
// when every frame showing it asks for the same new colour (bit 15 kept as
// stored), and the file is handed to `write` when no word of it is refused
// and every frame drawn again with the new bytes shows the colours asked
// for: the frames of every GAL and TIBI file of SOURCE, selected or not
// (named in messages by their pictures below `edited`).
// With `list`, each changed word of a file handed to `write` is handed to
// `list` next, in the order of the file's words. A refusal is said;
// returns the number of palette files refused.
std::size_t put_back_colours(const frontend::Session& session, const EditedTree& edited, const BankColours& colours,
                             frontend::Messages& messages, const WritePaletteFile& write,
                             const ListRecolour& list = nullptr);

}  // namespace vorkel::pack

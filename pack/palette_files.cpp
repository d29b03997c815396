/*
 * Patches wanted colours into in-memory copies of the two palette files, then proves the result by
 * drawing before anything is handed on. The first pass treats each file separately: it gathers the
 * changed words, refuses on disagreement, and edits the bytes. The second pass needs the bytes of
 * both files, since one bank is made from the pair and the frames are drawn with it. Findings are
 * kept per palette file, so one can be refused while the other is still written. Each stage adds
 * to the same count of refusals, and an interrupt before the writing loop leaves nothing written.
 */
#include "pack/palette_files.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>

#include "converters/palette_bank.h"
#include "core/input_file.h"
#include "core/paths.h"
#include "frontend/interrupt.h"
#include "frontend/source.h"
#include "image/colour.h"
#include "image/picture.h"
#include "pack/input_bytes.h"

namespace vorkel::pack {
namespace {

using frontend::interrupted;
using frontend::Messages;
using frontend::Session;
using frontend::SourceFile;

// The qualified call picks the function declared in pack itself, not this one, which takes the
// stored 15-bit word.
std::string colour_text(std::uint16_t word) { return pack::colour_text(colour15_rgb(word)); }

// Per palette file, what a check found wrong.
using Wrong = std::array<std::optional<Refusal>, 2>;

// The frames that show each changed bank word (Recolour::frames and
// shown_by), by bank word; empty when no listing is asked for.
using Showing = std::map<std::int64_t, std::pair<std::vector<std::string>, std::size_t>>;

// Checks the colours each frame copies from the bank against the colours
// asked for (the old ones where no frame asked for others), and notes the
// frames that show the words of `showing`.
class ColourCheck : public PictureSink {
public:
    // Everything but the bank's span is held by reference, so the directory string, the findings
    // and the map must outlive the check.
    ColourCheck(ConstByteSpan old_bank, const BankColours& colours, const std::string& dir, Wrong& wrong,
                Showing& showing)
        : old_bank_(old_bank), colours_(colours), dir_(dir), wrong_(wrong), showing_(showing) {}
    void picture(const Picture& p) override {
        if (p.bank_offset < 0) return;
        // Two bytes make one entry, so 32 bank bytes give 16 entries; the cap keeps the index
        // within 256 colours.
        const std::int64_t copied = std::min<std::int64_t>(p.bank_bytes / 2, 256);
        for (std::int64_t i = 0; i < copied; ++i) {
            const std::int64_t w = p.bank_offset / 2 + i;
            if (w >= static_cast<std::int64_t>(kPaletteBankBytes / 2)) break;
            // Counting goes on after the names stop: a word shown by 20 frames ends with 16 names
            // and a count of 20.
            if (const auto shown = showing_.find(w); shown != showing_.end()) {
                auto& [frames, count] = shown->second;
                if (frames.size() < kNamedFrames)
                    frames.push_back(join_path(dir_, picture_stem(p) + ".png") + " entry " + std::to_string(i));
                ++count;
            }
            const BankWord& asked = colours_.word(w);
            // Bit 15 is masked off on both sides because it is kept as stored and is no part of
            // the colour asked for. Taking the first want is enough: where another disagrees, that
            // word's file was not marked as changed and its finding is not used.
            const auto expected =
                static_cast<std::uint16_t>((asked.used ? asked.first.wanted : read_be16(old_bank_, 2 * w)) & 0x7FFF);
            if ((read_be16(p.palette, 2 * i) & 0x7FFF) == expected) continue;
            // The bank is split by byte offset: a word below the second file's start belongs to
            // the first file. Only the first mismatch of each file is kept.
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
    Showing& showing_;
};

// Draws every frame of SOURCE's GAL and TIBI files again with `bank` and
// checks its colours (ColourCheck): those --include and --exclude leave out
// too, which show the palette files' colours as much as the others. A
// file that cannot be read again leaves both palette files unchecked.
Wrong check_new_colours(const std::string& edited, const Session& session, ConstByteSpan bank,
                        const BankColours& colours, Showing& showing) {
    Wrong wrong;
    std::vector<SourceFile> files;
    for (const auto* list : {&session.files(), &session.not_selected()}) {
        for (const SourceFile& f : *list)
            if (f.kind->frames) files.push_back(f);
    }
    session.source().read_files(files, [&](std::size_t k, std::unique_ptr<InputFile> input, const std::string& why) {
        const SourceFile& f = files[k];
        std::vector<std::uint8_t> bytes;
        if (input) bytes = read_at_most(*input, f.kind->max_read_bytes);
        // The failure test comes after the read, since a file that opened may still fail partway.
        // Findings already made are kept, and only the empty places are filled.
        if (!input || input->failed()) {
            for (auto& w : wrong) {
                if (!w) w = Refusal{Msg::CannotReadInput, {f.relative, input ? "read error" : why}};
            }
            return false;
        }
        const std::string dir = join_path(edited, picture_directory(f));
        // The old bank supplies the expected colours of words nobody asked about, while the
        // drawing below uses the new one. A fresh check is made per file for its directory, but
        // findings and shown frames gather across files.
        ColourCheck check(session.bank(), colours, dir, wrong, showing);
        convert_bytes(*f.kind, f.name, bytes, bank, check);
        return !interrupted();
    });
    return wrong;
}

}  // namespace

std::size_t put_back_colours(const Session& session, const EditedTree& edited, const BankColours& colours,
                             Messages& messages, const WritePaletteFile& write, const ListRecolour& list) {
    std::size_t refused = 0;
    std::array<std::vector<std::uint8_t>, 2> bytes;
    // A file is marked read once its bytes are loaded, and changed only once all its words are
    // patched. The two differ when a file is loaded just to complete the bank.
    std::array<bool, 2> changed{}, read{};
    std::array<std::string, 2> names;
    std::array<std::vector<std::int64_t>, 2> changed_words;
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
        // Both tests are needed: if the first frame keeps the old colour and a later one wants a
        // new one, no word is listed but there is a disagreement to report.
        if (words.empty() && disagree == nullptr) continue;
        if (disagree != nullptr) {
            // Moves a bank position to a file position. If the block starts at byte 512 of the
            // bank and byte 256 of the file, word 261 lies at 256 + 522 - 512 = 266.
            const std::int64_t offset = pf.file_offset + 2 * disagree->first.word - pf.bank_start;
            messages.say(Msg::ColoursDisagree,
                         {pf.name, std::to_string(offset), disagree->first.where, std::to_string(disagree->first.entry),
                          colour_text(disagree->first.wanted), disagree->other->where,
                          std::to_string(disagree->other->entry), colour_text(disagree->other->wanted)});
            ++refused;
            continue;
        }
        std::string error;
        read[k] = session.read_palette_file(pf.name, kMaxInputFileBytes, bytes[k], error);
        if (!read[k]) {
            messages.say(Msg::CannotReadPalette, {pf.name, error});
            ++refused;
            continue;
        }
        // One word outside the file refuses the whole file; the words patched before it stay in
        // memory and are not handed to the writer.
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
            // Words are stored high byte first. Stored 83 E0 with 001F wanted becomes 80 1F,
            // keeping the top bit. The wanted value must have bit 15 clear, or it would be set
            // here.
            bytes[k][at] = static_cast<std::uint8_t>((bytes[k][at] & 0x80) | (b.first.wanted >> 8));
            bytes[k][at + 1] = static_cast<std::uint8_t>(b.first.wanted & 0xFF);
        }
        if (!stored) {
            ++refused;
            continue;
        }
        changed[k] = true;
        changed_words[k] = std::move(words);
    }
    if ((!changed[0] && !changed[1]) || interrupted()) return refused;

    // The new bank, made from the new bytes as the session made the old one.
    for (std::size_t k = 0; k < kPaletteFiles.size(); ++k) {
        std::string error;
        // An unchanged file is still needed for the bank. If it cannot be read, no drawing can
        // check the patched file, so that one is counted as refused; files refused earlier are not
        // counted again.
        if (!read[k] && !session.read_palette_file(kPaletteFiles[k].name, kMaxInputFileBytes, bytes[k], error)) {
            messages.say(Msg::CannotReadPalette, {kPaletteFiles[k].name, error});
            for (const bool c : changed) refused += c ? 1 : 0;
            return refused;
        }
    }
    const std::vector<std::uint8_t> bank = palette_bank_of(bytes[0], bytes[1]);
    Showing showing;
    if (list) {
        // The check only looks up words already in the map, so they must be entered before the
        // drawing; without a listener it stays empty and no frame names are gathered.
        for (const auto& words : changed_words)
            for (const std::int64_t w : words) showing[w];
    }
    Wrong wrong = check_new_colours(edited.root(), session, bank, colours, showing);
    // A mismatch found by drawing takes precedence; otherwise a file left uncompared refuses both
    // palette files.
    for (auto& w : wrong)
        if (!w) w = colours.not_compared();
    // An interrupt may have cut the drawing short, so a lack of findings proves nothing here.
    if (interrupted()) return refused;

    for (std::size_t k = 0; k < kPaletteFiles.size(); ++k) {
        if (!changed[k]) continue;
        if (wrong[k]) {
            messages.say(wrong[k]->id, wrong[k]->args);
            ++refused;
            continue;
        }
        write(kPaletteFiles[k].name, bytes[k], names[k]);
        if (!list) continue;
        const PaletteFile& pf = kPaletteFiles[k];
        for (const std::int64_t w : changed_words[k]) {
            const BankWord& bw = colours.word(w);
            auto& [frames, count] = showing[w];
            // The names can be moved out because each word occurs once in the list of changed
            // words.
            list(Recolour{pf.name, pf.file_offset + 2 * w - pf.bank_start, bw.first.original, bw.first.wanted,
                          std::move(frames), count});
        }
    }
    return refused;
}

}  // namespace vorkel::pack

#include "pack/rebuild.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "core/input_file.h"
#include "core/work_buffers.h"
#include "image/colour.h"
#include "image/picture.h"
#include "image/png.h"

namespace vorkel::pack {
namespace {

std::string str(std::int64_t v) { return std::to_string(v); }

// 5 bits per channel, bit 15 left out: what a picture shows of a word.
std::uint16_t shown(std::uint16_t word) { return static_cast<std::uint16_t>(word & 0x7FFF); }

PaletteWords words_of(std::span<const std::uint8_t> palette) {
    PaletteWords w{};
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = read_be16(palette, static_cast<std::int64_t>(2 * i));
    return w;
}

// One picture of the file: what the file gives now and what the edited
// picture asks for (the file's own when the picture is missing).
// Which palette entries of an edited picture count. vorkel-extract's PNG
// files hold only the entries up to the last whole sub-palette a picture
// uses (and a frame's copied ones); an editor may pad the palette back to
// 256 entries with colours of its own. An entry past those the extracted
// file held that no pixel uses changes nothing the picture shows, so it is
// taken as unchanged; every other entry is compared.
class CountedEntries {
public:
    CountedEntries(const Picture& original, const PictureFile& edited)
        : held_(png_palette_entries(original)), given_(std::min(edited.palette_entries, 256)), edited_(edited) {}
    int given() const { return given_; }
    bool counts(int i) {
        if (i < held_) return true;
        if (!used_known_) {  // the pixels are looked at only for an entry past those held
            for (const std::uint8_t v : edited_.pixels) used_[v] = true;
            used_known_ = true;
        }
        return used_[static_cast<std::size_t>(i)];
    }

private:
    int held_;
    int given_;
    const PictureFile& edited_;
    bool used_known_ = false;
    std::array<bool, 256> used_{};
};

struct Screen {
    std::string where;
    OwnedPicture original;
    std::vector<std::uint8_t> expected;
    PaletteWords original_words{}, words{};  // words: the original's with the edited entries put in
    bool changed = false;
};

// Pixels: pixels_digest (a byte a step over a frame's 48,640 bytes was a
// quarter of a pack run's time).
std::uint64_t digest_of_pixels(std::span<const std::uint8_t> pixels) { return pixels_digest(pixels); }

// Everything an edited picture file gave: its size, palette and pixels,
// `pixels` being digest_of_pixels(f.pixels), taken once for both digests.
std::uint64_t digest_of(const PictureFile& f, std::uint64_t pixels) {
    std::uint64_t h = pixels;
    const auto mix = [&h](std::uint64_t v) {
        for (int k = 0; k < 8; ++k, v >>= 8) h = (h ^ (v & 0xFF)) * 0x100000001B3ULL;
    };
    mix(static_cast<std::uint32_t>(f.width));
    mix(static_cast<std::uint32_t>(f.height));
    mix(static_cast<std::uint32_t>(f.palette_entries));
    for (const Rgb& c : f.palette) mix(std::uint64_t{c.r} << 16 | std::uint64_t{c.g} << 8 | c.b);
    return h;
}

// A frame whose edited picture differs: its number as the converter counts
// frames, its picture's stem and file, and the digest of what that file gave
// when it was compared, and of its pixels alone. Its pixels are kept in the
// run's KeptFrames while they fit; past that they are read again from the
// file each time they are needed, and must be the same each time.
struct ChangedFrame {
    std::int64_t number = 0;
    std::uint64_t digest = 0;
    std::uint64_t pixels_digest = 0;
    std::string stem;
    std::string where;
    Reading reading = Reading::ByIndex;  // how its picture was read when compared
    // The palette the frame was compared with: a picture read by colour is
    // matched to it again (the encoders draw frames without the palette
    // files).
    std::array<std::uint8_t, kPaletteBytes> palette{};
};

// An edited frame read again that is not what was compared (changed,
// removed or unreadable since): the file is refused.
struct Reread {
    Refusal problem;
};

// The pixels of a changed frame as compared: kept, or read again through
// `edited` (the same bounded reader as the comparison); throws Reread when
// the picture file no longer gives the picture compared. `changed` is in
// frame order; `original` is the frame as the file draws it.
void reread_frame(const EditedPictures& edited, const std::vector<ChangedFrame>& changed, const KeptFrames& kept,
                  std::int64_t frame, const Picture& original, std::vector<std::uint8_t>& pixels) {
    const auto it = std::lower_bound(changed.begin(), changed.end(), frame,
                                     [](const ChangedFrame& c, std::int64_t n) { return c.number < n; });
    if (it == changed.end() || it->number != frame) {
        throw Reread{Refusal{Msg::CannotEncode, {"frame " + str(frame), "asked for, but not among the edited frames"}}};
    }
    if (kept.take(frame, original.pixels, pixels)) return;
    Picture shown = original;
    shown.palette = it->palette;
    FoundPicture f;
    const Lookup found = edited(it->stem, {&shown, true, it->reading}, f);
    if (found == Lookup::Unreadable) {
        throw Reread{f.refusal ? *f.refusal : Refusal{Msg::CannotReadPicture, {f.where, f.error}}};
    }
    if (found == Lookup::Missing || digest_of(f.file, digest_of_pixels(f.file.pixels)) != it->digest) {
        throw Reread{Refusal{Msg::PictureChanged, {it->where}}};
    }
    pixels = std::move(f.file.pixels);
}

// Hands frame `frame` as the file `bytes` draws it to `use`.
class FrameFinder : public PictureSink {
public:
    FrameFinder(std::int64_t frame, std::function<void(const Picture&)> use) : frame_(frame), use_(std::move(use)) {}
    void picture(const Picture& p) override {
        if (p.number == frame_) use_(p);
    }

private:
    std::int64_t frame_;
    std::function<void(const Picture&)> use_;
};

// Compares every picture a converter makes with its edited picture.
// Screens keep their pictures; archive frames are only compared and keep
// their numbers and names, so a file of thousands of frames costs one
// frame's pixels.
class Comparer : public PictureSink {
public:
    // Thrown through the converter when `stop` says so.
    struct Stopped {};

    Comparer(const EditedPictures& edited, bool keep, const std::string& display, const std::function<bool()>& stop,
             std::int64_t kept_frame_bytes)
        : kept(kept_frame_bytes), edited_(edited), keep_(keep), display_(display), stop_(stop) {}

    std::vector<Screen> screens;
    std::vector<std::string> changed;
    // Frames kinds: the changed frames only, and how many frames the file
    // made.
    std::vector<ChangedFrame> changed_frames;
    KeptFrames kept;  // their pixels as compared, while they fit
    std::int64_t frames = 0;
    // Frames kinds: the bank words the frames show (PackResult::bank_wants).
    std::vector<BankWant> bank_wants;
    bool recoloured = false;
    std::optional<Refusal> problem;
    std::vector<PictureRead> readings;

    void picture(const Picture& p) override {
        if (problem) {
            keep_colours(p);
            return;
        }
        if (stop_ && stop_()) throw Stopped{};
        Screen s;
        s.where = picture_stem(p);
        s.original = OwnedPicture::copy_of(p);
        s.original_words = words_of(p.palette);
        s.words = s.original_words;
        FoundPicture got;
        std::string stem = picture_stem(p);
        const Lookup found = edited_(stem, {&p, false, {}}, got);
        PictureFile& f = got.file;
        if (!got.where.empty()) s.where = got.where;
        if (found == Lookup::Unreadable) {
            problem = got.refusal ? *got.refusal : Refusal{Msg::CannotReadPicture, {s.where, got.error}};
            keep_colours(p);
            return;
        }
        if ((found == Lookup::Found && !compare(s, f, p.is_frame())) ||
            (p.is_frame() && !note_colours(p, s, found == Lookup::Found ? &f : nullptr))) {
            keep_colours(p);
            return;
        }
        if (s.expected.empty()) s.expected = s.original.pixels;
        if (s.changed) {
            changed.push_back(s.where);
            readings.push_back({s.where, f.form, f.bits, got.reading});
        }
        if (p.is_frame()) {
            ++frames;
            if (s.changed) {
                const std::uint64_t pixels = digest_of_pixels(f.pixels);
                kept.keep(p.number, p.pixels, f.pixels);
                changed_frames.push_back(
                    {p.number, digest_of(f, pixels), pixels, std::move(stem), s.where, got.reading, {}});
                std::copy_n(p.palette.begin(), std::min(p.palette.size(), kPaletteBytes),
                            changed_frames.back().palette.begin());
            }
            return;
        }
        if (keep_) screens.push_back(std::move(s));
    }

private:
    // A frame of a file that is refused (from its first problem on): the
    // colours it shows now, as it keeps them, so that a palette change
    // asked for by another file of the run cannot alter it unseen.
    void keep_colours(const Picture& p) {
        if (!p.is_frame()) return;
        Screen refused;
        refused.where = picture_stem(p);
        refused.original_words = words_of(p.palette);
        note_colours(p, refused, nullptr);
    }

    bool compare(Screen& s, const PictureFile& f, bool frame) {
        if (f.width != s.original.width || f.height != s.original.height) {
            problem = Refusal{Msg::WrongSize,
                              {s.where, str(f.width), str(f.height), str(s.original.width), str(s.original.height)}};
            return false;
        }
        // Frames' colours are noted by note_colours.
        std::optional<CountedEntries> counted;
        if (!frame) counted.emplace(s.original.view(), f);
        for (int i = 0; counted && i < counted->given(); ++i) {
            CountedEntries& entries = *counted;
            if (!entries.counts(i)) continue;
            const auto k = static_cast<std::size_t>(i);
            const std::uint16_t wanted = colour15_word(f.palette[k]);
            if (wanted == shown(s.original_words[k])) continue;
            s.words[k] = static_cast<std::uint16_t>((s.original_words[k] & 0x8000) | wanted);
            s.changed = true;
        }
        if (f.pixels != s.original.pixels) s.changed = true;
        s.expected = f.pixels;
        return true;
    }

    // The colours of a frame's palette entries copied from the PaletteBank,
    // noted by bank word. A changed colour must come from the bank and be
    // one a Colour15 word stores exactly (its channels multiples of 8): a
    // picture's 8-bit colour that is not would be shown otherwise than
    // edited. False (with the problem) when one cannot be put back.
    bool note_colours(const Picture& p, const Screen& s, const PictureFile* f) {
        const std::int64_t copied = p.bank_offset < 0 ? 0 : std::min<std::int64_t>(p.bank_bytes / 2, 256);
        std::optional<CountedEntries> entries;
        if (f != nullptr) entries.emplace(p, *f);
        const int given = entries ? entries->given() : 0;
        for (int i = 0; i < given; ++i) {
            if (!entries->counts(i)) continue;
            const auto k = static_cast<std::size_t>(i);
            const Rgb c = f->palette[k];
            const std::uint16_t word = colour15_word(c);
            if (word == shown(s.original_words[k])) continue;
            if (i >= copied) {
                problem = Refusal{Msg::PaletteNotStored, {s.where, str(i), display_}};
                return false;
            }
            const Rgb back = colour15_rgb(word);
            if (back.r != c.r || back.g != c.g || back.b != c.b) {
                problem = Refusal{Msg::ColourNotStorable, {s.where, str(i), colour_text(c)}};
                return false;
            }
            recoloured = true;
        }
        if (copied == 0) return true;
        if (first_want_.empty()) {
            first_want_.assign(kPaletteBankBytes / 2, -1);
            other_noted_.assign(kPaletteBankBytes / 2, false);
        }
        for (std::int64_t i = 0; i < copied; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const std::int64_t word = p.bank_offset / 2 + i;
            if (word < 0 || word >= static_cast<std::int64_t>(first_want_.size())) break;
            const std::uint16_t original = shown(s.original_words[k]);
            const std::uint16_t wanted = i < given ? colour15_word(f->palette[k]) : original;
            const auto w = static_cast<std::size_t>(word);
            if (first_want_[w] >= 0) {
                // One other colour is enough to tell that the frames disagree.
                if (other_noted_[w] || bank_wants[static_cast<std::size_t>(first_want_[w])].wanted == wanted) continue;
                other_noted_[w] = true;
            } else {
                first_want_[w] = static_cast<std::int32_t>(bank_wants.size());
            }
            bank_wants.push_back({word, wanted, original, static_cast<int>(i), s.where});
        }
        return true;
    }

    const EditedPictures& edited_;
    std::vector<std::int32_t> first_want_;  // per bank word: its first entry in bank_wants, or -1
    std::vector<bool> other_noted_;         // per bank word: a second colour is in bank_wants
    bool keep_;
    const std::string& display_;
    const std::function<bool()>& stop_;
};

// The rebuilt file converted again must give the expected pictures.
class Verifier : public PictureSink {
public:
    Verifier(const std::vector<Screen>& screens, const std::string& display) : screens_(screens), display_(display) {}
    std::optional<Refusal> problem;
    std::size_t count = 0;

    void picture(const Picture& p) override {
        const std::size_t k = count++;
        if (problem || k >= screens_.size()) return;
        const Screen& s = screens_[k];
        if (p.width != s.original.width || p.height != s.original.height || p.pixels.size() != s.expected.size()) {
            problem = Refusal{Msg::VerifyPixel, {display_, s.where, "0", "0"}};
            return;
        }
        for (std::size_t i = 0; i < s.expected.size(); ++i) {
            if (p.pixels[i] != s.expected[i]) {
                const auto w = static_cast<std::size_t>(s.original.width);
                problem = Refusal{
                    Msg::VerifyPixel,
                    {display_, s.where, str(static_cast<std::int64_t>(i % w)), str(static_cast<std::int64_t>(i / w))}};
                return;
            }
        }
        const PaletteWords got = words_of(p.palette);
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (shown(got[i]) != shown(s.words[i])) {
                problem = Refusal{Msg::VerifyPalette, {display_, s.where, str(static_cast<std::int64_t>(i))}};
                return;
            }
        }
    }

private:
    const std::vector<Screen>& screens_;
    const std::string& display_;
};

bool stop_asked(const PackInput& in) { return in.stop && in.stop(); }

PackResult interrupted_result() {
    PackResult r;
    r.outcome = Outcome::Interrupted;
    return r;
}

// The rebuilt archive converted again: as many frames as before, and each
// changed frame exactly as edited, its picture file read once more. (The
// encoder has already drawn every frame again against the wanted pictures;
// this is the program's own check of what it is about to write.)
class FrameVerifier : public PictureSink {
public:
    FrameVerifier(const std::vector<ChangedFrame>& changed, const FrameSource& load, const std::string& display)
        : changed_(changed), load_(load), display_(display) {}
    std::optional<Refusal> problem;
    std::int64_t count = 0;

    void picture(const Picture& p) override {
        ++count;
        if (problem || next_ >= changed_.size() || changed_[next_].number != p.number) return;
        const ChangedFrame& c = changed_[next_++];
        // The frame as drawn against the pixels its picture gave when it was
        // compared; the picture is read again only to name a pixel.
        if (digest_of_pixels(p.pixels) == c.pixels_digest) return;
        load_(c.number, nullptr, wanted_);
        const std::span<const std::uint8_t> got = p.pixels;
        if (got.size() != wanted_.size()) {
            problem = Refusal{Msg::VerifyPixel, {display_, c.where, "0", "0"}};
            return;
        }
        const auto mismatch = std::mismatch(got.begin(), got.end(), wanted_.begin());
        if (mismatch.first == got.end()) return;
        const auto i = static_cast<std::int64_t>(mismatch.first - got.begin());
        problem = Refusal{Msg::VerifyPixel, {display_, c.where, str(i % p.width), str(i / p.width)}};
    }

private:
    const std::vector<ChangedFrame>& changed_;
    const FrameSource& load_;
    const std::string& display_;
    std::size_t next_ = 0;  // changed_ is in frame order
    std::vector<std::uint8_t> wanted_;
};

// The changed frames of an archive put back by the kind's frame encoder,
// the result converted again to check it. The encoder and the check read
// each changed frame's picture file again when they need it, so no more
// than a frame's pixels are held at once however many frames changed.
std::optional<Refusal> rebuild_frames(const PackInput& in, const EditedPictures& edited, const Comparer& comparer,
                                      ConstByteSpan file, std::vector<std::uint8_t>& bytes) try {
    const ConverterKind& kind = *in.kind;
    std::vector<std::int64_t> numbers;
    numbers.reserve(comparer.changed_frames.size());
    for (const ChangedFrame& c : comparer.changed_frames) numbers.push_back(c.number);
    const FrameSource load = [&edited, &changed = comparer.changed_frames, &kept = comparer.kept, &in, file](
                                 std::int64_t frame, const Picture* original, std::vector<std::uint8_t>& pixels) {
        if (original != nullptr) return reread_frame(edited, changed, kept, frame, *original, pixels);
        // Not at hand: the file drawn again as far as the frame.
        bool seen = false;
        FrameFinder find(frame, [&](const Picture& p) {
            seen = true;
            reread_frame(edited, changed, kept, frame, p, pixels);
        });
        convert_bytes(*in.kind, in.base_name, file, in.bank, find);
        if (!seen) throw Reread{Refusal{Msg::CannotEncode, {"frame " + str(frame), "the file no longer draws it"}}};
    };
    Encoded encoded = kind.encode_frames({in.base_name, file, {}, in.allow_grow, in.max_frames, numbers, load});
    if (encoded.problem) {
        // Frames are named by their picture files: the edited one when
        // there is one, else where vorkel-extract puts it.
        const auto name_of = [&](std::int64_t frame) {
            for (const ChangedFrame& c : comparer.changed_frames)
                if (c.number == frame) return c.where;
            FoundPicture unused;
            (void)edited(in.base_name + picture_suffix(Numbering::Frame, frame), {nullptr, true, {}}, unused);
            return unused.where;
        };
        return refusal_of(*encoded.problem, {in.display, {}, name_of});
    }
    FrameVerifier verifier(comparer.changed_frames, load, in.display);
    convert_bytes(kind, in.base_name, encoded.bytes, in.bank, verifier);
    if (verifier.problem) return verifier.problem;
    if (verifier.count != comparer.frames)
        return Refusal{Msg::VerifyCount, {in.display, str(verifier.count), str(comparer.frames)}};
    bytes = std::move(encoded.bytes);
    return std::nullopt;
} catch (const Reread& e) {
    return e.problem;
}

}  // namespace

std::optional<std::int64_t> frames_of(const ConverterKind& kind, ConstByteSpan original, std::int64_t max_frames) {
    if (kind.count_frames == nullptr) return std::nullopt;
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
    input.attach_memory(original);
    return kind.count_frames(b, input, max_frames);
}

namespace {

// A frames kind's file making more than in.max_frames frames, counted
// without drawing any: refused before a picture is compared.
std::optional<Refusal> too_many_frames(const PackInput& in) {
    const std::optional<std::int64_t> frames = in.frames ? in.frames : frames_of(*in.kind, in.original, in.max_frames);
    if (!frames || *frames <= in.max_frames) return std::nullopt;
    return Refusal{Msg::TooManyFrames, {in.display, str(*frames), str(in.max_frames)}};
}

// The file's pictures compared and, when they changed, the file rebuilt.
PackResult pack_one_file(const PackInput& in, const EditedPictures& edited) {
    PackResult result;
    const ConverterKind& kind = *in.kind;
    if (std::optional<Refusal> problem = too_many_frames(in)) {
        result.outcome = Outcome::Refused;
        result.problem = problem;
        return result;
    }
    if (stop_asked(in)) return interrupted_result();
    Comparer comparer(edited, !kind.frames, in.display, in.stop, kind.frames ? in.kept_frame_bytes : 0);
    try {
        convert_bytes(kind, in.base_name, in.original, in.bank, comparer);
    } catch (const Comparer::Stopped&) {
        return interrupted_result();
    }
    result.changed = comparer.changed;
    result.bank_wants = std::move(comparer.bank_wants);
    result.recoloured = comparer.recoloured;
    result.readings = std::move(comparer.readings);
    if (comparer.problem) {
        result.outcome = Outcome::Refused;
        result.problem = comparer.problem;
        return result;
    }
    if (comparer.changed.empty()) return result;
    if (kind.frames ? kind.encode_frames == nullptr : kind.encode == nullptr) {
        std::string names;
        for (const std::string& n : comparer.changed) names += (names.empty() ? "" : ", ") + n;
        result.outcome = Outcome::Refused;
        result.problem = Refusal{Msg::CannotPackKind, {in.display, std::string(kind.sample_base), names}};
        return result;
    }

    // The encoders keep the bytes they do not change, so they get the
    // whole file.
    if (stop_asked(in)) return interrupted_result();
    std::vector<std::uint8_t> whole;
    ConstByteSpan file = in.original;
    if (in.read_whole) {
        if (std::optional<Refusal> problem = in.read_whole(whole)) {
            result.outcome = Outcome::Refused;
            result.problem = problem;
            return result;
        }
        file = whole;
    }
    if (kind.frames) {
        if (std::optional<Refusal> problem = rebuild_frames(in, edited, comparer, file, result.bytes)) {
            result.outcome = Outcome::Refused;
            result.problem = problem;
            result.bytes.clear();
        } else {
            result.outcome = Outcome::Rebuilt;
        }
        return result;
    }
    std::vector<ScreenEdit> edits;
    for (const Screen& s : comparer.screens)
        edits.push_back({s.original.pixels, s.expected, s.original_words, s.words});
    if (stop_asked(in)) return interrupted_result();
    Encoded encoded = kind.encode({in.base_name, file, edits, in.allow_grow});
    std::optional<Refusal> problem;
    if (encoded.problem) {
        const auto screen_name = [&](std::size_t k) {
            return k < comparer.screens.size() ? comparer.screens[k].where : in.display;
        };
        problem = refusal_of(*encoded.problem, {in.display, screen_name, {}});
    } else {
        if (stop_asked(in)) return interrupted_result();
        Verifier verifier(comparer.screens, in.display);
        convert_bytes(kind, in.base_name, encoded.bytes, in.bank, verifier);
        problem = verifier.problem;
        if (!problem && verifier.count != comparer.screens.size()) {
            problem = Refusal{Msg::VerifyCount,
                              {in.display, str(static_cast<std::int64_t>(verifier.count)),
                               str(static_cast<std::int64_t>(comparer.screens.size()))}};
        }
    }
    if (problem) {
        result.outcome = Outcome::Refused;
        result.problem = problem;
        return result;
    }
    result.outcome = Outcome::Rebuilt;
    result.bytes = std::move(encoded.bytes);
    return result;
}

// Whether comparing `f` by its entries would refuse it over its palette
// words (an entry changed that the frame does not copy from the palette
// files, or to a colour they cannot store): such a picture is never read
// by colour instead.
bool palette_words_refused(const PictureFile& f, const Picture& original) {
    if (!original.is_frame()) return false;
    const std::int64_t copied = original.bank_offset < 0 ? 0 : std::min<std::int64_t>(original.bank_bytes / 2, 256);
    CountedEntries entries(original, f);
    for (int i = 0; i < entries.given(); ++i) {
        if (!entries.counts(i)) continue;
        const Rgb c = f.palette[static_cast<std::size_t>(i)];
        const std::uint16_t word = colour15_word(c);
        if (word == shown(read_be16(original.palette, 2 * static_cast<std::int64_t>(i)))) continue;
        const Rgb back = colour15_rgb(word);
        if (i >= copied || back.r != c.r || back.g != c.g || back.b != c.b) return true;
    }
    return false;
}

// `f`'s pixels matched to `original`'s colours (the mapping is the
// converters' rule); `f` then holds the indices and the original's colours.
std::optional<Refusal> match_colours(PictureFile& f, const Picture& original, const std::string& where) {
    std::vector<std::uint8_t> rgba;
    if (f.layout == PixelLayout::Indexed8) {
        rgba.resize(4 * f.pixels.size());
        for (std::size_t i = 0; i < f.pixels.size(); ++i) {
            const std::size_t e = f.pixels[i];
            const Rgb c = f.palette[e];
            rgba[4 * i] = c.r;
            rgba[4 * i + 1] = c.g;
            rgba[4 * i + 2] = c.b;
            rgba[4 * i + 3] = f.palette_alpha[e];
        }
    }
    std::vector<std::uint8_t> indices;
    if (std::optional<EncodeProblem> p =
            colours_to_indices(original, f.layout == PixelLayout::Indexed8 ? rgba : f.pixels, indices)) {
        return refusal_of(*p,
                          {where, [&where](std::size_t) { return where; }, [&where](std::int64_t) { return where; }});
    }
    f.pixels = std::move(indices);
    f.layout = PixelLayout::Indexed8;
    f.palette_entries = 256;
    f.palette_alpha = PictureFile::filled_alpha();
    for (std::size_t e = 0; e < 256; ++e) f.palette[e] = palette_rgb(original.palette, e);
    return std::nullopt;
}

}  // namespace

std::optional<Refusal> read_as_indices(PictureFile& f, const Picture& original, Match match, Reading& reading,
                                       const std::string& where) {
    reading = Reading::ByIndex;
    if (f.width != original.width || f.height != original.height) return std::nullopt;
    if (f.layout == PixelLayout::Indexed8) {
        if (match == Match::Index) return std::nullopt;
        if (match == Match::Auto) {
            if (!frame_pixel_refusal(original, f.pixels) || palette_words_refused(f, original)) return std::nullopt;
            PictureFile by_colour = f;
            if (match_colours(by_colour, original, where)) return std::nullopt;  // refused by its entries, as ever
            f = std::move(by_colour);
            reading = Reading::ByColourInstead;
            return std::nullopt;
        }
    } else if (match == Match::Index) {
        return Refusal{Msg::NotIndexed, {where}};
    }
    if (std::optional<Refusal> r = match_colours(f, original, where)) return r;
    reading = Reading::ByColour;
    return std::nullopt;
}

std::string colour_text(const Rgb& c) {
    char text[24];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", c.r, c.g, c.b);
    return text;
}

PackResult pack_file(const PackInput& in, const EditedPictures& edited) {
    PackResult result = pack_one_file(in, edited);
    // A file that is not rebuilt keeps its frames as they were, colours too.
    if (result.outcome == Outcome::Refused || result.outcome == Outcome::Interrupted) {
        for (BankWant& w : result.bank_wants) w.wanted = w.original;
        result.recoloured = false;
    }
    return result;
}

}  // namespace vorkel::pack

#include "pack/rebuild.h"

#include <array>

#include "image/colour.h"
#include "image/picture.h"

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
struct Screen {
    std::string where;
    OwnedPicture original;
    std::vector<std::uint8_t> expected;
    PaletteWords original_words{}, words{};  // words: the original's with the edited entries put in
    bool changed = false;
};

// Compares every picture a converter makes with its edited picture.
// Screens keep their pictures; archive frames are only compared, so a file
// of thousands of frames costs one frame's memory.
class Comparer : public PictureSink {
public:
    // Thrown through the converter when `stop` says so.
    struct Stopped {};

    Comparer(const EditedPictures& edited, bool keep, const std::string& display, const std::function<bool()>& stop)
        : edited_(edited), keep_(keep), display_(display), stop_(stop) {}

    std::vector<Screen> screens;
    std::vector<std::string> changed;
    std::optional<Problem> problem;

    void picture(const Picture& p) override {
        if (problem) return;
        if (stop_ && stop_()) throw Stopped{};
        Screen s;
        s.where = picture_stem(p);
        s.original = OwnedPicture::copy_of(p);
        s.original_words = words_of(p.palette);
        s.words = s.original_words;
        PictureFile f;
        std::string error;
        const Lookup found = edited_(picture_stem(p), f, s.where, error);
        if (found == Lookup::Unreadable) {
            problem = Problem{Msg::CannotReadPicture, {s.where, error}};
            return;
        }
        if (found == Lookup::Found && !compare(s, f, p.is_frame())) return;
        if (s.expected.empty()) s.expected = s.original.pixels;
        if (s.changed) changed.push_back(s.where);
        if (keep_) screens.push_back(std::move(s));
    }

private:
    bool compare(Screen& s, const PictureFile& f, bool frame) {
        if (f.width != s.original.width || f.height != s.original.height) {
            problem = Problem{Msg::WrongSize,
                              {s.where, str(f.width), str(f.height), str(s.original.width), str(s.original.height)}};
            return false;
        }
        for (int i = 0; i < f.palette_entries && i < 256; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const std::uint16_t wanted = colour15_word(f.palette[k]);
            if (wanted == shown(s.original_words[k])) continue;
            if (frame) {  // GAL and TIBI frames take their colours from the palette files
                problem = Problem{Msg::PaletteNotStored, {s.where, str(i), display_}};
                return false;
            }
            s.words[k] = static_cast<std::uint16_t>((s.original_words[k] & 0x8000) | wanted);
            s.changed = true;
        }
        if (f.pixels != s.original.pixels) s.changed = true;
        s.expected = f.pixels;
        return true;
    }

    const EditedPictures& edited_;
    bool keep_;
    const std::string& display_;
    const std::function<bool()>& stop_;
};

// The rebuilt file converted again must give the expected pictures.
class Verifier : public PictureSink {
public:
    Verifier(const std::vector<Screen>& screens, const std::string& display) : screens_(screens), display_(display) {}
    std::optional<Problem> problem;
    std::size_t count = 0;

    void picture(const Picture& p) override {
        const std::size_t k = count++;
        if (problem || k >= screens_.size()) return;
        const Screen& s = screens_[k];
        if (p.width != s.original.width || p.height != s.original.height || p.pixels.size() != s.expected.size()) {
            problem = Problem{Msg::VerifyPixel, {display_, s.where, "0", "0"}};
            return;
        }
        for (std::size_t i = 0; i < s.expected.size(); ++i) {
            if (p.pixels[i] != s.expected[i]) {
                const auto w = static_cast<std::size_t>(s.original.width);
                problem = Problem{
                    Msg::VerifyPixel,
                    {display_, s.where, str(static_cast<std::int64_t>(i % w)), str(static_cast<std::int64_t>(i / w))}};
                return;
            }
        }
        const PaletteWords got = words_of(p.palette);
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (shown(got[i]) != shown(s.words[i])) {
                problem = Problem{Msg::VerifyPalette, {display_, s.where, str(static_cast<std::int64_t>(i))}};
                return;
            }
        }
    }

private:
    const std::vector<Screen>& screens_;
    const std::string& display_;
};

// An encoder's problem as vorkel-pack says it.
Problem problem_of(const EncodeProblem& e, const PackInput& in, const std::vector<Screen>& screens) {
    using What = EncodeProblem::What;
    const std::string where = e.screen < screens.size() ? screens[e.screen].where : in.display;
    switch (e.what) {
        case What::ScreenCount: return {Msg::VerifyCount, {in.display, str(e.count), str(e.expected)}};
        case What::NoScreenOffset: return {Msg::CannotReadInput, {in.display, "no screen offset"}};
        case What::PaletteBeyondFile: return {Msg::PaletteBeyondFile, {where, str(e.entry)}};
        case What::PixelBeyondFile: return {Msg::PixelBeyondFile, {where, str(e.x), str(e.y)}};
        case What::TitleTooLarge: return {Msg::TitleTooLarge, {in.display, str(e.bytes)}};
        case What::OpeningGrows: return {Msg::OpeningGrows, {in.display, str(e.bytes)}};
        case What::ZeroOverNonZero: return {Msg::ZeroOverNonZero, {where, str(e.x), str(e.y)}};
        case What::CannotEncode: break;
    }
    return {Msg::CannotEncode, {in.display, e.reason}};
}

bool stop_asked(const PackInput& in) { return in.stop && in.stop(); }

PackResult interrupted_result() {
    PackResult r;
    r.outcome = Outcome::Interrupted;
    return r;
}

}  // namespace

PackResult pack_file(const PackInput& in, const EditedPictures& edited) {
    PackResult result;
    const ConverterKind& kind = *in.kind;
    Comparer comparer(edited, !kind.frames, in.display, in.stop);
    try {
        convert_bytes(kind, in.base_name, in.original, in.bank, comparer);
    } catch (const Comparer::Stopped&) {
        return interrupted_result();
    }
    result.changed = comparer.changed;
    if (comparer.problem) {
        result.outcome = Outcome::Refused;
        result.problem = comparer.problem;
        return result;
    }
    if (comparer.changed.empty()) return result;
    if (kind.encode == nullptr) {
        std::string names;
        for (const std::string& n : comparer.changed) names += (names.empty() ? "" : ", ") + n;
        result.outcome = Outcome::Refused;
        result.problem = Problem{Msg::CannotPackKind, {in.display, std::string(kind.sample_base), names}};
        return result;
    }

    // The encoders keep the bytes they do not change, so they get the
    // whole file.
    if (stop_asked(in)) return interrupted_result();
    std::vector<std::uint8_t> whole;
    ConstByteSpan file = in.original;
    if (in.read_whole) {
        if (std::optional<Problem> problem = in.read_whole(whole)) {
            result.outcome = Outcome::Refused;
            result.problem = problem;
            return result;
        }
        file = whole;
    }
    std::vector<ScreenEdit> edits;
    for (const Screen& s : comparer.screens)
        edits.push_back({s.original.pixels, s.expected, s.original_words, s.words});
    if (stop_asked(in)) return interrupted_result();
    Encoded encoded = kind.encode({in.base_name, file, edits, in.allow_grow});
    std::optional<Problem> problem;
    if (encoded.problem) {
        problem = problem_of(*encoded.problem, in, comparer.screens);
    } else {
        if (stop_asked(in)) return interrupted_result();
        Verifier verifier(comparer.screens, in.display);
        convert_bytes(kind, in.base_name, encoded.bytes, in.bank, verifier);
        problem = verifier.problem;
        if (!problem && verifier.count != comparer.screens.size()) {
            problem = Problem{Msg::VerifyCount,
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

}  // namespace vorkel::pack

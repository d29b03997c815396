#include "pack/rebuild.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/input_file.h"
#include "core/work_buffers.h"
#include "image/colour.h"
#include "packed/decoder.h"
#include "packed/encoder.h"

namespace vorkel::pack {
namespace {

constexpr std::int32_t kScreenWidth = 320;
constexpr std::int32_t kScreenHeight = 240;
constexpr std::int64_t kTitlePaletteOffset = 0xB000;
constexpr std::int64_t kOpeningFirstStream = 0x2000;
constexpr int kOpeningScreens = 13;
// A raw screen record: the palette, block 0, 252 bytes no picture shows,
// blocks 1 to 5.
constexpr std::int64_t kRawBlock0 = 512;
constexpr std::int64_t kRawBlocks1To5 = 512 + 0x4000 + 252;

using Words = std::array<std::uint16_t, 256>;

std::string str(std::int64_t v) { return std::to_string(v); }

// 5 bits per channel, bit 15 left out: what a picture shows of a word.
std::uint16_t shown(std::uint16_t word) { return static_cast<std::uint16_t>(word & 0x7FFF); }

std::uint16_t word_of(const Rgb& c) {
    return static_cast<std::uint16_t>(((c.b >> 3) << 10) | ((c.g >> 3) << 5) | (c.r >> 3));
}

Words words_of(std::span<const std::uint8_t> palette) {
    Words w{};
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = read_be16(palette, static_cast<std::int64_t>(2 * i));
    return w;
}

// One picture of the file: what the file gives now and what the edited
// picture asks for (the file's own when the picture is missing).
struct Screen {
    std::string where;
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> original, expected;
    Words original_words{}, words{};  // words: the original's with the edited entries put in
    bool changed = false;
};

// Compares every picture a converter makes with its edited picture.
// Screens keep their pictures; archive frames are only compared, so a file
// of thousands of frames costs one frame's memory.
class Comparer : public PictureSink {
public:
    Comparer(const EditedPictures& edited, bool keep, const std::string& display)
        : edited_(edited), keep_(keep), display_(display) {}

    std::vector<Screen> screens;
    std::vector<std::string> changed;
    std::optional<Problem> problem;

    void picture(const Picture& p) override {
        if (problem) return;
        Screen s;
        s.where = picture_stem(p);
        s.width = p.width;
        s.height = p.height;
        s.original.assign(p.pixels.begin(), p.pixels.end());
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
        if (s.expected.empty()) s.expected = s.original;
        if (s.changed) changed.push_back(s.where);
        if (keep_) screens.push_back(std::move(s));
    }

private:
    bool compare(Screen& s, const PictureFile& f, bool frame) {
        if (f.width != s.width || f.height != s.height) {
            problem = Problem{Msg::WrongSize, {s.where, str(f.width), str(f.height), str(s.width), str(s.height)}};
            return false;
        }
        for (int i = 0; i < f.palette_entries && i < 256; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const std::uint16_t wanted = word_of(f.palette[k]);
            if (wanted == shown(s.original_words[k])) continue;
            if (frame) {  // GAL and TIBI frames take their colours from the palette files
                problem = Problem{Msg::PaletteNotStored, {s.where, str(i), display_}};
                return false;
            }
            s.words[k] = static_cast<std::uint16_t>((s.original_words[k] & 0x8000) | wanted);
            s.changed = true;
        }
        if (f.pixels != s.original) s.changed = true;
        s.expected = f.pixels;
        return true;
    }

    const EditedPictures& edited_;
    bool keep_;
    const std::string& display_;
};

// Converts `file` with fresh buffers and `bank`, handing the pictures to `sink`.
void convert(const ConverterKind& kind, const std::string& base_name, ConstByteSpan file, ConstByteSpan bank,
             PictureSink& sink) {
    WorkBuffers b = WorkBuffers::allocated();
    std::copy_n(bank.begin(), std::min(bank.size(), b.palette_bank.size()), b.palette_bank.begin());
    InputFile input;
    input.attach_memory(file);
    kind.convert(b, input, base_name, sink);
}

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
        if (p.width != s.width || p.height != s.height || p.pixels.size() != s.expected.size()) {
            problem = Problem{Msg::VerifyPixel, {display_, s.where, "0", "0"}};
            return;
        }
        for (std::size_t i = 0; i < s.expected.size(); ++i) {
            if (p.pixels[i] != s.expected[i]) {
                const auto w = static_cast<std::size_t>(s.width);
                problem = Problem{
                    Msg::VerifyPixel,
                    {display_, s.where, str(static_cast<std::int64_t>(i % w)), str(static_cast<std::int64_t>(i / w))}};
                return;
            }
        }
        const Words got = words_of(p.palette);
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

// Writes the palette words that changed at `base`; false (and the problem)
// when one lies beyond the end of `out` and `grow` is not set.
bool put_words(std::vector<std::uint8_t>& out, std::int64_t base, const Screen& s, bool grow,
               std::optional<Problem>& problem) {
    for (std::size_t i = 0; i < s.words.size(); ++i) {
        if (s.words[i] == s.original_words[i]) continue;
        const std::int64_t at = base + 2 * static_cast<std::int64_t>(i);
        if (!range_inside(at, 2, out.size())) {
            if (!grow) {
                problem = Problem{Msg::PaletteBeyondFile, {s.where, str(static_cast<std::int64_t>(i))}};
                return false;
            }
            out.resize(static_cast<std::size_t>(base) + 512, 0);
        }
        out[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(s.words[i] >> 8);
        out[static_cast<std::size_t>(at) + 1] = static_cast<std::uint8_t>(s.words[i] & 0xFF);
    }
    return true;
}

bool pixels_changed(const Screen& s) { return s.expected != s.original; }

// --- Raw screens -------------------------------------------------------------

std::optional<Problem> rebuild_raw(const PackInput& in, const Screen& s, std::vector<std::uint8_t>& out) {
    std::int64_t offset = 0;
    if (!raw_screen_offset(in.base_name, offset))
        return Problem{Msg::CannotReadInput, {in.display, "no screen offset"}};
    out.assign(in.original.begin(), in.original.end());
    std::optional<Problem> problem;
    if (!put_words(out, offset, s, false, problem)) return problem;
    for (const RawScreenBlock& k : raw_screen_blocks) {
        for (std::int64_t r = 0; r < k.h; ++r) {
            for (std::int64_t c = 0; c < k.w; ++c) {
                const auto p = static_cast<std::size_t>((k.y + r) * kScreenWidth + k.x + c);
                if (s.expected[p] == s.original[p]) continue;
                const std::int64_t work = k.src + 128 * r + c;
                const std::int64_t at =
                    work < 0x4000 ? offset + kRawBlock0 + work : offset + kRawBlocks1To5 + (work - 0x4000);
                if (!range_inside(at, 1, out.size())) {
                    return Problem{Msg::PixelBeyondFile, {s.where, str(k.x + c), str(k.y + r)}};
                }
                // A 0 is transparent, and the Canvas under a raw screen is 0.
                out[static_cast<std::size_t>(at)] = s.expected[p];
            }
        }
    }
    return std::nullopt;
}

// --- Tile-sheet screens ----------------------------------------------------

// How far the decoded bytes of a screen reach: one past the last pixel's.
std::int64_t mapped_end() {
    const auto& offsets = screen_tile_offsets();
    return *std::max_element(offsets.begin(), offsets.end()) + 1;
}

struct Decoded {
    std::int64_t start = 0;  // where the stream starts in the file
    std::int64_t result = -1;
    std::int64_t end = 0;             // the file position after it
    std::vector<std::uint8_t> bytes;  // the WorkBuffer up to max(result, mapped_end())
};

Decoded decode_at(WorkBuffers& b, InputFile& input, std::int64_t start) {
    Decoded d;
    d.start = start;
    input.seek(start);
    d.result = decode_packed_stream(b, input);
    d.end = input.tell();
    const std::int64_t length = std::max(d.result, mapped_end());
    d.bytes.assign(b.work.begin(), b.work.begin() + length);
    return d;
}

std::optional<Problem> encode(const PackInput& in, const std::vector<std::uint8_t>& bytes,
                              std::vector<std::uint8_t>& stream) {
    try {
        stream = encode_packed_stream(bytes);
    } catch (const std::invalid_argument& e) {
        return Problem{Msg::CannotEncode, {in.display, e.what()}};
    }
    return std::nullopt;
}

std::optional<Problem> rebuild_title(const PackInput& in, const Screen& s, std::vector<std::uint8_t>& out) {
    out.assign(in.original.begin(), in.original.end());
    if (pixels_changed(s)) {
        WorkBuffers b = WorkBuffers::allocated();
        InputFile input;
        input.attach_memory(in.original);
        Decoded d = decode_at(b, input, 0);
        const auto& offsets = screen_tile_offsets();
        for (std::size_t p = 0; p < offsets.size(); ++p) d.bytes[static_cast<std::size_t>(offsets[p])] = s.expected[p];
        std::vector<std::uint8_t> stream;
        if (auto problem = encode(in, d.bytes, stream)) return problem;
        if (stream.size() > static_cast<std::size_t>(kTitlePaletteOffset)) {
            return Problem{Msg::TitleTooLarge,
                           {in.display, str(static_cast<std::int64_t>(stream.size()) - kTitlePaletteOffset)}};
        }
        if (out.size() < stream.size()) out.resize(stream.size(), 0);
        std::copy(stream.begin(), stream.end(), out.begin());
    }
    std::optional<Problem> problem;
    put_words(out, kTitlePaletteOffset, s, true, problem);
    return problem;
}

std::optional<Problem> rebuild_opening(const PackInput& in, const std::vector<Screen>& screens,
                                       std::vector<std::uint8_t>& out) {
    if (screens.size() != kOpeningScreens) {
        return Problem{Msg::VerifyCount,
                       {in.display, str(static_cast<std::int64_t>(screens.size())), str(kOpeningScreens)}};
    }
    // The streams as the file has them, each with the WorkBuffer it leaves.
    std::vector<Decoded> decoded;
    {
        WorkBuffers b = WorkBuffers::allocated();
        InputFile input;
        input.attach_memory(in.original);
        std::int64_t a = kOpeningFirstStream;
        for (int i = 0; i < kOpeningScreens; ++i) {
            decoded.push_back(decode_at(b, input, a));
            a = (decoded.back().end + 3) & ~std::int64_t{3};
        }
    }

    out.assign(in.original.begin(),
               in.original.begin() + std::min<std::size_t>(in.original.size(), kOpeningFirstStream));
    out.resize(kOpeningFirstStream, 0);
    std::optional<Problem> problem;
    for (int i = 0; i < kOpeningScreens; ++i) {
        if (!put_words(out, 512 * i, screens[static_cast<std::size_t>(i)], false, problem)) return problem;
    }

    const auto& offsets = screen_tile_offsets();
    for (int i = 0; i < kOpeningScreens; ++i) {
        const Screen& s = screens[static_cast<std::size_t>(i)];
        const Decoded& d = decoded[static_cast<std::size_t>(i)];
        std::vector<std::uint8_t> bytes = d.bytes;
        // Each screen is drawn over the one before, and a 0 shows it.
        for (std::size_t p = 0; p < offsets.size(); ++p) {
            const std::uint8_t before = i == 0 ? 0 : screens[static_cast<std::size_t>(i) - 1].expected[p];
            const std::uint8_t want = s.expected[p];
            std::uint8_t& stored = bytes[static_cast<std::size_t>(offsets[p])];
            if (want != before) {
                if (want == 0) {
                    return Problem{Msg::ZeroOverNonZero,
                                   {s.where, str(static_cast<std::int64_t>(p % kScreenWidth)),
                                    str(static_cast<std::int64_t>(p / kScreenWidth))}};
                }
                stored = want;
            } else if (stored != 0 && stored != want) {
                stored = 0;
            }
        }
        const bool same = d.result > 0 && static_cast<std::int64_t>(bytes.size()) == d.result && bytes == d.bytes;
        const std::int64_t stream_end = (d.end + 3) & ~std::int64_t{3};
        if (same && range_inside(d.start, stream_end - d.start, in.original.size())) {
            // An unchanged screen keeps its stream as it was.
            out.insert(out.end(), in.original.begin() + d.start, in.original.begin() + stream_end);
            continue;
        }
        std::vector<std::uint8_t> stream;
        if (auto p = encode(in, bytes, stream)) return p;
        out.insert(out.end(), stream.begin(), stream.end());
    }
    if (out.size() > in.original.size()) {
        if (!in.allow_grow) {
            return Problem{Msg::OpeningGrows,
                           {in.display, str(static_cast<std::int64_t>(out.size() - in.original.size()))}};
        }
    } else {
        // A file that shrinks keeps its length and its trailing bytes.
        out.insert(out.end(), in.original.begin() + static_cast<std::ptrdiff_t>(out.size()), in.original.end());
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::int32_t>& screen_tile_offsets() {
    static const std::vector<std::int32_t> offsets = [] {
        std::vector<std::int32_t> o(static_cast<std::size_t>(kScreenWidth * kScreenHeight), 0);
        // As place_screen_tiles draws them: regions of 8 x 8 tiles, row by row.
        std::int32_t s = 64;
        auto region = [&](int x0, int x1, int y0, int y1, std::int32_t skip_per_row, std::int32_t skip_after) {
            for (int y = y0; y <= y1; y += 8) {
                for (int x = x0; x <= x1; x += 8) {
                    for (int r = 0; r < 8; ++r) {
                        for (int c = 0; c < 8; ++c)
                            o[static_cast<std::size_t>((y + r) * kScreenWidth + x + c)] = s + 8 * r + c;
                    }
                    s += 64;
                }
                s += skip_per_row;
            }
            s += skip_after;
        };
        region(0, 120, 0, 120, 0, 0);
        region(128, 248, 0, 120, 0, 0);
        region(256, 312, 0, 120, 512, 0);
        region(0, 120, 128, 232, 0, 0x800);
        region(128, 248, 128, 232, 0, 0x800);
        region(256, 312, 128, 232, 512, 0);
        return o;
    }();
    return offsets;
}

PackResult pack_file(const PackInput& in, const EditedPictures& edited) {
    PackResult result;
    const InputKind kind = in.kind->kind;
    const bool screens = kind == InputKind::RawScreen || kind == InputKind::Title || kind == InputKind::Opening;
    Comparer comparer(edited, screens, in.display);
    convert(*in.kind, in.base_name, in.original, in.bank, comparer);
    result.changed = comparer.changed;
    if (comparer.problem) {
        result.outcome = Outcome::Refused;
        result.problem = comparer.problem;
        return result;
    }
    if (comparer.changed.empty()) return result;
    if (!screens) {
        std::string names;
        for (const std::string& n : comparer.changed) names += (names.empty() ? "" : ", ") + n;
        result.outcome = Outcome::Refused;
        result.problem = Problem{Msg::CannotPackKind, {in.display, std::string(in.kind->sample_base), names}};
        return result;
    }

    std::vector<std::uint8_t> out;
    std::optional<Problem> problem;
    if (comparer.screens.empty()) {
        problem = Problem{Msg::VerifyCount, {in.display, "0", "1"}};
    } else if (kind == InputKind::RawScreen) {
        problem = rebuild_raw(in, comparer.screens.front(), out);
    } else if (kind == InputKind::Title) {
        problem = rebuild_title(in, comparer.screens.front(), out);
    } else {
        problem = rebuild_opening(in, comparer.screens, out);
    }
    if (!problem) {
        Verifier verifier(comparer.screens, in.display);
        convert(*in.kind, in.base_name, out, in.bank, verifier);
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
    result.bytes = std::move(out);
    return result;
}

}  // namespace vorkel::pack

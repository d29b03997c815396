// TITLE and OPENING: 320 x 240 screens stored as packed streams of six
// 128 x 128 tile sheets (8 x 8 tiles in row-major order), and the encoders
// that pack edited screens into new streams.
#include "converters/tile_screens.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "image/blit.h"
#include "packed/decoder.h"
#include "packed/encoder.h"

namespace vorkel {
namespace {

// Every tile lies inside the screen and every source inside the sheets.
constexpr bool tiles_fit() {
    bool fit = true;
    for_each_screen_tile([&](int x, int y, std::int64_t s) {
        fit = fit && x + 8 <= kScreenWidth && y + 8 <= kScreenHeight && s >= kScreenFirstTile &&
              s + 64 <= kScreenSheetsEnd;
    });
    return fit;
}
static_assert(tiles_fit());

}  // namespace

std::span<const std::int32_t> screen_tile_offsets() {
    static const std::vector<std::int32_t> offsets = [] {
        std::vector<std::int32_t> o(kScreenPixels, 0);
        for_each_screen_tile([&](int x, int y, std::int64_t s) {
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 8; ++c) {
                    o[static_cast<std::size_t>((y + r) * kScreenWidth + x + c)] =
                        static_cast<std::int32_t>(s + 8 * r + c);
                }
            }
        });
        return o;
    }();
    return offsets;
}

namespace {

// Two rows of a tile at once: the 16 decoded bytes of rows r and r + 1 over
// the 8 Canvas bytes of each, a zero byte keeping the pixel below it; with
// SSE2 (every x86-64 processor) in a few 16-byte operations, elsewhere
// through blend8 with nothing added, which does the same 8 bytes at a time.
inline void place_two_rows(std::uint8_t* to, const std::uint8_t* from) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i d = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(to)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to + kScreenWidth)));
    const __m128i out = _mm_or_si128(v, _mm_and_si128(d, _mm_cmpeq_epi8(v, _mm_setzero_si128())));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), out);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + kScreenWidth), _mm_unpackhi_epi64(out, out));
#else
    blend8(to, from, 0);
    blend8(to + kScreenWidth, from + 8, 0);
#endif
}

}  // namespace

void place_screen_tiles(WorkBuffers& b) {
    // On the 320 x 240 Canvas every tile lies inside it and every source
    // inside the sheets, so when the buffers hold that much the tiles are
    // drawn without any further checks, two rows at a time. Any other Canvas
    // size goes through the clipping blit, tile by tile.
    const bool inside = b.canvas.width == kScreenWidth && b.canvas.height == kScreenHeight &&
                        b.canvas.pixels.size() >= kScreenPixels &&
                        b.work.size() >= static_cast<std::size_t>(kScreenSheetsEnd);
    if (inside) {
        std::uint8_t* const canvas = b.canvas.pixels.data();
        const std::uint8_t* const work = b.work.data();
        for_each_screen_tile([&](int x, int y, std::int64_t s) {
            std::uint8_t* to = canvas + y * kScreenWidth + x;
            const std::uint8_t* from = work + s;
            for (int row = 0; row < 8; row += 2) place_two_rows(to + row * kScreenWidth, from + 8 * row);
        });
        return;
    }
    for_each_screen_tile(
        [&](int x, int y, std::int64_t s) { blit_tile(b.canvas, ConstByteSpan(b.work), s, 8, 8, x, y); });
}

void convert_title(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink) {
    set_canvas_size(b.canvas, kScreenWidth, kScreenHeight);
    decode_packed_stream(b, input);  // a rejected stream draws whatever the WorkBuffer holds
    input.seek(kTitlePaletteOffset);
    input.read(b.palette);
    place_screen_tiles(b);
    sink.picture(canvas_picture(b.canvas, b.palette, base_name, InputKind::Title));
}

void convert_opening(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink) {
    set_canvas_size(b.canvas, kScreenWidth, kScreenHeight);
    std::int64_t a = kOpeningFirstStream;
    // The Canvas is never cleared: a zero pixel shows the screen before.
    for (int i = 0; i < kOpeningScreens; ++i) {
        input.seek(kOpeningPaletteStride * i);
        input.read(b.palette);
        input.seek(a);
        decode_packed_stream(b, input);
        place_screen_tiles(b);
        Picture picture = canvas_picture(b.canvas, b.palette, base_name, InputKind::Opening);
        picture.numbering = Numbering::Screen;
        picture.number = i;
        sink.picture(picture);
        a = next_opening_stream(input.tell());
    }
}

// --- Putting edited screens back ---------------------------------------------

namespace {

// One stream of a file as the converter reads it.
struct DecodedScreen {
    std::int64_t start = 0;           // where the stream starts in the file
    std::int64_t result = -1;         // what decode_packed_stream returned
    std::int64_t end = 0;             // the file position after it
    std::vector<std::uint8_t> bytes;  // the WorkBuffer it leaves, up to max(result, screen_tiles_end())
    // Decoded, with its length word and every coded byte (filler included)
    // inside the file. A stream cut by the file's end is decoded with what
    // the PackedBuffer held past the cut (the stream before's bytes), which
    // the stream's own bytes alone do not give again.
    bool whole = false;
};

DecodedScreen decode_screen_at(WorkBuffers& b, InputFile& input, ConstByteSpan file, std::int64_t start) {
    DecodedScreen d;
    d.start = start;
    input.seek(start);
    d.result = decode_packed_stream(b, input);
    d.end = input.tell();
    const std::int64_t coded = (std::int64_t{read_le32_at(file, start)} + 3) & ~std::int64_t{3};
    d.whole = d.result > 0 && range_inside(start, 4 + coded, file.size());
    const std::int64_t length = std::max(d.result, screen_tiles_end());
    d.bytes.assign(b.work.begin(), b.work.begin() + length);
    return d;
}

std::optional<EncodeProblem> pack_stream(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& stream) {
    try {
        stream = encode_packed_stream(bytes);
    } catch (const std::invalid_argument& e) {
        return StreamNotPackable{e.what()};
    }
    return std::nullopt;
}

Encoded refused(EncodeProblem problem) { return {{}, std::move(problem)}; }

}  // namespace

Encoded encode_title(const EncodeRequest& in) {
    if (auto problem = check_screen_edits(in, 1)) return refused(*problem);
    const ScreenEdit& s = in.screens.front();
    Encoded e;
    e.bytes.assign(in.file.begin(), in.file.end());
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
    input.attach_memory(in.file);
    DecodedScreen d = decode_screen_at(b, input, in.file, 0);
    // The stream is kept while nothing the decoder reads of it changes. The
    // palette words go at 0xB000 and after, and a file grown to hold them
    // has zeros and words where a cut stream read what the PackedBuffer
    // held; so a stream that is cut or runs into the palette is stored anew
    // when a word changes. A rejected stream stays rejected while its
    // length word is whole.
    const bool words_edited = s.wanted_words != s.original_words;
    const bool reads_before_palette = d.result < 0 ? in.file.size() >= 4 : d.whole && d.end <= kTitlePaletteOffset;
    const bool pixels_edited = !std::equal(s.wanted.begin(), s.wanted.end(), s.original.begin(), s.original.end());
    if (pixels_edited || (words_edited && !reads_before_palette)) {
        const std::span<const std::int32_t> offsets = screen_tile_offsets();
        for (std::size_t p = 0; p < offsets.size(); ++p) d.bytes[static_cast<std::size_t>(offsets[p])] = s.wanted[p];
        std::vector<std::uint8_t> stream;
        if (auto problem = pack_stream(d.bytes, stream)) return refused(*problem);
        const auto length = static_cast<std::int64_t>(stream.size());
        if (length > kTitlePaletteOffset) {
            return refused(TitleTooLarge{length - kTitlePaletteOffset});
        }
        if (e.bytes.size() < stream.size()) e.bytes.resize(stream.size(), 0);
        std::copy(stream.begin(), stream.end(), e.bytes.begin());
    }
    // The palette lies past the stream, so the file may grow to hold it.
    put_palette_words(e.bytes, kTitlePaletteOffset, s, true);
    return e;
}

Encoded encode_opening(const EncodeRequest& in) {
    if (auto problem = check_screen_edits(in, kOpeningScreens)) return refused(*problem);
    // The streams as the file has them, each with the WorkBuffer it leaves.
    std::vector<DecodedScreen> decoded;
    {
        WorkBuffers b = WorkBuffers::allocated();
        InputFile input;
        input.attach_memory(in.file);
        std::int64_t a = kOpeningFirstStream;
        for (int i = 0; i < kOpeningScreens; ++i) {
            decoded.push_back(decode_screen_at(b, input, in.file, a));
            a = next_opening_stream(decoded.back().end);
        }
    }

    Encoded e;
    std::vector<std::uint8_t>& out = e.bytes;
    out.assign(in.file.begin(), in.file.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min<std::size_t>(in.file.size(), kOpeningFirstStream)));
    out.resize(kOpeningFirstStream, 0);
    for (std::size_t i = 0; i < in.screens.size(); ++i) {
        // The palettes all lie before the first stream, inside `out`.
        const std::int64_t base = kOpeningPaletteStride * static_cast<std::int64_t>(i);
        put_palette_words(out, base, in.screens[i], false);
        // A palette read short keeps the words it held (the screen
        // before's) past the file's end; the new file holds bytes there, so
        // those words are written as they are to be shown.
        for (std::size_t k = 0; k < in.screens[i].wanted_words.size(); ++k) {
            const std::int64_t at = base + 2 * static_cast<std::int64_t>(k);
            if (range_inside(at, 2, in.file.size())) continue;
            out[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(in.screens[i].wanted_words[k] >> 8);
            out[static_cast<std::size_t>(at) + 1] = static_cast<std::uint8_t>(in.screens[i].wanted_words[k] & 0xFF);
        }
    }

    const std::span<const std::int32_t> offsets = screen_tile_offsets();
    for (std::size_t i = 0; i < in.screens.size(); ++i) {
        const ScreenEdit& s = in.screens[i];
        const DecodedScreen& d = decoded[i];
        std::vector<std::uint8_t> bytes = d.bytes;
        // Each screen is drawn over the one before, and a 0 shows it.
        for (std::size_t p = 0; p < offsets.size(); ++p) {
            const std::uint8_t before = i == 0 ? 0 : in.screens[i - 1].wanted[p];
            const std::uint8_t want = s.wanted[p];
            std::uint8_t& stored = bytes[static_cast<std::size_t>(offsets[p])];
            if (want != before) {
                if (want == 0) {
                    return refused(ZeroOverNonZero{i, static_cast<std::int64_t>(p % kScreenWidth),
                                                   static_cast<std::int64_t>(p / kScreenWidth)});
                }
                stored = want;
            } else if (stored != 0 && stored != want) {
                stored = 0;
            }
        }
        const bool same = d.result > 0 && static_cast<std::int64_t>(bytes.size()) == d.result && bytes == d.bytes;
        if (same && d.whole) {
            // An unchanged screen keeps its stream as it was. One cut by the
            // file's end takes a new stream: past the cut the file put back
            // holds other bytes (the streams after it, or the new stream of
            // an edited screen before it in the PackedBuffer).
            out.insert(out.end(), in.file.begin() + d.start, in.file.begin() + d.end);
            continue;
        }
        std::vector<std::uint8_t> stream;
        if (auto problem = pack_stream(bytes, stream)) return refused(*problem);
        out.insert(out.end(), stream.begin(), stream.end());
    }
    if (out.size() > in.file.size()) {
        if (!in.allow_grow) {
            return refused(FileGrows{static_cast<std::int64_t>(out.size() - in.file.size())});
        }
    } else {
        // A file that shrinks keeps its length and its trailing bytes.
        out.insert(out.end(), in.file.begin() + static_cast<std::ptrdiff_t>(out.size()), in.file.end());
    }
    return e;
}

}  // namespace vorkel

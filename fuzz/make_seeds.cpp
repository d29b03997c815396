// Writes the fuzzers' seed corpora: the sample disc's graphics files sorted
// by kind, the sample archives' decoded GAL segments and TIBI chunks, and
// encoder-made streams for the decoder and round-trip targets.
//
//   make_fuzz_seeds OUTDIR   ->  OUTDIR/<target>/<seed files>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "converters/registry.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "fixtures/sample_tibi.h"
#include "fuzz/fuzz_entry.h"
#include "image/bmp.h"
#include "image/png.h"
#include "packed/encoder.h"

namespace {

using vorkel::sample::Bytes;
namespace fs = std::filesystem;

Bytes read_all(const fs::path& path) {
    Bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot read " + path.string());
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes length_word(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Data the encoder turns into every kind of token.
std::vector<Bytes> stream_payloads() {
    std::vector<Bytes> out;
    Bytes text;
    for (const char* s = "THE SAMPLE DISC HOLDS GRAPHICS; THE SAMPLE DISC HOLDS PALETTES. "; *s != 0; ++s) {
        text.push_back(static_cast<std::uint8_t>(*s));
    }
    out.push_back(text);
    out.push_back(Bytes(3000, 0));  // long ring copies of zeros
    Bytes sprite(64 * 48);
    for (std::size_t k = 0; k < sprite.size(); ++k) {
        const std::size_t x = k % 64, y = k / 64;
        sprite[k] = (x > 8 && x < 56 && y > 4 && y < 44) ? static_cast<std::uint8_t>(1 + (x / 8 + y / 8) % 15) : 0;
    }
    out.push_back(sprite);
    Bytes noise(700);
    std::uint32_t seed = 12345;
    for (auto& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);  // literal runs
    }
    out.push_back(noise);
    Bytes short_repeats;
    for (int k = 0; k < 200; ++k) short_repeats.push_back(static_cast<std::uint8_t>(k % 3 == 0 ? k : 7));
    out.push_back(short_repeats);  // near copies
    return out;
}

// One token of a packed stream: its bytes and whether its flag bit is set.
struct Token {
    bool coded;
    Bytes bytes;
};

// The stream holding `tokens`, a flag byte before every eight of them.
Bytes pack_tokens(const std::vector<Token>& tokens) {
    Bytes coded;
    for (std::size_t k = 0; k < tokens.size(); k += 8) {
        std::uint8_t flags = 0;
        for (std::size_t j = 0; j < 8 && k + j < tokens.size(); ++j) {
            if (tokens[k + j].coded) flags = static_cast<std::uint8_t>(flags | 1u << j);
        }
        coded.push_back(flags);
        for (std::size_t j = 0; j < 8 && k + j < tokens.size(); ++j) {
            coded.insert(coded.end(), tokens[k + j].bytes.begin(), tokens[k + j].bytes.end());
        }
    }
    Bytes stream = length_word(static_cast<std::uint32_t>(coded.size()));
    stream.insert(stream.end(), coded.begin(), coded.end());
    stream.resize((stream.size() + 3) & ~std::size_t{3}, 0);
    return stream;
}

// Ring copies of zeros (every ring position holds 0 until written, and
// these write only zeros) that output `count` bytes; count >= 3.
void add_zeros(std::vector<Token>& tokens, std::int64_t count) {
    while (count > 0) {
        std::int64_t n = std::min<std::int64_t>(count, 34);
        if (count - n > 0 && count - n < 3) n = count - 3;  // leave a copy of at least 3
        tokens.push_back({true, {static_cast<std::uint8_t>((n - 3) << 2), 0x00}});
        count -= n;
    }
}

// Streams whose output reaches the end of the WorkBuffer. The decoder works
// the last tokens before that end on a separate, careful path, which only
// streams this long (about 49 KB of coded bytes) reach: there, each kind of
// token once, then zeros up to `short_of_end` bytes before the end and
// `last`, a token longer than that, which the end cuts off. Without `last`
// the stream ends there and the WorkBuffer is not full. A near copy of
// distance 0 comes first, on the fast path.
Bytes work_buffer_filler(std::int64_t short_of_end, std::optional<Token> last) {
    const auto end = static_cast<std::int64_t>(vorkel::kWorkBytes);
    std::vector<Token> tokens = {{true, {0xB0}}};  // distance 0, length 5
    add_zeros(tokens, end - 90 - 5);
    tokens.push_back({false, {0x07}});                         // literal
    tokens.push_back({true, {0x91}});                          // near copy, length 3
    tokens.push_back({true, {0xC0, 1, 2, 3, 4, 5, 6, 7, 8}});  // literal run of 8
    tokens.push_back({true, {0x00, 0x00}});                    // ring copy, length 3
    add_zeros(tokens, 90 - 15 - short_of_end);
    if (last) tokens.push_back(*last);
    return pack_tokens(tokens);
}

std::vector<std::pair<std::string, Bytes>> work_buffer_fillers() {
    return {
        {"fills_work_buffer_ring_copy", work_buffer_filler(10, Token{true, {0x7C, 0x00}})},
        {"fills_work_buffer_near_copy", work_buffer_filler(2, Token{true, {0xB1}})},
        {"fills_work_buffer_run", work_buffer_filler(3, Token{true, {0xC0, 9, 9, 9, 9, 9, 9, 9, 9}})},
        {"ends_short_of_work_buffer", work_buffer_filler(20, std::nullopt)},
    };
}

// `bmp`, the BMP of `view`, with its rows run-length coded (BI_RLE8):
// runs of one index, each row ended, the picture ended.
Bytes run_length_bmp(const Bytes& bmp, const vorkel::Picture& view) {
    Bytes out(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(vorkel::kBmpPixelOffset));
    const auto w = static_cast<std::size_t>(view.width);
    for (std::size_t y = static_cast<std::size_t>(view.height); y-- > 0;) {
        for (std::size_t x = 0; x < w;) {
            const std::uint8_t v = view.pixels[y * w + x];
            std::size_t n = 1;
            while (x + n < w && n < 255 && view.pixels[y * w + x + n] == v) ++n;
            out.push_back(static_cast<std::uint8_t>(n));
            out.push_back(v);
            x += n;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    const auto put32 = [&out](std::size_t at, std::size_t v) {
        for (std::size_t k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    put32(2, out.size());
    put32(30, 1);
    put32(34, out.size() - vorkel::kBmpPixelOffset);
    return out;
}

void write_seed(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    vorkel::sample::write_file((dir / name).string(), bytes);
}

// One edit as the edit targets read it (see fuzz_entry.cpp): picture, x, y,
// value, mode.
Bytes edit(int picture, int x, int y, int value, int mode) {
    return {static_cast<std::uint8_t>(picture), static_cast<std::uint8_t>(x),      static_cast<std::uint8_t>(x >> 8),
            static_cast<std::uint8_t>(y),       static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(mode)};
}

// The edit targets' seeds for a sample file of a kind with an encoder: no
// edit, pixels changed each way an edit can choose a value, and (screens)
// a palette word changed; byte 1 names a raw screen as the file does.
void write_edit_seeds(const fs::path& out, const vorkel::ConverterKind& kind, const std::string& file,
                      const std::string& base, const Bytes& bytes) {
    if (kind.encode == nullptr && kind.encode_frames == nullptr) return;
    const auto target = vorkel::fuzz::target_from_name(std::string(kind.name) + "_edit");
    if (!target) return;
    const fs::path dir = out / std::string(vorkel::fuzz::target_name(*target));
    const char fifth = base.size() > 4 ? base[4] : '0';
    const auto name = static_cast<std::uint8_t>(fifth <= '9' ? fifth - '0' : fifth - 'A' + 10);
    const bool frames = kind.encode_frames != nullptr;
    const int x = frames ? 40 : 100, y = frames ? 60 : 100;
    const std::vector<std::pair<std::string, std::vector<Bytes>>> sets = {
        {"unedited", {}},
        {"pixels",
         {edit(0, x, y, 0x23, 0), edit(1, x + 8, y + 8, 3, 1 | 4 | 8), edit(2, x, y + 20, 0, 2),
          edit(0, x + 4, y + 4, 0x88, 3 | 4)}},
        {"palette", {edit(frames ? 0 : 0x80, 5, 0, 0x7C, frames ? 1 : 0x1F), edit(0, x, y, 9, 1)}},
    };
    for (const auto& [label, edits] : sets) {
        for (const std::uint8_t flags : {0x00, 0x30}) {
            Bytes seed = {static_cast<std::uint8_t>(edits.size() | flags), name};
            for (const Bytes& e : edits) seed.insert(seed.end(), e.begin(), e.end());
            seed.insert(seed.end(), bytes.begin(), bytes.end());
            write_seed(dir, file + "-" + label + (flags != 0 ? "-grow-loaded" : ""), seed);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
        return 2;
    }
    try {
        const fs::path out = argv[1];
        const fs::path disc = out / "disc";
        fs::create_directories(disc);
        using vorkel::fuzz::Target;
        using vorkel::fuzz::target_name;
        auto dir_of = [&](Target t) { return out / std::string(target_name(t)); };
        // Every target gets its directory, even a kind the disc lacks.
        for (Target t : vorkel::fuzz::all_targets()) fs::create_directories(dir_of(t));

        for (const std::string& file : vorkel::sample::write_sample_disc(disc.string())) {
            // The seed's target is named after the file's kind.
            const std::string base = vorkel::base_name_of(file);
            const vorkel::ConverterKind* kind = vorkel::converter_for(base);
            if (kind == nullptr) continue;
            const auto target = vorkel::fuzz::target_from_name(kind->name);
            if (!target) continue;
            Bytes bytes = read_all(disc / file);
            if (kind->kind == vorkel::InputKind::RawScreen && !bytes.empty()) {
                // The raw-screen target takes the name's fifth character
                // from byte 0, which no screen reaches.
                const char fifth = base[4];
                bytes[0] = static_cast<std::uint8_t>(fifth <= '9' ? fifth - '0' : fifth - 'A' + 10);
            }
            write_seed(dir_of(*target), fs::path(file).filename().string(), bytes);
            write_edit_seeds(out, *kind, fs::path(file).filename().string(), base, read_all(disc / file));
        }

        // Below the file level: each sample segment and chunk after the
        // byte that selects it.
        const auto segments = vorkel::sample::sample_gal_segments();
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].raw_stream) continue;  // its bytes are not a layout
            const int index = static_cast<int>(i);
            write_seed(
                dir_of(Target::GalSegment), "segment" + std::to_string(i),
                concat({Bytes{static_cast<std::uint8_t>(i)}, vorkel::sample::lay_out_gal_segment(index, segments[i])}));
        }
        const auto chunks = vorkel::sample::sample_tibi_chunks();
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const int index = static_cast<int>(i);
            write_seed(
                dir_of(Target::TibiChunk), "chunk" + std::to_string(i),
                concat({Bytes{static_cast<std::uint8_t>(i)}, vorkel::sample::make_tibi_chunk(index, chunks[i])}));
        }

        // CUE sheets of every track kind; disc images come from the kept
        // corpus (images made with xorriso, see fuzz/corpus/README.md).
        const char* const sheets[] = {
            "FILE \"DISC.BIN\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
            ("REM a comment\r\nFILE disc.bin BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 00 00:00:00\r\n"
             "    INDEX 01 00:02:00\r\n  TRACK 02 MODE2/2352\r\n    PREGAP 00:02:00\r\n    INDEX 01 04:10:74\r\n"),
            "FILE \"a.iso\" BINARY\n TRACK 1 MODE1/2048\n INDEX 1 00:00:00\n",
            "FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n",
        };
        int sheet_number = 0;
        for (const char* sheet : sheets) {
            const std::string text(sheet);
            write_seed(dir_of(Target::CueSheet), "sheet" + std::to_string(sheet_number++),
                       Bytes(text.begin(), text.end()));
        }

        // Decoder: pairs of streams, so the second decodes over the first.
        const std::vector<Bytes> payloads = stream_payloads();
        std::vector<Bytes> streams;
        for (const Bytes& p : payloads) streams.push_back(vorkel::encode_packed_stream(p));
        int n = 0;
        for (std::size_t a = 0; a < streams.size(); ++a) {
            const Bytes& next = streams[(a + 1) % streams.size()];
            write_seed(dir_of(Target::Decoder), "pair" + std::to_string(n++), concat({streams[a], next}));
        }
        // A first stream that reaches the end of the WorkBuffer, for every
        // kind that decodes streams: the OPENING one after its palettes.
        for (const auto& [name, filler] : work_buffer_fillers()) {
            write_seed(dir_of(Target::Decoder), name, concat({filler, streams[0]}));
            write_seed(dir_of(Target::Title), name, filler);
            write_seed(dir_of(Target::Opening), name, concat({Bytes(0x2000, 0), filler}));
            write_seed(dir_of(Target::Gal), name, filler);
        }

        // A rejected length word, then a stream; a stream cut short; the
        // largest accepted length word with a few coded bytes after it.
        write_seed(dir_of(Target::Decoder), "rejected_then_stream", concat({length_word(0), streams[0]}));
        Bytes cut = streams[2];
        cut.resize(cut.size() / 2);
        write_seed(dir_of(Target::Decoder), "cut_short", concat({streams[1], cut}));
        write_seed(dir_of(Target::Decoder), "largest_length",
                   concat({length_word(0x7FFFF), Bytes{0xFF, 0x7F, 0xDE, 0xBF, 0xC0, 1, 2, 3}}));

        for (std::size_t k = 0; k < payloads.size(); ++k) {
            write_seed(dir_of(Target::RoundTrip), "payload" + std::to_string(k), payloads[k]);
        }
        // Picture files: small PNG and BMP files of the project's own
        // writers, byte 0 picking the reader (even PNG, odd BMP).
        {
            const vorkel::sample::Palette palette = vorkel::sample::screen_palette();
            int k = 0;
            for (const auto& [w, h] : {std::pair{4, 4}, std::pair{5, 3}, std::pair{16, 2}}) {
                std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h));
                for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 29);
                vorkel::Picture view;
                view.width = w;
                view.height = h;
                view.pixels = pixels;
                view.palette = palette;
                write_seed(dir_of(Target::PictureFile), "png" + std::to_string(k),
                           concat({Bytes{0}, vorkel::encode_png(view, k == 1)}));
                const Bytes bmp = vorkel::encode_bmp(view);
                write_seed(dir_of(Target::PictureFile), "bmp" + std::to_string(k), concat({Bytes{1}, bmp}));
                write_seed(dir_of(Target::PictureFile), "rle8-" + std::to_string(k),
                           concat({Bytes{1}, run_length_bmp(bmp, view)}));
                ++k;
            }
        }

        // The writers: a screen-sized palette of colours and pictures of
        // a few sizes (see writer_targets.cpp for the bytes' meaning).
        {
            Bytes pixels(48 * 48);
            for (std::size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = static_cast<std::uint8_t>((i % 48 > 10 && i / 48 > 6) ? (i * 7) % 64 : 0);
            Bytes palette;
            for (int i = 0; i < 256; ++i) {
                const auto w = static_cast<std::uint16_t>(i * 0x0C63 + 0x0421);
                palette.push_back(static_cast<std::uint8_t>(w >> 8));
                palette.push_back(static_cast<std::uint8_t>(w & 0xFF));
            }
            const auto sized = [&](int w, int h) {
                return Bytes(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(w * h));
            };
            int k = 0;
            for (const auto& [w, h, flags, copied] :
                 {std::tuple{4, 4, 0x00, 0}, std::tuple{17, 9, 0x07, 0}, std::tuple{32, 32, 0x21, 40}}) {
                write_seed(dir_of(Target::PngWriter), "png" + std::to_string(k++),
                           concat({Bytes{static_cast<std::uint8_t>(w - 1), static_cast<std::uint8_t>(h - 1),
                                         static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(copied)},
                                   sized(w, h), palette}));
            }
            for (const auto& [format, duration] : {std::pair{0x00, 120}, std::pair{0x80, 120}, std::pair{0x80, 0}}) {
                // Three frames of 24 x 20: the second as the first, the
                // third with a palette of its own.
                Bytes seed = {23, 19, static_cast<std::uint8_t>(format | 2), static_cast<std::uint8_t>(duration), 0};
                for (int f = 0; f < 3; ++f) {
                    seed.push_back(f == 2 ? 1 : 0);
                    const Bytes frame = sized(24, 20);
                    seed.insert(seed.end(), frame.begin(), frame.end());
                    if (f == 0) seed.insert(seed.end(), palette.begin(), palette.end());
                    if (f == 2) seed.insert(seed.end(), palette.rbegin(), palette.rend());
                }
                write_seed(dir_of(Target::AnimationWriter),
                           std::string(format != 0 ? "webp" : "gif") + (duration == 0 ? "-no-time" : ""), seed);
            }
        }

        Bytes repeated = {0xA5, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        write_seed(dir_of(Target::RoundTrip), "repeated", repeated);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}

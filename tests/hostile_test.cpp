// Hostile inputs end to end through the real executable. Every case states
// the exact console bytes, the exit code and the BMP files that must exist
// afterwards beside the executable, and checks that nothing else changed:
// the program directory holds only the executable and those files, and the
// input, drive and home directories are byte for byte as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "fixtures/sample_tibi.h"
#include "fixtures/sample_tiles.h"
#include "packed/encoder.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace t = vorkel::testing;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWork = 0xC0000;
constexpr int kGalSegmentCount = 39;
constexpr int kSegmentAlign = 2048;
// The last three GAL segments: where each decoded segment's directory and
// pixel area start.
constexpr int kDir36 = 812, kPix36 = 39636;
constexpr int kDir37 = 800, kPix37 = 43904;
constexpr int kDir38 = 800, kPix38 = 42224;

Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Stream bytes coded as plain literals only: a zero flag byte before every
// eight bytes. Decodes to `data` followed by whatever later tokens give.
Bytes literal_groups(const Bytes& data) {
    Bytes out;
    for (std::size_t k = 0; k < data.size(); ++k) {
        if (k % 8 == 0) out.push_back(0x00);
        out.push_back(data[k]);
    }
    return out;
}

// The console line a frame archive prints: a count-down from `from` to 0
// on one line, then a line feed as CR LF.
std::string count_down(int from) {
    std::string s;
    char buf[16];
    for (int k = from; k >= 0; --k) {
        std::snprintf(buf, sizeof buf, "%2d\r", k);
        s += buf;
    }
    return s + "\r\n";
}

std::vector<std::string> numbered(const std::string& base, int count, int digits) {
    std::vector<std::string> names;
    char buf[16];
    for (int k = 0; k < count; ++k) {
        std::snprintf(buf, sizeof buf, "%0*X", digits, k);
        names.push_back(base + buf + ".BMP");
    }
    return names;
}

// --- GAL building blocks -------------------------------------------------

struct Piece {
    int a = 0, p = 0, w = 0, h = 0, x = 0, y = 0;
};

void put16(Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// Decoded bytes of one GAL segment: one group at `dir` with the frames
// given, zero up to `pix`, then `pixel_bytes` packed pixel bytes of value
// `pixel_fill` (two 4-bit pixels each), then zero up to `length`.
Bytes gal_segment(int dir, int pix, const std::vector<std::vector<Piece>>& frames, std::size_t pixel_bytes,
                  std::uint8_t pixel_fill, std::size_t length) {
    Bytes b(std::max<std::size_t>(length, static_cast<std::size_t>(pix) + pixel_bytes), 0);
    std::size_t c = static_cast<std::size_t>(dir);
    b[c + 1] = static_cast<std::uint8_t>(frames.size());
    std::size_t r = c + 2 + 2 * frames.size();
    for (std::size_t k = 0; k < frames.size(); ++k) {
        b[c + 3 + 2 * k] = static_cast<std::uint8_t>(frames[k].size());
        for (const Piece& p : frames[k]) {
            if (r + 16 > b.size()) break;  // records past the decoded bytes stay zero
            put16(b, r, p.a);
            b[r + 3] = static_cast<std::uint8_t>(p.p);
            put16(b, r + 4, p.w);
            put16(b, r + 6, p.h);
            put16(b, r + 12, p.x);
            put16(b, r + 14, p.y);
            r += 16;
        }
    }
    std::fill_n(b.begin() + pix, pixel_bytes, pixel_fill);
    return b;
}

// A GAL file: every segment not given is a rejected length word (which, in
// a fresh run, leaves the WorkBuffer zero: no frames).
Bytes gal_file(const std::map<int, Bytes>& decoded) {
    Bytes file;
    for (int i = 0; i < kGalSegmentCount; ++i) {
        auto it = decoded.find(i);
        append(file, it == decoded.end() ? le32(0) : vorkel::encode_packed_stream(it->second));
        file.resize((file.size() + kSegmentAlign - 1) / kSegmentAlign * kSegmentAlign, 0);
    }
    return file;
}

// --- the world a run sees ------------------------------------------------

// Every file under `root` except inside `skip`, with its bytes.
std::map<std::string, Bytes> snapshot(const std::string& root, const std::string& skip) {
    std::map<std::string, Bytes> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string p = it->path().string();
        if (p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        files[p] = it->is_regular_file() ? t::read_file(p) : Bytes{};
    }
    return files;
}

struct Expect {
    std::string out;
    int exit_code = 0;
    std::vector<std::string> bmps;  // exact set in the program directory
    // Optional checks of the BMP files' contents (path of the program dir).
    std::function<void(const std::string&)> check;
    // When set, `bmps` is not known in advance: `check` judges the names.
    bool names_checked_by_check = false;
};

class World {
public:
    explicit World(const std::string& prog_name = "prog", const std::string& disc_name = "disc",
                   const std::string& in_name = "in")
        : prog_(root_ / prog_name), disc_(root_ / disc_name), in_(root_ / in_name), home_(root_ / "home") {
        for (const auto& d : {prog_, disc_, in_, home_}) fs::create_directories(d);
        exe_ = t::install_executable(prog_);
        namespace s = vorkel::sample;
        t::write_bytes(disc_ + "/PAL.BIN", s::make_pal_bin(s::sample_sub_palettes()));
        t::write_bytes(disc_ + "/0", s::make_zero_file(s::sample_full_palette()));
    }

    const std::string& in() const { return in_; }
    const std::string& prog() const { return prog_; }
    const std::string& root() const { return root_.path(); }

    // Runs the program in the input directory and checks `e`; the BMP files
    // it made are removed afterwards so the next run starts clean.
    void run(const std::vector<std::string>& args, const Expect& e, const std::string& label) {
        SCOPED_TRACE(label);
        const auto before = snapshot(root_.path(), prog_);
        const t::RunResult r = t::run_program(exe_, args, {"VORKEL_DRIVE_Q=" + disc_, "HOME=" + home_}, in_);
        EXPECT_EQ(r.exit_code, e.exit_code);
        EXPECT_EQ(r.out, e.out);
        std::vector<std::string> want = e.bmps;
        want.push_back("vorkel");
        std::sort(want.begin(), want.end());
        const std::vector<std::string> seen = t::list_dir(prog_);
        if (!e.names_checked_by_check) {
            EXPECT_EQ(seen, want);
        }
        EXPECT_TRUE(snapshot(root_.path(), prog_) == before) << "files outside the program directory changed";
        if (e.check && (e.names_checked_by_check || seen == want)) e.check(prog_);
        for (const std::string& name : seen) {
            if (name != "vorkel") fs::remove(prog_ + "/" + name);
        }
    }

private:
    t::TempDir root_;
    std::string prog_, disc_, in_, home_;
    std::string exe_;
};

t::Bmp bmp_of(const std::string& path) { return t::parse_bmp(t::read_file(path)); }

// The canvas a BMP file holds, row-major and top row first.
std::vector<std::uint8_t> pixels_of(const std::string& path) { return bmp_of(path).pixels; }

std::vector<std::uint8_t> canvas(int w, int h, std::uint8_t fill = 0) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill);
}

void set(std::vector<std::uint8_t>& c, int w, int x, int y, std::uint8_t v) {
    c[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = v;
}

// A BMP palette entry (B, G, R, 0) for a big-endian colour word at `at`.
std::array<std::uint8_t, 4> entry_of(const Bytes& words, std::size_t at) {
    const unsigned v = static_cast<unsigned>(words[at] << 8 | words[at + 1]);
    return {static_cast<std::uint8_t>(((v >> 10) & 31) * 8), static_cast<std::uint8_t>(((v >> 5) & 31) * 8),
            static_cast<std::uint8_t>((v & 31) * 8), 0};
}

// The PaletteBank the program builds from the test disc.
Bytes palette_bank() {
    namespace s = vorkel::sample;
    Bytes bank = s::make_pal_bin(s::sample_sub_palettes());
    bank.resize(25184);
    const Bytes zero = s::make_zero_file(s::sample_full_palette());
    bank.insert(bank.end(), zero.begin() + 230422, zero.begin() + 230422 + 512);
    return bank;
}

// --- frame archives: pieces and directories that leave their buffers -----

TEST(Hostile, GalPiecesAndDirectoriesBeyondTheirBuffers) {
    World w;
    constexpr int cw = 160, ch = 304;
    // Segment 38 decoded to the whole WorkBuffer: pixel bytes 0x11 from its
    // pixel start on, so after expansion every byte up to the end is 1.
    const std::size_t fill_to_end = static_cast<std::size_t>(kWork - kPix38);
    const int a_last16 = (kWork - 16 - kPix38) / 16;  // 16 x A lands 16 bytes before the end
    ASSERT_EQ((kWork - 16 - kPix38) % 16, 0);

    struct Case {
        const char* name;
        Bytes file;
        Expect expect;
    };
    std::vector<Case> cases;

    {  // Piece pixels past the end of the WorkBuffer read as transparent.
        const Bytes seg = gal_segment(kDir38, kPix38,
                                      {{{a_last16, 0, 32, 1, 0, 0},  // half inside, half beyond
                                        {0xFFFF, 0, 8, 8, 0, 8}}},   // entirely beyond
                                      fill_to_end, 0x11, 0);
        auto want = canvas(cw, ch);
        for (int x = 32; x < 48; ++x) set(want, cw, x, 240, 1);
        cases.push_back({"piece pixels past the WorkBuffer",
                         gal_file({{38, seg}}),
                         {count_down(38), 0, {"GAL000.BMP"}, [want](const std::string& dir) {
                              EXPECT_EQ(pixels_of(dir + "/GAL000.BMP"), want);
                          }}});
    }
    {  // One group of 255 frames x 255 pieces: its records run about 1 MB,
       // far past the end of the WorkBuffer, where they read as zero.
        std::vector<std::vector<Piece>> frames(255, std::vector<Piece>(255));
        frames[0][0] = {0, 0, 4, 4, 0, 0};  // the one piece with a size: no pixels to draw
        const Bytes seg = gal_segment(kDir38, kPix38, frames, 0, 0, 0);
        cases.push_back({"directory walk past the WorkBuffer",
                         gal_file({{38, seg}}),
                         {count_down(38), 0, numbered("GAL", 255, 3), [](const std::string& dir) {
                              for (const char* name : {"/GAL000.BMP", "/GAL0FE.BMP"}) {
                                  EXPECT_EQ(pixels_of(dir + name), canvas(cw, ch)) << name;
                              }
                          }}});
    }
    {  // X and Y near 65535, pieces far beyond the Canvas, and one piece of
       // 65535 x 65535 pixels that covers all of it.
        const Bytes seg = gal_segment(kDir38, kPix38,
                                      {{{0, 0, 2, 2, 0xFFFF, 0xFFFF},  // lands at (31, 239)
                                        {0, 0, 4, 4, 0xFFDF, 0xFF10},  // x = 65535, y = 0: past the last index
                                        {0, 0, 0xFFFF, 0xFFFF, 0x7FFF, 0x7FFF}},   // far below and right
                                       {{0, 0, 0xFFFF, 0xFFFF, 0xFFE0, 0xFF10}}},  // at (0, 0), larger than everything
                                      fill_to_end, 0x11, 0);
        auto frame0 = canvas(cw, ch);
        for (int y : {239, 240}) {
            for (int x : {31, 32}) set(frame0, cw, x, y, 1);
        }
        cases.push_back({"X and Y near 65535, pieces beyond the Canvas",
                         gal_file({{38, seg}}),
                         {count_down(38), 0, {"GAL000.BMP", "GAL001.BMP"}, [frame0](const std::string& dir) {
                              EXPECT_EQ(pixels_of(dir + "/GAL000.BMP"), frame0);
                              EXPECT_EQ(pixels_of(dir + "/GAL001.BMP"), canvas(cw, ch, 1));
                          }}});
    }
    {                                   // Sub-palette 255 in segment 36: its copy is cut to the 512-byte
                                        // Palette, and the running offset moves 8192 bytes on, past the
                                        // PaletteBank, so segment 37 copies nothing and keeps those colours.
        const std::size_t len = 60000;  // each segment overwrites the one before
        const Bytes s36 = gal_segment(kDir36, kPix36, {{{0, 255, 1, 1, 0, 0}}}, 8, 0x11, len);
        const Bytes s37 = gal_segment(kDir37, kPix37, {{{0, 1, 1, 1, 0, 0}}}, 8, 0x11, len);
        const Bytes s38 = Bytes(len, 0);
        const Bytes bank = palette_bank();
        cases.push_back({"sub-palette 255, running offset past the PaletteBank",
                         gal_file({{36, s36}, {37, s37}, {38, s38}}),
                         {count_down(38), 0, {"GAL000.BMP", "GAL001.BMP"}, [bank](const std::string& dir) {
                              const t::Bmp f0 = bmp_of(dir + "/GAL000.BMP");
                              const t::Bmp f1 = bmp_of(dir + "/GAL001.BMP");
                              EXPECT_EQ(f0.at(32, 240), 0xF1);  // 1 + 16 x 255, mod 256
                              EXPECT_EQ(f1.at(32, 240), 0x11);
                              for (std::size_t i = 0; i < 256; ++i) {
                                  EXPECT_EQ(f0.palette[i], entry_of(bank, 24576 + 2 * i)) << i;
                                  EXPECT_EQ(f1.palette[i], f0.palette[i]) << i;
                              }
                          }}});
    }
    for (const Case& c : cases) {
        t::write_bytes(w.in() + "/GAL.BIN", c.file);
        w.run({"gal", "q"}, c.expect, c.name);
    }
}

TEST(Hostile, TibiPiecesBeyondTheChunkAndSubPalette255) {
    World w;
    namespace s = vorkel::sample;
    std::array<s::TibiChunk, vorkel::kTibiChunks> chunks;
    chunks[0].pixels = Bytes(16, 1);
    chunks[0].frames = {{{0, 255, 4, 1, 0, 0, 8},                 // P = 255 counts as 15
                         {0xFFFF, 0, 8, 8, 0, 0, 0},              // pixels far past the WorkBuffer
                         {0, 0, 4, 4, 0x10, 0xFFDF, 0xFFDF},      // x = y = 65535, mirrored
                         {0, 0, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0}}};  // starts at (31, 32), 65535 wide
    t::write_bytes(w.in() + "/TIBI.BIN", s::make_tibi_file(chunks));
    auto want = canvas(64, 64);
    for (int x = 32; x < 36; ++x) set(want, 64, x, 40, 0xF1);
    // The wide piece's first row: 16 ones from (31, 32) on, then the rest of
    // the expanded area, which is zero (transparent).
    for (int x = 31; x < 47; ++x) set(want, 64, x, 32, 1);
    w.run({"tibi", "q"},
          {count_down(12),
           0,
           {"TIBI000.BMP"},
           [want](const std::string& dir) { EXPECT_EQ(pixels_of(dir + "/TIBI000.BMP"), want); }},
          "TIBI hostile pieces");
}

// --- streams: huge lengths, overflowing output, copies before the start --

TEST(Hostile, StreamsAtAndBeyondTheirLimits) {
    World w;
    namespace s = vorkel::sample;
    const int sw = 320, sh = 240;
    // Decoded screens: 64 bytes that never show, then six sheets.
    auto screen_bytes = [](std::uint8_t sheet_value) {
        Bytes b(64, 0xEE);
        b.resize(64 + 6 * 16384, sheet_value);
        return b;
    };

    {  // L = 0x7FFFF with every coded byte present: literal groups of a
       // screen of 5s, then zeros up to the length. The TITLE palette at
       // 0xB000 then lies inside the coded bytes.
        Bytes coded = literal_groups(screen_bytes(5));
        coded.resize(0x7FFFF, 0);
        Bytes file = le32(0x7FFFF);
        append(file, coded);
        file.push_back(0);  // filler
        const Bytes words(file.begin() + 0xB000, file.begin() + 0xB000 + 512);
        t::write_bytes(w.in() + "/TITLE.BIN", file);
        w.run({"title", "q"},
              {"",
               0,
               {"TITLE.BMP"},
               [&](const std::string& dir) {
                   const t::Bmp b = bmp_of(dir + "/TITLE.BMP");
                   EXPECT_EQ(b.pixels, canvas(sw, sh, 5));
                   for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(b.palette[i], entry_of(words, 2 * i)) << i;
               }},
              "L = 0x7FFFF, complete");
    }
    {  // L = 0x7FFFF in a file of 104 bytes: the rest of the PackedBuffer is
       // zero, which decodes as zero literals; the palette read finds nothing.
        Bytes file = le32(0x7FFFF);
        append(file, literal_groups(Bytes(88, 7)));
        file.resize(104, 0);
        t::write_bytes(w.in() + "/TITLE.BIN", file);
        auto want = canvas(sw, sh);
        for (int k = 64; k < 88; ++k) set(want, sw, (k - 64) % 8, (k - 64) / 8, 7);  // tile 0, rows 0 to 2
        w.run({"title", "q"},
              {"",
               0,
               {"TITLE.BMP"},
               [want](const std::string& dir) {
                   const t::Bmp b = bmp_of(dir + "/TITLE.BMP");
                   EXPECT_EQ(b.pixels, want);
                   for (const auto& e : b.palette) EXPECT_EQ(e, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
               }},
              "L = 0x7FFFF, file cut short");
    }
    {  // Screen 0 decodes to more than the WorkBuffer holds (ring copies of
       // eight 9s, 272 bytes per 17 coded bytes); screen 1 must still be
       // found after its coded bytes; screens 2 to 12 are rejected length
       // words that repeat screen 1.
        Bytes coded = literal_groups(Bytes(8, 9));
        for (int g = 0; g < 3000; ++g) {
            coded.push_back(0xFF);
            for (int k = 0; k < 8; ++k) {
                coded.push_back(0x7F);  // length 34 from ring position 0x3DE
                coded.push_back(0xDE);
            }
        }
        Bytes stream0 = le32(static_cast<std::uint32_t>(coded.size()));
        append(stream0, coded);
        stream0.resize((stream0.size() + 3) & ~std::size_t{3}, 0);
        std::vector<Bytes> streams = {stream0, vorkel::encode_packed_stream(screen_bytes(3))};
        for (int i = 2; i < 13; ++i) streams.push_back(le32(0));
        t::write_bytes(w.in() + "/OPENING.BIN",
                       s::make_opening_file(streams, std::vector<s::Palette>(13, s::Palette{})));
        std::vector<std::string> names = numbered("OPENING", 13, 2);
        w.run({"opening", "q"},
              {"", 0, names,
               [&](const std::string& dir) {
                   EXPECT_EQ(pixels_of(dir + "/OPENING00.BMP"), canvas(sw, sh, 9));
                   for (std::size_t i = 1; i < names.size(); ++i) {
                       EXPECT_EQ(pixels_of(dir + "/" + names[i]), canvas(sw, sh, 3)) << names[i];
                   }
               }},
              "stream larger than the WorkBuffer");
    }
    {  // A first token that is a near copy from 15 bytes back: five zeros
       // from before the start, then literals; the screen must line up.
        Bytes coded = {0x01, 0xBF};
        Bytes rest(59, 0xEE);
        rest.resize(59 + 6 * 16384, 6);
        for (std::size_t k = 0; k < 7; ++k) coded.push_back(rest[k]);
        append(coded, literal_groups(Bytes(rest.begin() + 7, rest.end())));
        Bytes file = le32(static_cast<std::uint32_t>(coded.size()));
        append(file, coded);
        file.resize(std::max<std::size_t>((file.size() + 3) & ~std::size_t{3}, 0xB000 + 512), 0);
        t::write_bytes(w.in() + "/TITLE.BIN", file);
        w.run({"title", "q"},
              {"",
               0,
               {"TITLE.BMP"},
               [&](const std::string& dir) { EXPECT_EQ(pixels_of(dir + "/TITLE.BMP"), canvas(sw, sh, 6)); }},
              "near copy before the start");
    }
}

// --- every kind: empty, one byte, cut at every 4 KiB boundary ------------

struct Kind {
    const char* arg;   // as typed
    std::string file;  // on disk
    Bytes valid;       // a complete file from the sample builders
    // Console text and BMP names for a run whose file is `cut` long.
    std::function<Expect(std::size_t cut)> expect;
};

// Names base000.BMP ... that a run made: it must be such a contiguous run
// from 000, and every file a well-formed BMP of the kind's size.
void check_numbered_frames(const std::string& dir, const std::string& base, int w, int h) {
    std::vector<std::string> names;
    for (const std::string& n : t::list_dir(dir)) {
        if (n != "vorkel") names.push_back(n);
    }
    EXPECT_EQ(names, numbered(base, static_cast<int>(names.size()), 3));
    for (const std::string& n : names) {
        const t::Bmp b = bmp_of(dir + "/" + n);
        EXPECT_EQ(b.width, w) << n;
        EXPECT_EQ(b.height, h) << n;
    }
}

// One kind per test, so that the kinds run in parallel under CTest.
void run_cuts(const std::string& only) {
    namespace s = vorkel::sample;
    World w;
    const s::Palette pal = s::screen_palette();

    // A small valid GAL: the sample's segment 0, every other segment empty,
    // so a cut file repeats only a few frames per missing segment.
    std::vector<s::GalSegment> gal_segments(kGalSegmentCount);
    gal_segments[0] = s::sample_gal_segments()[0];
    for (int i = 1; i < kGalSegmentCount; ++i) gal_segments[static_cast<std::size_t>(i)].before_directory = Bytes{};

    auto single = [](std::string name) { return [name](std::size_t) { return Expect{"", 0, {name}, nullptr}; }; };
    // Frame archives: the console line is fixed; the frames are whatever
    // the bytes that remain describe (none for an empty or one-byte file),
    // numbered from 000 without a gap, each a BMP of the archive's size.
    auto frames = [](std::string base, int from, int width, int height) {
        return [=](std::size_t cut) {
            Expect e{count_down(from), 0, {}, nullptr};
            if (cut <= 1) return e;
            e.names_checked_by_check = true;
            e.check = [=](const std::string& dir) { check_numbered_frames(dir, base, width, height); };
            return e;
        };
    };
    const std::vector<Kind> kinds = {
        {"abd_0", "ABD_0.BIN", s::make_raw_screen_file('0', s::raw_screen_picture("CUT", 0), pal), single("ABD_0.BMP")},
        {"title", "TITLE.BIN", s::make_title_file(s::raw_screen_picture("TITLE", 1), pal), single("TITLE.BMP")},
        {"opening", "OPENING.BIN",
         s::make_opening_file(std::vector<s::Image>(13, s::raw_screen_picture("OP", 2)),
                              std::vector<s::Palette>(13, pal)),
         [](std::size_t) {
             return Expect{"", 0, numbered("OPENING", 13, 2), nullptr};
         }},
        {"gal", "GAL.BIN", s::make_gal_file(gal_segments), frames("GAL", 38, 160, 304)},
        {"tibi", "TIBI.BIN", s::make_tibi_file(s::sample_tibi_chunks()), frames("TIBI", 12, 64, 64)},
    };

    for (const Kind& k : kinds) {
        if (k.arg != only) continue;
        std::vector<std::size_t> cuts = {0, 1};
        for (std::size_t c = 4096; c < k.valid.size(); c += 4096) cuts.push_back(c);
        cuts.push_back(k.valid.size());
        for (std::size_t cut : cuts) {
            t::write_bytes(w.in() + "/" + k.file,
                           Bytes(k.valid.begin(), k.valid.begin() + static_cast<std::ptrdiff_t>(cut)));
            w.run({k.arg, "q"}, k.expect(cut), std::string(k.arg) + " cut at " + std::to_string(cut));
        }
    }
}

TEST(HostileCut, RawScreen) { run_cuts("abd_0"); }
TEST(HostileCut, Title) { run_cuts("title"); }
TEST(HostileCut, Opening) { run_cuts("opening"); }
TEST(HostileCut, Gal) { run_cuts("gal"); }
TEST(HostileCut, Tibi) { run_cuts("tibi"); }

// --- names: very long arguments, odd characters in every directory -------

TEST(Hostile, LongArgumentsAndOddDirectoryNames) {
    namespace s = vorkel::sample;
    const Bytes title = s::make_title_file(s::raw_screen_picture("T", 0), s::screen_palette());
    const std::string odd = " sp ace \"q\" \xe3\x81\x82 \x83\x41 ";  // spaces, quotes, UTF-8, Shift-JIS
    {
        World w;
        fs::create_directories(w.in() + "/SUB");
        t::write_bytes(w.in() + "/SUB/TITLE.BIN", title);
        const std::string many_x(5000, 'x');
        const std::string long_gal = "gal" + std::string(5000, 'q');
        w.run({many_x, "q"},
              {std::string(5000, 'X') + ".BIN" + t::crlf(t::sjis(" は変換できません。\n")), 1, {}, nullptr},
              "5000-character unconvertible name");
        w.run({long_gal, "q"},
              {"GAL" + std::string(5000, 'Q') + ".BIN" + t::crlf(t::sjis(" を読めません。\n")), 1, {}, nullptr},
              "5000-character convertible name, no such file");
        // 3000 slashes: a long path the system still resolves.
        w.run({"sub" + std::string(3000, '/') + "title", "q"}, {"", 0, {"TITLE.BMP"}, nullptr},
              "3000-character path to a real file");
    }
    {
        World w("prog" + odd, "disc" + odd, "in" + odd);
        fs::create_directories(w.in() + "/dir" + odd);
        t::write_bytes(w.in() + "/dir" + odd + "/TITLE.BIN", title);
        // Lower-case letters in the argument are upper-cased, also inside
        // the Shift-JIS pair 0x83 0x61; the lookup finds the file anyway.
        t::write_bytes(w.in() + "/GAL\x83\x61.BIN", gal_file({}));
        w.run({"dir" + odd + "/title", "q"}, {"", 0, {"TITLE.BMP"}, nullptr}, "odd directory names");
        w.run({"gal\x83\x61", "q"}, {count_down(38), 0, {}, nullptr}, "Shift-JIS byte upper-cased in the name");
        w.run({"dir" + odd + "/gal\x83\x61", "q"},
              {"DIR" + std::string(" SP ACE \"Q\" \xe3\x81\x82 \x83\x41 ") + "/GAL\x83\x41.BIN" +
                   t::crlf(t::sjis(" を読めません。\n")),
               1,
               {},
               nullptr},
              "message names the changed path byte for byte");
        w.run({"title", "\xe3\x81\x82"}, {t::crlf(t::sjis("PAL.BINが見つかりません。\n")), 1, {}, nullptr},
              "non-ASCII drive letter maps nowhere");
    }
}

}  // namespace

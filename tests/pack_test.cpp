// vorkel-pack: edited pictures back into their files. The round trips run
// the real programs on the sample disc (vorkel-extract out, vorkel-pack
// back, the faithful converter to read the result); the refusals run the
// packing step in memory on small fixtures; the picture readers are checked
// on files the project's own writers make and on damaged ones.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/run_inputs.h"
#include "converters/gal_tables.h"
#include "converters/registry.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "fixtures/sample_tibi.h"
#include "fixtures/sample_tiles.h"
#include "image/bmp.h"
#include "image/colour.h"
#include "image/picture.h"
#include "image/picture_file.h"
#include "image/png.h"
#include "pack/edited_sheets.h"
#include "pack/kept_frames.h"
#include "pack/palette_files.h"
#include "pack/rebuild.h"
#include "tests/input_makers.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// --- Helpers -----------------------------------------------------------------

using testing::base_env;
using testing::run_joined;

using testing::read_picture;

// The picture with its palette as Colour15 words, for the encoders.
OwnedPicture owned_of(const PictureFile& p) {
    OwnedPicture o;
    o.width = p.width;
    o.height = p.height;
    o.pixels = p.pixels;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint16_t v = colour15_word(p.palette[i]);
        o.palette[2 * i] = static_cast<std::uint8_t>(v >> 8);
        o.palette[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
    return o;
}

std::vector<std::uint8_t> png_of(const PictureFile& p) { return encode_png(owned_of(p).view(), false); }

void write_picture(const std::string& path, const PictureFile& p) { testing::write_bytes(path, png_of(p)); }

void fill(PictureFile& p, int x0, int y0, int w, int h, std::uint8_t v) {
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) p.pixels[static_cast<std::size_t>(y * p.width + x)] = v;
    }
}

// The sample disc, extracted by the real vorkel-extract into ex/ and copied
// to ed/ for editing.
struct SampleRun {
    TempDir root;
    std::string cd = root / "cd", ex = root / "ex", ed = root / "ed", out = root / "out";

    // `write_disc` writes the disc into cd/: the sample disc unless given.
    explicit SampleRun(const std::string& format = "png", bool sheets = false,
                       const std::function<void(const std::string&)>& write_disc = nullptr) {
        fs::create_directories(cd);
        if (write_disc)
            write_disc(cd);
        else
            sample::write_sample_disc(cd);
        std::vector<std::string> args = {cd, "-o", ex, "-q", "--format", format};
        if (sheets) args.emplace_back("--sheets");
        const auto r = testing::run_program(VORKEL_EXTRACT_EXE, args, base_env(root.path()), root.path());
        if (r.exit_code != 0) throw std::runtime_error("vorkel-extract failed");
        fs::copy(ex, ed, fs::copy_options::recursive);
    }
    testing::RunResult pack(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {cd, ed, "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_joined(VORKEL_PACK_EXE, args, root.path());
    }
};

// The sample disc's PaletteBank: PAL.BIN's sub-palettes, then file 0's block.
std::vector<std::uint8_t> sample_bank() {
    std::vector<std::uint8_t> bank = sample::make_pal_bin(sample::sample_sub_palettes());
    const sample::Palette full = sample::sample_full_palette();
    bank.insert(bank.end(), full.begin(), full.end());
    return bank;
}

// What pack_file is given for `file`, NAME.BIN of `kind`, held in memory
// with the palette bank `bank`.
pack::PackInput input_of(InputKind kind, const std::string& base_name, ConstByteSpan file, ConstByteSpan bank) {
    pack::PackInput in;
    in.kind = converter_kind(kind);
    in.base_name = base_name;
    in.display = base_name + ".BIN";
    in.original = file;
    in.bank = bank;
    return in;
}

// Packs `file` in memory with the edited pictures of `edited` (by stem; the
// others missing).
pack::PackResult pack_in_memory(InputKind kind, const std::string& base_name, const std::vector<std::uint8_t>& file,
                                const std::map<std::string, PictureFile>& edited, bool allow_grow = false) {
    const std::vector<std::uint8_t> bank = sample_bank();
    pack::PackInput in = input_of(kind, base_name, file, bank);
    in.allow_grow = allow_grow;
    return pack::pack_file(in, [&](const std::string& stem, const pack::PictureAsk&, pack::FoundPicture& out) {
        out.where = stem + ".png";
        const auto it = edited.find(stem);
        if (it == edited.end()) return pack::Lookup::Missing;
        out.file = it->second;
        return pack::Lookup::Found;
    });
}

// What a converter gives for `file`, as a picture file would hold it.
std::vector<PictureFile> pictures_of(InputKind kind, const std::vector<std::uint8_t>& file, const std::string& base) {
    std::vector<PictureFile> out;
    for (const auto& c : testing::convert_in_memory(kind, file, base, sample_bank()).pictures) {
        PictureFile p;
        p.width = c.width;
        p.height = c.height;
        p.pixels = c.pixels;
        p.palette_entries = 256;
        for (std::size_t i = 0; i < 256; ++i) p.palette[i] = palette_rgb(c.palette, i);
        out.push_back(std::move(p));
    }
    return out;
}

// The pixels of a rectangle that are not 0 moved to colour `n` of their
// sub-palette.
void recolour(PictureFile& p, int x0, int y0, int w, int h, std::uint8_t n) {
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            std::uint8_t& v = p.pixels[static_cast<std::size_t>(y * p.width + x)];
            if (v != 0) v = static_cast<std::uint8_t>((v & 0xF0) | n);
        }
    }
}
// GAL000's leg piece and TIBI000's label piece are shown by no other frame
// of their segment or chunk.
void recolour_gal000_leg(PictureFile& p, std::uint8_t n = 9) { recolour(p, 8, 232, 33, 36, n); }
void recolour_tibi000_label(PictureFile& p) { recolour(p, 1, 1, 12, 5, 3); }

// --- Round trips on the sample disc ------------------------------------------

TEST(PackE2E, EditedScreensComeBackThroughTheFaithfulConverter) {
    SampleRun run;
    // TITLE: a region; ABD_0: a palette entry and a few pixels; OPENING:
    // every screen.
    PictureFile title = read_picture(run.ex + "/TITLE.png");
    fill(title, 40, 40, 60, 30, 7);
    write_picture(run.ed + "/TITLE.png", title);
    PictureFile raw = read_picture(run.ex + "/ABD_0.png");
    raw.palette[5] = {200, 16, 96};
    fill(raw, 10, 10, 5, 5, 5);
    write_picture(run.ed + "/ABD_0.png", raw);
    std::vector<PictureFile> opening;
    for (int i = 0; i < 13; ++i) {
        const std::string name = "/OPENING/OPENING" + std::string(picture_suffix(Numbering::Screen, i)) + ".png";
        PictureFile p = read_picture(run.ex + name);
        fill(p, 20 + 10 * i, 200, 8, 8, static_cast<std::uint8_t>(100 + i));
        p.palette[3] = {static_cast<std::uint8_t>(8 * i), 64, 248};
        write_picture(run.ed + name, p);
        opening.push_back(p);
    }

    const auto r = run.pack({"--allow-grow"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("TITLE.BIN: rebuilt; changed: " + run.ed + "/TITLE.png"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ABD_0.BIN: rebuilt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OPENING/OPENING0C.png"), std::string::npos) << r.out;
    EXPECT_EQ(testing::list_dir(run.out), (std::vector<std::string>{"ABD_0.BIN", "OPENING.BIN", "TITLE.BIN"}));

    // The raw screen is the file the sample builder makes of the edited
    // picture and palette: the same size, every other byte as it was.
    sample::Palette edited_palette = sample::screen_palette();
    sample::set_colour(edited_palette, 5, sample::colour15(200, 16, 96));
    sample::Image edited_raw(320, 240);
    edited_raw.pixels = raw.pixels;
    const std::vector<std::uint8_t> raw_file = testing::read_file(run.out + "/ABD_0.BIN");
    EXPECT_EQ(raw_file.size(), testing::read_file(run.cd + "/ABD_0.BIN").size());
    EXPECT_EQ(raw_file, sample::make_raw_screen_file('0', edited_raw, edited_palette));

    // The faithful converter reads the rebuilt files as edited.
    const std::string drive = run.root / "drive", bin = run.root / "bin";
    fs::create_directories(drive);
    fs::create_directories(bin);
    for (const char* f : {"PAL.BIN", "0"}) fs::copy_file(run.cd + "/" + f, drive + "/" + f);
    for (const auto& f : testing::list_dir(run.out)) fs::copy_file(run.out + "/" + f, drive + "/" + f);
    const std::string exe = testing::install_executable(bin);
    auto expect_bmp = [&](const std::string& bmp_name, const PictureFile& want) {
        SCOPED_TRACE(bmp_name);
        const testing::Bmp bmp = testing::parse_bmp(testing::read_file(bin + "/" + bmp_name));
        ASSERT_EQ(bmp.width, want.width);
        ASSERT_EQ(bmp.height, want.height);
        EXPECT_EQ(bmp.pixels, want.pixels);
        for (std::size_t i = 0; i < 256; ++i) {
            const Rgb c = want.palette[i];
            EXPECT_EQ(bmp.palette[i], (std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(c.b & 0xF8),
                                                                   static_cast<std::uint8_t>(c.g & 0xF8),
                                                                   static_cast<std::uint8_t>(c.r & 0xF8), 0}))
                << "entry " << i;
        }
    };
    for (const char* name : {"TITLE", "ABD_0", "OPENING"}) {
        const auto v = testing::run_program(exe, {std::string("q:\\") + name, "q"},
                                            {"HOME=" + run.root.path(), "VORKEL_DRIVE_Q=" + drive}, bin);
        ASSERT_EQ(v.exit_code, 0) << name << ": " << v.out;
    }
    expect_bmp("TITLE.BMP", title);
    expect_bmp("ABD_0.BMP", raw);
    for (int i = 0; i < 13; ++i)
        expect_bmp("OPENING" + picture_suffix(Numbering::Screen, i) + ".BMP", opening[static_cast<std::size_t>(i)]);
}

// A GAL frame and a TIBI frame recoloured within their pieces' own
// sub-palettes: only GAL.BIN and TIBI.BIN are written, and the faithful
// converter draws every frame of each from the rebuilt file as edited, or
// as extracted where it was not edited.
TEST(PackE2E, EditedFramesComeBackThroughTheFaithfulConverter) {
    SampleRun run;
    PictureFile gal = read_picture(run.ex + "/GAL/GAL000.png");
    const std::vector<std::uint8_t> gal_before = gal.pixels;
    recolour_gal000_leg(gal);
    ASSERT_NE(gal.pixels, gal_before);
    write_picture(run.ed + "/GAL/GAL000.png", gal);
    PictureFile tibi = read_picture(run.ex + "/TIBI/TIBI000.png");
    const std::vector<std::uint8_t> tibi_before = tibi.pixels;
    recolour_tibi000_label(tibi);
    ASSERT_NE(tibi.pixels, tibi_before);
    write_picture(run.ed + "/TIBI/TIBI000.png", tibi);

    const auto r = run.pack();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(run.out + "/GAL.BIN: rebuilt; changed: " + run.ed + "/GAL/GAL000.png\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(run.out + "/TIBI.BIN: rebuilt; changed: " + run.ed + "/TIBI/TIBI000.png\n"), std::string::npos)
        << r.out;
    ASSERT_EQ(testing::list_dir(run.out), (std::vector<std::string>{"GAL.BIN", "TIBI.BIN"}));
    // TIBI keeps its length; GAL's edited segment still fits its blocks.
    EXPECT_EQ(testing::read_file(run.out + "/TIBI.BIN").size(), testing::read_file(run.cd + "/TIBI.BIN").size());

    const std::string drive = run.root / "drive", bin = run.root / "bin";
    fs::create_directories(drive);
    fs::create_directories(bin);
    for (const char* f : {"PAL.BIN", "0"}) fs::copy_file(run.cd + "/" + f, drive + "/" + f);
    for (const auto& f : testing::list_dir(run.out)) fs::copy_file(run.out + "/" + f, drive + "/" + f);
    const std::string exe = testing::install_executable(bin);
    for (const std::string name : {"GAL", "TIBI"}) {
        SCOPED_TRACE(name);
        const auto v = testing::run_program(exe, {"q:\\" + name, "q"},
                                            {"HOME=" + run.root.path(), "VORKEL_DRIVE_Q=" + drive}, bin);
        ASSERT_EQ(v.exit_code, 0) << v.out;
        std::size_t frames = 0;
        for (const auto& png : testing::list_dir(run.ex + "/" + name)) {
            if (!png.ends_with(".png")) continue;
            ++frames;
            const std::string stem = png.substr(0, png.size() - 4);
            const PictureFile want = read_picture(run.ed + "/" + name + "/" + png);
            const testing::Bmp bmp = testing::parse_bmp(testing::read_file(bin + "/" + stem + ".BMP"));
            ASSERT_EQ(bmp.width, want.width) << stem;
            ASSERT_EQ(bmp.height, want.height) << stem;
            EXPECT_EQ(bmp.pixels, want.pixels) << stem;
        }
        EXPECT_GT(frames, 8u);
    }
}

// A whole archive recoloured: every TIBI frame's colours moved one place
// along their row of 16 (alike in every frame, so shared pieces agree). The
// line saying what was rebuilt names the first 16 pictures and counts the
// rest; the faithful converter draws every frame as edited.
TEST(PackE2E, AWholeArchiveRecolouredIsNamedInShort) {
    SampleRun run;
    std::vector<std::string> frames;
    for (const auto& png : testing::list_dir(run.ex + "/TIBI")) {
        if (!png.ends_with(".png")) continue;
        PictureFile p = read_picture(run.ex + "/TIBI/" + png);
        for (std::uint8_t& v : p.pixels) {
            if ((v & 0x0F) != 0) v = static_cast<std::uint8_t>((v & 0xF0) | ((v & 0x0F) % 15 + 1));
        }
        write_picture(run.ed + "/TIBI/" + png, p);
        frames.push_back(png);
    }
    ASSERT_GT(frames.size(), 16u);
    const auto r = run.pack();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string named;
    for (std::size_t k = 0; k < 16; ++k) named += (k ? ", " : "") + run.ed + "/TIBI/" + frames[k];
    EXPECT_NE(r.out.find(run.out + "/TIBI.BIN: rebuilt; changed: " + named + ", ... (+" +
                         std::to_string(frames.size() - 16) + ")\n"),
              std::string::npos)
        << r.out;

    const std::string drive = run.root / "drive", bin = run.root / "bin";
    fs::create_directories(drive);
    fs::create_directories(bin);
    for (const char* f : {"PAL.BIN", "0"}) fs::copy_file(run.cd + "/" + f, drive + "/" + f);
    fs::copy_file(run.out + "/TIBI.BIN", drive + "/TIBI.BIN");
    const std::string exe = testing::install_executable(bin);
    const auto v =
        testing::run_program(exe, {"q:\\TIBI", "q"}, {"HOME=" + run.root.path(), "VORKEL_DRIVE_Q=" + drive}, bin);
    ASSERT_EQ(v.exit_code, 0) << v.out;
    for (const std::string& png : frames) {
        const std::string stem = png.substr(0, png.size() - 4);
        EXPECT_EQ(testing::parse_bmp(testing::read_file(bin + "/" + stem + ".BMP")).pixels,
                  read_picture(run.ed + "/TIBI/" + png).pixels)
            << stem;
    }
}

// The frames archives of the sample disc: kind, file, picture directory
// and NAME.
struct FramesFile {
    InputKind kind;
    std::string file, dir, name;
};
const std::vector<FramesFile>& sample_frames_files() {
    static const std::vector<FramesFile> files = {
        {InputKind::Gal, "GAL.BIN", "GAL", "GAL"},
        {InputKind::Gal, "EXTRA/GAL_B.BIN", "EXTRA/GAL_B", "GAL_B"},
        {InputKind::Tibi, "TIBI.BIN", "TIBI", "TIBI"},
    };
    return files;
}

// Sets the colour of PaletteBank word `word` to `c` in every extracted frame
// of the sample disc that copies that word, as the converter draws them
// (GAL segments of one slot, and of every GAL file, share words), and
// writes them into ed/. Returns the number of frames changed.
int recolour_bank_word(const SampleRun& run, std::int64_t word, const Rgb& c) {
    struct Copied : PictureSink {
        std::map<std::string, std::int64_t> entry;  // by stem: the entry that shows the word
        std::int64_t word = 0;
        void picture(const Picture& p) override {
            const std::int64_t first = p.bank_offset / 2;
            if (p.bank_offset >= 0 && word >= first && word < first + p.bank_bytes / 2)
                entry[picture_stem(p)] = word - first;
        }
    };
    int changed = 0;
    for (const FramesFile& f : sample_frames_files()) {
        Copied copied;
        copied.word = word;
        const auto bytes = testing::read_file(run.cd + "/" + f.file);
        convert_bytes(*converter_kind(f.kind), f.name, bytes, sample_bank(), copied);
        for (const auto& [stem, entry] : copied.entry) {
            const std::string path = run.ed + "/" + f.dir + "/" + stem + ".png";
            PictureFile p = read_picture(path);
            p.palette.at(static_cast<std::size_t>(entry)) = c;
            write_picture(path, p);
            ++changed;
        }
    }
    return changed;
}

// Frame colours go into the palette files: a PAL.BIN word shown by frames
// of both GAL files, changed alike in all of them, and a colour of file
// `0`'s block, changed in every frame showing it, with pixels edited in the
// same run. PAL.BIN and 0 are written whole (bit 15 of the word kept), and
// the faithful converter given them gives exactly the edited pictures.
TEST(PackE2E, ChangedFrameColoursGoIntoThePaletteFiles) {
    SampleRun run;
    // Bit 15 of the PAL.BIN word is set on the disc; nothing shows it.
    constexpr std::int64_t kWord = 16 + 3;  // slot 0, sub-palette 1, colour 3
    auto pal = testing::read_file(run.cd + "/PAL.BIN");
    pal.at(2 * kWord) = static_cast<std::uint8_t>(pal.at(2 * kWord) | 0x80);
    testing::write_bytes(run.cd + "/PAL.BIN", pal);
    const std::int64_t zero_word = static_cast<std::int64_t>(kFullPaletteOffset) / 2 + 7;

    EXPECT_GT(recolour_bank_word(run, kWord, {200, 8, 96}), 2);
    EXPECT_GT(recolour_bank_word(run, zero_word, {0, 248, 64}), 2);
    PictureFile gal = read_picture(run.ed + "/GAL/GAL000.png");
    recolour_gal000_leg(gal);
    write_picture(run.ed + "/GAL/GAL000.png", gal);

    const auto r = run.pack();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(run.out + "/PAL.BIN: rebuilt; changed: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(run.out + "/0: rebuilt; changed: "), std::string::npos) << r.out;
    ASSERT_EQ(testing::list_dir(run.out), (std::vector<std::string>{"0", "GAL.BIN", "PAL.BIN"}));

    // Only the two bytes of each word differ; bit 15 stays as stored.
    const auto differing = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (a[i] != b[i]) at.push_back(i);
        return at;
    };
    const auto new_pal = testing::read_file(run.out + "/PAL.BIN");
    ASSERT_EQ(new_pal.size(), pal.size());
    EXPECT_EQ(differing(pal, new_pal), (std::vector<std::size_t>{2 * kWord, 2 * kWord + 1}));
    EXPECT_EQ(read_be16(new_pal, 2 * kWord), 0x8000 | colour15_word({200, 8, 96}));
    const auto zero = testing::read_file(run.cd + "/0");
    const auto new_zero = testing::read_file(run.out + "/0");
    ASSERT_EQ(new_zero.size(), zero.size());
    const auto at = static_cast<std::size_t>(0x38416 + 2 * 7);
    EXPECT_EQ(differing(zero, new_zero), (std::vector<std::size_t>{at, at + 1}));

    const std::string drive = run.root / "drive", bin = run.root / "bin";
    fs::create_directories(drive + "/EXTRA");
    fs::create_directories(bin);
    fs::copy_file(run.cd + "/TIBI.BIN", drive + "/TIBI.BIN");
    fs::copy_file(run.cd + "/EXTRA/GAL_B.BIN", drive + "/EXTRA/GAL_B.BIN");
    for (const auto& f : testing::list_dir(run.out)) fs::copy_file(run.out + "/" + f, drive + "/" + f);
    const std::string exe = testing::install_executable(bin);
    for (const FramesFile& f : sample_frames_files()) {
        SCOPED_TRACE(f.file);
        std::string dos = f.file.substr(0, f.file.size() - 4);
        std::replace(dos.begin(), dos.end(), '/', '\\');
        const auto v =
            testing::run_program(exe, {"q:\\" + dos, "q"}, {"HOME=" + run.root.path(), "VORKEL_DRIVE_Q=" + drive}, bin);
        ASSERT_EQ(v.exit_code, 0) << v.out;
        std::size_t frames = 0;
        for (const auto& png : testing::list_dir(run.ed + "/" + f.dir)) {
            if (!png.ends_with(".png")) continue;
            ++frames;
            const std::string stem = png.substr(0, png.size() - 4);
            const PictureFile want = read_picture(run.ed + "/" + f.dir + "/" + png);
            const testing::Bmp bmp = testing::parse_bmp(testing::read_file(bin + "/" + stem + ".BMP"));
            ASSERT_EQ(bmp.pixels, want.pixels) << stem;
            for (std::size_t i = 0; i < 256; ++i) {
                const auto& c = bmp.palette[i];
                ASSERT_EQ((std::array<int, 3>{c[2], c[1], c[0]}),
                          (std::array<int, 3>{want.palette[i].r, want.palette[i].g, want.palette[i].b}))
                    << stem << " entry " << i;
            }
        }
        EXPECT_GT(frames, 2u);
    }
}

// A frame's palette entry as its file's frame data names it: the palette
// file and the word of it that the entry shows.
struct NamedWord {
    std::string file;
    std::int64_t word = -1;
};
NamedWord word_named(const nlohmann::json& doc, const nlohmann::json& frame, int entry) {
    const nlohmann::json& runs = doc.at("palettes").at(frame.at("vorkel").at("palette").get<std::size_t>());
    for (const nlohmann::json& r : runs) {
        const int first = r.at("entries").at(0), count = r.at("entries").at(1);
        if (entry >= first && entry < first + count)
            return {r.at("file").get<std::string>(), r.at("word").get<std::int64_t>() + entry - first};
    }
    return {};
}

// Every frame of an extracted tree whose frame data says it shows `named`:
// its picture below the tree and the entry that shows it.
std::vector<std::pair<std::string, int>> frames_showing(const std::string& tree, const NamedWord& named) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
        if (e.path().extension() != ".json") continue;
        const nlohmann::json doc = nlohmann::json::parse(testing::read_file(e.path().string()));
        if (!doc.contains("palettes")) continue;
        const std::string dir = fs::relative(e.path().parent_path(), tree).string();
        for (const nlohmann::json& frame : doc.at("frames")) {
            for (int entry = 0; entry < 256; ++entry) {
                const NamedWord w = word_named(doc, frame, entry);
                if (w.file == named.file && w.word == named.word)
                    out.emplace_back(dir + "/" + frame.at("filename").get<std::string>(), entry);
            }
        }
    }
    return out;
}

// Sets PLTE entry `entry` of a PNG file's bytes to `c`, the chunk's CRC
// made anew: an edit that changes nothing else. Returns the colour it held.
Rgb set_plte_entry(std::vector<std::uint8_t>& png, int entry, const Rgb& c) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length =
            std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        png.begin() + static_cast<std::ptrdiff_t>(at + 8)) != "PLTE") {
            at += 12 + length;
            continue;
        }
        const std::size_t e = at + 8 + 3 * static_cast<std::size_t>(entry);
        if (e + 3 > at + 8 + length) break;
        const Rgb held{png[e], png[e + 1], png[e + 2]};
        png[e] = c.r;
        png[e + 1] = c.g;
        png[e + 2] = c.b;
        const auto crc = static_cast<std::uint32_t>(crc32(0, &png[at + 4], static_cast<uInt>(length + 4)));
        for (std::size_t k = 0; k < 4; ++k) png[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        return held;
    }
    throw std::runtime_error("no PLTE entry " + std::to_string(entry));
}

// A recolour planned from the frame data alone: one frame's entry, looked
// up in its file's JSON, names a palette file's word; every frame the JSON
// says shows that word gets the new colour in its PNG. The dry run names
// exactly those frames (the first of them, then how many more), and the run
// changes that word of that palette file and no other byte. Across the
// place where GAL segments start again at a slot (segment 3 of a file whose
// earlier segments copied less), where TIBI frames take file 0's block, and
// on the large synthetic disc's GAL and TIBI archives.
TEST(PackE2E, ARecolourPlannedFromTheFrameDataChangesTheWordItNames) {
    const auto large_cut = [](const std::string& cd) {
        bench::write_palette_files(cd);
        for (const auto& in : bench::run_inputs(false)) {
            if (in.argument == "GAL" || in.argument == "TIBI")
                sample::write_file(cd + "/" + in.argument + ".BIN", in.bytes);
        }
    };
    struct Row {
        const char* what;
        bool large;
        std::string json;  // below the extracted tree
        int segment;       // of the frame picked: its first frame of that segment or chunk
        int entry;
    };
    const Row rows[] = {
        {"sample GAL_B, segment 4", false, "EXTRA/GAL_B/GAL_B.json", 4, 120},
        {"sample GAL, segment 3", false, "GAL/GAL.json", 3, 21},
        {"sample TIBI", false, "TIBI/TIBI.json", 2, 7},
        {"large GAL, segment 4", true, "GAL/GAL.json", 4, 37},
        {"large TIBI", true, "TIBI/TIBI.json", 0, 200},
    };
    std::unique_ptr<SampleRun> sample_run, large_run;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<SampleRun>& slot = row.large ? large_run : sample_run;
        if (!slot)
            slot = row.large ? std::make_unique<SampleRun>("png", false, large_cut) : std::make_unique<SampleRun>();
        const SampleRun& run = *slot;
        fs::remove_all(run.ed);
        fs::remove_all(run.out);
        fs::copy(run.ex, run.ed, fs::copy_options::recursive);

        const nlohmann::json doc = nlohmann::json::parse(testing::read_file(run.ex + "/" + row.json));
        const bool tibi = row.json.starts_with("TIBI");
        const auto picked = std::find_if(
            doc.at("frames").begin(), doc.at("frames").end(),
            [&](const nlohmann::json& f) { return f.at("vorkel").at(tibi ? "chunk" : "segment") == row.segment; });
        ASSERT_NE(picked, doc.at("frames").end());
        const NamedWord named = word_named(doc, *picked, row.entry);
        ASSERT_GE(named.word, 0) << "entry " << row.entry << " comes from no palette file";
        const std::vector<std::pair<std::string, int>> showing = frames_showing(run.ex, named);
        ASSERT_FALSE(showing.empty());

        const std::vector<std::uint8_t> before = testing::read_file(run.cd + "/" + named.file);
        const std::uint16_t stored = read_be16(before, 2 * named.word);
        const Rgb old_colour = colour15_rgb(stored);
        const Rgb new_colour{static_cast<std::uint8_t>(old_colour.r ^ 0x80), old_colour.g, old_colour.b};
        for (const auto& [picture, entry] : showing) {
            std::vector<std::uint8_t> png = testing::read_file(run.ed + "/" + picture);
            const Rgb held = set_plte_entry(png, entry, new_colour);
            ASSERT_EQ(colour15_word(held), colour15_word(old_colour)) << picture << " entry " << entry;
            testing::write_bytes(run.ed + "/" + picture, png);
        }

        // The dry run's line for the word: every frame that shows it.
        const auto dry = run.pack({"-n"});
        EXPECT_EQ(dry.exit_code, 0) << dry.out;
        const std::string head = named.file + ": the colour word at offset " + std::to_string(2 * named.word) +
                                 " (word " + std::to_string(named.word) + ") would go from " +
                                 pack::colour_text(old_colour) + " to " + pack::colour_text(new_colour) + "; " +
                                 std::to_string(showing.size()) + " frames show it: ";
        const std::size_t at = dry.out.find(head);
        ASSERT_NE(at, std::string::npos) << dry.out;
        std::string listed = dry.out.substr(at + head.size());
        listed = listed.substr(0, listed.find('\n'));
        std::set<std::string> named_frames;
        for (const auto& [picture, entry] : showing)
            named_frames.insert(run.ed + "/" + picture + " entry " + std::to_string(entry));
        std::size_t count = 0;
        for (std::size_t from = 0; from < listed.size() && listed.compare(from, 6, "... (+") != 0;) {
            const std::size_t comma = std::min(listed.find(", ", from), listed.size());
            EXPECT_EQ(named_frames.count(listed.substr(from, comma - from)), 1u) << listed.substr(from, comma - from);
            ++count;
            from = comma + 2;
        }
        EXPECT_EQ(count, std::min(showing.size(), pack::kNamedFrames)) << listed;
        const std::string more = "... (+" + std::to_string(showing.size() - count) + ")";
        EXPECT_EQ(listed.ends_with(more), showing.size() > pack::kNamedFrames) << listed;
        EXPECT_FALSE(fs::exists(run.out));

        const auto r = run.pack();
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(testing::list_dir(run.out), std::vector<std::string>{named.file}) << r.out;
        std::vector<std::uint8_t> want = before;
        const auto w = static_cast<std::size_t>(2 * named.word);
        const std::uint16_t word = static_cast<std::uint16_t>((stored & 0x8000) | colour15_word(new_colour));
        want.at(w) = static_cast<std::uint8_t>(word >> 8);
        want.at(w + 1) = static_cast<std::uint8_t>(word & 0xFF);
        EXPECT_TRUE(testing::read_file(run.out + "/" + named.file) == want);
    }
}

// --include and --exclude choose the files rebuilt as vorkel-extract
// chooses the files it converts (globs on the path below SOURCE, '*'
// crossing '/', case ignored), with -n as --dry-run; edited pictures of
// the files left out are not looked at.
TEST(PackE2E, IncludeAndExcludeChooseTheFilesRebuilt) {
    SampleRun run;
    PictureFile title = read_picture(run.ex + "/TITLE.png");
    fill(title, 10, 10, 40, 40, 9);
    write_picture(run.ed + "/TITLE.png", title);
    PictureFile gal = read_picture(run.ex + "/GAL/GAL000.png");
    recolour_gal000_leg(gal);
    write_picture(run.ed + "/GAL/GAL000.png", gal);
    PictureFile tibi = read_picture(run.ex + "/TIBI/TIBI000.png");
    recolour_tibi000_label(tibi);
    write_picture(run.ed + "/TIBI/TIBI000.png", tibi);
    // A picture of the wrong size, whose file is refused when it is chosen.
    PictureFile small = read_picture(run.ex + "/XYD_C.png");
    small.width = small.height = 10;
    small.pixels.resize(100);
    write_picture(run.ed + "/XYD_C.png", small);

    struct Row {
        std::vector<std::string> flags;
        std::vector<std::string> rebuilt;  // the files named rebuilt, or would-be rebuilt with -n
        int exit_code;
    };
    const Row rows[] = {
        {{"--include", "t*"}, {"TIBI.BIN", "TITLE.BIN"}, 0},
        {{"--include", "GAL*", "--include", "TITLE.BIN"}, {"GAL.BIN", "TITLE.BIN"}, 0},
        {{"--include", "*gal*"}, {"GAL.BIN"}, 0},  // EXTRA/GAL_B.BIN too, unchanged
        {{"--exclude", "TI*", "--exclude", "XYD_*"}, {"GAL.BIN"}, 0},
        {{"--include", "*", "--exclude", "gal.bin"}, {"TIBI.BIN", "TITLE.BIN"}, 1},  // XYD_C refused
        {{"--exclude", "*"}, {}, 0},
        {{"-n", "--include", "TITLE*"}, {"TITLE.BIN"}, 0},
        {{"--dry-run", "--exclude", "T*", "--exclude", "XYD_*"}, {"GAL.BIN"}, 0},
    };
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const Row& row = rows[k];
        std::string shown;
        for (const std::string& a : row.flags) shown += a + " ";
        SCOPED_TRACE(shown);
        const std::string out = run.root / ("out" + std::to_string(k));
        // The options before SOURCE, each taking one pattern.
        std::vector<std::string> args = row.flags;
        args.insert(args.end(), {run.cd, run.ed, "-o", out});
        const auto r = run_joined(VORKEL_PACK_EXE, args, run.root.path());
        EXPECT_EQ(r.exit_code, row.exit_code) << r.out;
        const bool dry = row.flags.front() == "-n" || row.flags.front() == "--dry-run";
        std::vector<std::string> named;
        for (const char* f : {"GAL.BIN", "TIBI.BIN", "TITLE.BIN", "XYD_C.BIN", "EXTRA/GAL_B.BIN"}) {
            const std::string line = out + "/" + f + (dry ? ": would be rebuilt;" : ": rebuilt;");
            if (r.out.find(line) != std::string::npos) named.emplace_back(f);
        }
        EXPECT_EQ(named, row.rebuilt) << r.out;
        if (dry) {
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_EQ(testing::list_dir(out), row.rebuilt);
        }
        const bool xyd_chosen = row.exit_code == 1;
        EXPECT_EQ(r.out.find("XYD_C.png: the picture is 10 x 10") != std::string::npos, xyd_chosen) << r.out;
    }
}

// A PAL.BIN word is shown by the frames of both GAL files: recoloured in
// GAL.BIN's frames, it may change only when EXTRA/GAL_B.BIN's edited
// frames show the new colour too, whether GAL_B is chosen or left out.
TEST(PackE2E, AColourChangeChecksTheFilesLeftOutToo) {
    SampleRun run;
    constexpr std::int64_t kWord = 16 + 3;  // slot 0, sub-palette 1, colour 3
    const Rgb c{200, 8, 96};
    EXPECT_GT(recolour_bank_word(run, kWord, c), 2);
    const std::string gal_b = run.ed + "/EXTRA/GAL_B";
    const std::string kept = run.root / "gal_b_recoloured";
    fs::copy(gal_b, kept);

    struct Row {
        const char* what;
        std::vector<std::string> flags;
        bool gal_b_recoloured;
        bool pal_bin_written;
    };
    const Row rows[] = {
        {"both recoloured, GAL_B excluded", {"--exclude", "extra/*"}, true, true},
        {"both recoloured, GAL.BIN included", {"--include", "GAL.BIN"}, true, true},
        {"GAL_B as extracted, GAL_B excluded", {"--exclude", "EXTRA/*"}, false, false},
        {"GAL_B as extracted, GAL.BIN included", {"--include", "GAL.BIN"}, false, false},
        {"GAL_B as extracted, dry run", {"-n", "--exclude", "EXTRA/GAL_B.BIN"}, false, false},
    };
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const Row& row = rows[k];
        SCOPED_TRACE(row.what);
        fs::remove_all(gal_b);
        fs::copy(row.gal_b_recoloured ? kept : run.ex + "/EXTRA/GAL_B", gal_b);
        const std::string out = run.root / ("out" + std::to_string(k));
        std::vector<std::string> args = {run.cd, run.ed, "-o", out};
        args.insert(args.end(), row.flags.begin(), row.flags.end());
        const auto r = run_joined(VORKEL_PACK_EXE, args, run.root.path());
        EXPECT_EQ(r.exit_code, row.pal_bin_written ? 0 : 1) << r.out;
        if (row.pal_bin_written) {
            ASSERT_EQ(testing::list_dir(out), std::vector<std::string>{"PAL.BIN"}) << r.out;
            EXPECT_EQ(read_be16(testing::read_file(out + "/PAL.BIN"), 2 * kWord) & 0x7FFF, colour15_word(c));
        } else {
            EXPECT_FALSE(fs::exists(out + "/PAL.BIN")) << r.out;
            // Named by GAL_B's frame that shows the word as it was.
            EXPECT_NE(r.out.find("PAL.BIN: the colour word at offset " + std::to_string(2 * kWord) + " is shown by "),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find(gal_b + "/GAL_B"), std::string::npos) << r.out;
        }
    }
}

// The palette files read are never written: with --palettes OUTDIR, the
// recoloured PAL.BIN is refused as a file the run reads from and stays as
// it was.
TEST(PackE2E, APaletteFileTheRunReadsIsNotReplaced) {
    SampleRun run;
    fs::create_directories(run.out);
    for (const char* f : {"PAL.BIN", "0"}) fs::copy_file(run.cd + "/" + f, run.out + "/" + f);
    EXPECT_GT(recolour_bank_word(run, 19, {200, 8, 96}), 2);
    const auto r = run.pack({"--palettes", run.out, "--overwrite"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(run.out + "/PAL.BIN: cannot write: a file this run reads from"), std::string::npos) << r.out;
    EXPECT_EQ(testing::read_file(run.out + "/PAL.BIN"), testing::read_file(run.cd + "/PAL.BIN"));
}

// Sets entry `entry` of the PNG file's palette to `c` as it is, not as a
// Colour15 word would show it.
void with_plte_entry(const std::string& path, std::size_t entry, Rgb c) {
    auto png = testing::read_file(path);
    const std::string_view all(reinterpret_cast<const char*>(png.data()), png.size());
    const std::size_t type = all.find("PLTE");
    ASSERT_NE(type, std::string_view::npos);
    std::size_t length = 0;
    for (std::size_t k = type - 4; k < type; ++k) length = length << 8 | png[k];
    ASSERT_LT(3 * entry + 2, length);
    png[type + 4 + 3 * entry] = c.r;
    png[type + 4 + 3 * entry + 1] = c.g;
    png[type + 4 + 3 * entry + 2] = c.b;
    const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + type, static_cast<uInt>(length + 4)));
    for (int k = 0; k < 4; ++k)
        png[type + 4 + length + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    testing::write_bytes(path, png);
}

// Pads the PNG file's palette to 256 entries of colour `c`, as some editors
// save it; the pixels stay. Returns how many entries it held.
std::size_t with_plte_padded(const std::string& path, Rgb c) {
    auto png = testing::read_file(path);
    const std::string_view all(reinterpret_cast<const char*>(png.data()), png.size());
    const std::size_t type = all.find("PLTE");
    if (type == std::string_view::npos || type < 4) throw std::runtime_error(path + ": no PLTE");
    std::size_t length = 0;
    for (std::size_t k = type - 4; k < type; ++k) length = length << 8 | png[k];
    if (length % 3 != 0 || length > 768) throw std::runtime_error(path + ": a PLTE of " + std::to_string(length));
    const std::size_t held = length / 3;
    std::vector<std::uint8_t> padding;
    for (std::size_t i = held; i < 256; ++i) padding.insert(padding.end(), {c.r, c.g, c.b});
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(type + 4 + length), padding.begin(), padding.end());
    length = 768;
    for (std::size_t k = 0; k < 4; ++k) png[type - 4 + k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
    const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + type, static_cast<uInt>(length + 4)));
    for (std::size_t k = 0; k < 4; ++k) png[type + 4 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    testing::write_bytes(path, png);
    return held;
}

// Adds colour `c` as the entry after those the picture's file holds and
// paints the top-left pixel with it, as an editor does when a new colour is
// used; returns the entry.
std::size_t with_new_colour_used(const std::string& path, Rgb c) {
    PictureFile p = read_picture(path);
    const auto entry = static_cast<std::size_t>(p.palette_entries);
    if (entry >= 256) throw std::runtime_error(path + ": no room in the palette");
    p.palette[entry] = c;
    p.pixels.at(0) = static_cast<std::uint8_t>(entry);
    write_picture(path, p);
    return entry;
}

// The colour refusals through the real program: each names the picture,
// the entry and the colours, exits 1 and writes no palette file.
TEST(PackE2E, ColoursThatCannotBePutBackAreRefused) {
    struct Case {
        const char* what;
        std::function<void(const SampleRun&)> edit;
        std::string said;  // with {ed} for the edited directory
    };
    const auto set_entry = [](const SampleRun& run, const std::string& picture, std::size_t entry, Rgb c) {
        PictureFile p = read_picture(run.ed + "/" + picture);
        p.palette.at(entry) = c;
        write_picture(run.ed + "/" + picture, p);
    };
    const Case cases[] = {
        // The file holds the 128 entries the frame copies; a pixel in the
        // entry after them asks for a colour the frame cannot get.
        {"an entry the frame does not copy",
         [&](const SampleRun& run) {
             EXPECT_EQ(with_new_colour_used(run.ed + "/GAL/GAL000.png", {8, 136, 8}), 128u);
         },
         "{ed}/GAL/GAL000.png: palette entry 128 differs from the colours the frame was extracted with, but GAL.BIN "
         "stores no palette of its own and the frame does not copy that entry"},
        {"a colour no word stores exactly",
         [&](const SampleRun& run) {
             // Drawn from a Colour15 word first, then given a colour no
             // word shows.
             set_entry(run, "TIBI/TIBI001.png", 7, {0, 248, 64});
             with_plte_entry(run.ed + "/TIBI/TIBI001.png", 7, {0, 250, 64});
         },
         "{ed}/TIBI/TIBI001.png: palette entry 7 is (0, 250, 64), which the palette files cannot store"},
        {"one frame changing a word the other frames keep",
         [&](const SampleRun& run) {
             set_entry(run, "TIBI/TIBI001.png", 7, {0, 248, 64});
         },
         "/TIBI/TIBI001.png as entry 7 (0, 248, 64); every picture that shows a stored colour must show it alike"},
        {"two files asking two colours of one word",
         [&](const SampleRun& run) {
             EXPECT_GT(recolour_bank_word(run, 19, {200, 8, 96}), 2);
             set_entry(run, "EXTRA/GAL_B/GAL_B000.png", 3, {8, 8, 96});
         },
         "PAL.BIN: the colour word at offset 38 is shown by"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleRun run;
        c.edit(run);
        const auto r = run.pack();
        EXPECT_EQ(r.exit_code, 1) << r.out;
        std::string said = c.said;
        if (const auto at = said.find("{ed}"); at != std::string::npos) said.replace(at, 4, run.ed);
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(run.out + "/PAL.BIN"));
        EXPECT_FALSE(fs::exists(run.out + "/0"));
    }
}

// The frames `name` (GAL, TIBI) of the packed files in `packed`, as the
// faithful converter makes them: BMP file name to picture.
std::map<std::string, testing::Bmp> faithful_frames(const SampleRun& run, const std::string& packed,
                                                    const std::string& name) {
    const std::string drive = run.root / ("drive-" + name), bin = run.root / ("bin-" + name);
    fs::remove_all(drive);
    fs::remove_all(bin);
    fs::create_directories(drive);
    fs::create_directories(bin);
    for (const char* f : {"PAL.BIN", "0"}) fs::copy_file(run.cd + "/" + f, drive + "/" + f);
    fs::copy_file(packed + "/" + name + ".BIN", drive + "/" + name + ".BIN");
    const std::string exe = testing::install_executable(bin);
    const auto v =
        testing::run_program(exe, {"q:\\" + name, "q"}, {"HOME=" + run.root.path(), "VORKEL_DRIVE_Q=" + drive}, bin);
    if (v.exit_code != 0) throw std::runtime_error("vorkel failed: " + v.out);
    std::map<std::string, testing::Bmp> frames;
    for (const auto& f : testing::list_dir(bin)) {
        if (f.ends_with(".BMP")) frames[f] = testing::parse_bmp(testing::read_file(bin + "/" + f));
    }
    return frames;
}

// GAL000 in the sheet of GAL segment 0, where vorkel-extract puts it.
struct SheetFrame {
    int x = 0, y = 0, w = 0, h = 0;
};
SheetFrame gal000_in_sheet(const SampleRun& run) {
    const auto text = testing::read_file(run.ex + "/GAL/GAL_s00.json");
    const auto json = nlohmann::json::parse(text.begin(), text.end());
    for (const auto& f : json["frames"]) {
        if (f["vorkel"]["file"] == "GAL000.png") {
            const auto& r = f["frame"];
            return {r["x"].get<int>(), r["y"].get<int>(), r["w"].get<int>(), r["h"].get<int>()};
        }
    }
    throw std::runtime_error("GAL000.png is not in GAL_s00.json");
}

// GAL segment 0's sheet with GAL000's leg recoloured to `n` at GAL000's place.
PictureFile edited_sheet(const SampleRun& run, std::uint8_t n) {
    PictureFile sheet = read_picture(run.ex + "/GAL/GAL_s00.png");
    const SheetFrame at = gal000_in_sheet(run);
    recolour(sheet, at.x + 8, at.y + 232, 33, 36, n);
    return sheet;
}

// A GAL frame edited in its segment's sprite sheet comes back through the
// faithful converter, whether the frame files are gone or left as
// extracted; a frame edited in its own file while the sheet is as
// extracted is taken from that file. Either way the rebuilt file is the
// same.
TEST(PackE2E, AnEditedSpriteSheetStandsInForTheFrameFiles) {
    SampleRun run("png", true);
    const SheetFrame at = gal000_in_sheet(run);
    ASSERT_GT(at.w, 0);
    const PictureFile extracted = read_picture(run.ex + "/GAL/GAL000.png");
    PictureFile want = extracted;
    recolour_gal000_leg(want);
    ASSERT_NE(want.pixels, extracted.pixels);

    const std::string sheet = run.ed + "/GAL/GAL_s00.png";
    const std::string frame = run.ed + "/GAL/GAL000.png";
    write_picture(sheet, edited_sheet(run, 9));
    std::vector<std::uint8_t> rebuilt;
    for (const std::string round : {"frame files kept", "frame files deleted", "frame file edited"}) {
        SCOPED_TRACE(round);
        if (round == "frame files deleted") {
            for (const auto& f : testing::list_dir(run.ed + "/GAL")) {
                if (f.size() == 10 && f.ends_with(".png")) fs::remove(run.ed + "/GAL/" + f);
            }
            ASSERT_FALSE(fs::exists(frame));
        }
        if (round == "frame file edited") {
            fs::copy_file(run.ex + "/GAL/GAL_s00.png", sheet, fs::copy_options::overwrite_existing);
            write_picture(frame, want);
        }
        const auto r = run.pack({"--overwrite"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const std::string changed = round == "frame file edited" ? frame : sheet + " (GAL000.png)";
        EXPECT_NE(r.out.find(run.out + "/GAL.BIN: rebuilt; changed: " + changed + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("1 files rebuilt, 8 unchanged, 0 refused"), std::string::npos) << r.out;
        const std::vector<std::uint8_t> bytes = testing::read_file(run.out + "/GAL.BIN");
        if (rebuilt.empty()) {
            rebuilt = bytes;
            const auto frames = faithful_frames(run, run.out, "GAL");
            ASSERT_GT(frames.size(), 8u);
            for (const auto& [name, bmp] : frames) {
                const PictureFile expect =
                    name == "GAL000.BMP" ? want : read_picture(run.ex + "/GAL/" + name.substr(0, 6) + ".png");
                EXPECT_EQ(bmp.pixels, expect.pixels) << name;
            }
        } else {
            EXPECT_EQ(bytes, rebuilt);
        }
    }
}

// A frame edited in both its sheet and its own file: the same edit packs,
// two edits are refused naming both pictures and a pixel where they part.
TEST(PackE2E, ASheetAndAFrameFileEditedOtherwiseAreRefused) {
    SampleRun run("png", true);
    const std::string sheet = run.ed + "/GAL/GAL_s00.png", frame = run.ed + "/GAL/GAL000.png";
    write_picture(sheet, edited_sheet(run, 9));
    PictureFile own = read_picture(run.ex + "/GAL/GAL000.png");
    recolour_gal000_leg(own, 10);
    write_picture(frame, own);

    auto r = run.pack();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    PictureFile in_sheet = read_picture(run.ex + "/GAL/GAL000.png");
    recolour_gal000_leg(in_sheet, 9);
    const auto i =
        static_cast<std::size_t>(std::ranges::mismatch(own.pixels, in_sheet.pixels).in1 - own.pixels.begin());
    ASSERT_LT(i, own.pixels.size());
    const auto w = static_cast<std::size_t>(own.width);
    EXPECT_NE(r.out.find(frame + ": cannot use this picture: the sprite sheet " + sheet +
                         " (GAL000.png) holds this frame too, edited otherwise: pixel (" + std::to_string(i % w) +
                         ", " + std::to_string(i / w) + ") is " + std::to_string(own.pixels[i]) + " here and " +
                         std::to_string(in_sheet.pixels[i]) + " there\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(run.out + "/GAL.BIN"));

    recolour_gal000_leg(own, 9);
    write_picture(frame, own);
    r = run.pack();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(run.out + "/GAL.BIN: rebuilt; changed: " + frame + "\n"), std::string::npos) << r.out;
}

// A sheet's JSON comes from outside: each fault refuses the file with its
// reason, and the other files are packed.
TEST(PackE2E, AMalformedSheetJsonRefusesItsFile) {
    SampleRun run("png", true);
    write_picture(run.ed + "/GAL/GAL_s00.png", edited_sheet(run, 9));
    PictureFile tibi = read_picture(run.ex + "/TIBI/TIBI000.png");
    recolour_tibi000_label(tibi);
    write_picture(run.ed + "/TIBI/TIBI000.png", tibi);
    const std::string json_path = run.ed + "/GAL/GAL_s00.json";
    const auto text = testing::read_file(run.ex + "/GAL/GAL_s00.json");
    const nlohmann::json good = nlohmann::json::parse(text.begin(), text.end());
    ASSERT_GE(good["frames"].size(), 2u);
    const int sheet_width = good["meta"]["size"]["w"].get<int>();

    const auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json j = good;
        edit(j);
        return j.dump();
    };
    struct Case {
        std::string name, text, reason;
    };
    std::string empty_entries = "{\"frames\": [{}";
    for (int k = 0; k < 100000; ++k) empty_entries += ", {}";
    empty_entries += "]}";
    const std::vector<Case> cases = {
        {"rectangle past the sheet's width",
         edited([&](nlohmann::json& j) { j["frames"][1]["frame"]["x"] = sheet_width - 1; }),
         json_path + ": cannot use this picture: GAL001.png: the frame rectangle x " + std::to_string(sheet_width - 1) +
             " + w 160 goes past the sheet's width " + std::to_string(sheet_width)},
        {"rectangle starting outside the sheet",
         edited([&](nlohmann::json& j) { j["frames"][1]["frame"]["y"] = 4000; }),
         "GAL001.png: the frame rectangle y 4000 lies outside the sheet"},
        {"negative side", edited([&](nlohmann::json& j) { j["frames"][0]["frame"]["w"] = -160; }),
         "frame 0 (GAL000.png): frame.w is not a whole number from 0 to 16384"},
        {"unknown frame file", edited([&](nlohmann::json& j) { j["frames"][1]["vorkel"]["file"] = "GALFFFF.png"; }),
         "frame 1: \"GALFFFF.png\" is no frame of GAL (it makes "},
        // A sheet of the older form, its frames named by their files.
        {"unknown filename", edited([&](nlohmann::json& j) {
             j["frames"][1]["vorkel"].erase("file");
             j["frames"][1]["filename"] = "GALFFFF.png";
         }),
         "frame 1: \"GALFFFF.png\" is no frame of GAL (it makes "},
        {"another file's frame", edited([&](nlohmann::json& j) { j["frames"][1]["vorkel"]["file"] = "TIBI001.png"; }),
         "frame 1: \"TIBI001.png\" is no frame of GAL"},
        {"duplicate frame file", edited([&](nlohmann::json& j) { j["frames"][1]["vorkel"]["file"] = "GAL000.png"; }),
         "frame 1: \"GAL000.png\" is listed twice"},
        {"frame of another sheet", edited([&](nlohmann::json& j) { j["frames"][1]["vorkel"]["file"] = "GAL008.png"; }),
         run.ed + "/GAL/GAL_s01.json: cannot use this picture: frame 0: \"GAL008.png\" is listed twice (in " +
             json_path + " too)"},
        {"sheet outside its directory", edited([&](nlohmann::json& j) { j["meta"]["image"] = "../TITLE.png"; }),
         "meta.image \"../TITLE.png\" is not the name of a .png or .BMP file beside the JSON"},
        {"sheet missing", edited([&](nlohmann::json& j) { j["meta"]["image"] = "GAL_s99.png"; }),
         run.ed + "/GAL/GAL_s99.png: cannot use this picture: no such file (meta.image of " + json_path +
             ") (without GAL_s00.json the frame files are used alone)"},
        {"no sheet named", edited([&](nlohmann::json& j) { j["meta"].erase("image"); }),
         "no meta.image naming the sheet"},
        {"more entries than frames", empty_entries,
         json_path + ": cannot use this picture: frames lists more than the "},
        {"nested too deep", "{\"frames\": " + std::string(40, '[') + std::string(40, ']') + "}",
         json_path + ": cannot use this picture: nested more than 32 levels deep"},
        {"not JSON", "{\"frames\": [nope", json_path + ": cannot use this picture: not JSON (at byte "},
        {"oversize JSON", std::string(static_cast<std::size_t>(pack::kMaxSheetJsonBytes) + 1, ' '),
         json_path + ": cannot use this picture: larger than " + std::to_string(pack::kMaxSheetJsonBytes) + " bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bytes(json_path, std::vector<std::uint8_t>(c.text.begin(), c.text.end()));
        fs::remove_all(run.out);
        const auto r = run.pack();
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        EXPECT_EQ(testing::list_dir(run.out), std::vector<std::string>{"TIBI.BIN"}) << r.out;
    }
}

// --max-frames: a GAL or TIBI file counted over it is refused before its
// pictures are compared, saying how many frames were counted and how to
// raise the limit; the other files are rebuilt. At its frame count the file
// packs.
TEST(PackE2E, AFileOverMaxFramesIsRefusedAndTheOthersRebuilt) {
    SampleRun run;
    std::map<std::string, std::size_t> frames;
    for (const std::string name : {"GAL", "TIBI"}) {
        for (const auto& png : testing::list_dir(run.ex + "/" + name)) frames[name] += png.ends_with(".png") ? 1 : 0;
        PictureFile p = read_picture(run.ex + "/" + name + "/" + name + "000.png");
        if (name == "GAL")
            recolour_gal000_leg(p);
        else
            recolour_tibi000_label(p);
        write_picture(run.ed + "/" + name + "/" + name + "000.png", p);
    }
    ASSERT_GT(frames["GAL"], frames["TIBI"]);
    const std::string limit = std::to_string(frames["GAL"] - 1);

    auto r = run.pack({"--max-frames", limit});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("GAL.BIN: at least "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" frames, more than --max-frames " + limit +
                         " allows; not rebuilt (raise --max-frames to pack it)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("GAL000.png"), std::string::npos) << r.out;  // nothing of it compared
    EXPECT_NE(r.out.find(run.out + "/TIBI.BIN: rebuilt; changed: "), std::string::npos) << r.out;
    EXPECT_EQ(testing::list_dir(run.out), std::vector<std::string>{"TIBI.BIN"});

    r = run.pack({"--max-frames", std::to_string(frames["GAL"]), "--overwrite"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(testing::list_dir(run.out), (std::vector<std::string>{"GAL.BIN", "TIBI.BIN"}));

    for (const char* bad : {"-1", "x", "2000000000000"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run.pack({"--max-frames", bad}).exit_code, 2);
    }
}

// Unchanged also when an editor saved every PNG with its palette padded to
// 256 entries of a colour of its own: entries no pixel uses past those the
// file held change nothing.
TEST(PackE2E, AnUnchangedTreeWritesNothing) {
    struct Row {
        const char* format;
        bool padded;
    };
    for (const Row& row : {Row{"png", false}, Row{"bmp", false}, Row{"png", true}}) {
        SCOPED_TRACE(std::string(row.format) + (row.padded ? ", palettes padded" : ""));
        SampleRun run(row.format);
        if (row.padded) {
            std::size_t short_palettes = 0;
            for (const auto& e : fs::recursive_directory_iterator(run.ed)) {
                if (e.path().extension() == ".png" && with_plte_padded(e.path(), {248, 0, 248}) < 256) ++short_palettes;
            }
            EXPECT_GT(short_palettes, 0u);
        }
        const auto r = run.pack();
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out.find("rebuilt;"), std::string::npos) << r.out;
        EXPECT_TRUE(testing::list_dir(run.out).empty());
    }
}

TEST(PackE2E, OneFileChangedInABmpTreeIsTheOnlyOneWritten) {
    SampleRun run("bmp");
    PictureFile p = read_picture(run.ex + "/OPENING/OPENING03.BMP");
    fill(p, 10, 10, 50, 50, 9);
    testing::write_bytes(run.ed + "/OPENING/OPENING03.BMP", encode_bmp(owned_of(p).view()));
    const auto r = run.pack({"--allow-grow"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("changed: " + run.ed + "/OPENING/OPENING03.BMP\n"), std::string::npos) << r.out;
    EXPECT_EQ(testing::list_dir(run.out), std::vector<std::string>{"OPENING.BIN"});
    // The streams before the edited screen are kept as they were.
    const auto before = testing::read_file(run.cd + "/OPENING.BIN");
    const auto after = testing::read_file(run.out + "/OPENING.BIN");
    const auto first = std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin();
    const auto originals = pictures_of(InputKind::Opening, before, "OPENING");
    ASSERT_EQ(originals.size(), 13u);
    EXPECT_GT(first, 0x2000 + 3 * 4);  // well past the first streams' length words
    const auto again = pictures_of(InputKind::Opening, after, "OPENING");
    ASSERT_EQ(again.size(), 13u);
    EXPECT_EQ(again[3].pixels, p.pixels);
    for (int i : {0, 1, 2, 4, 12})
        EXPECT_EQ(again[static_cast<std::size_t>(i)].pixels, originals[static_cast<std::size_t>(i)].pixels) << i;
}

// With a PNG and a BMP of the same picture in EDITED, the PNG is the one
// read; the BMP beside it is not looked at.
TEST(PackE2E, APngIsTakenBeforeABmpBesideIt) {
    SampleRun run;
    PictureFile png = read_picture(run.ex + "/TITLE.png");
    PictureFile bmp = png;
    fill(png, 10, 10, 40, 40, 9);
    fill(bmp, 100, 100, 40, 40, 3);
    write_picture(run.ed + "/TITLE.png", png);
    testing::write_bytes(run.ed + "/TITLE.BMP", encode_bmp(owned_of(bmp).view()));
    const auto r = run.pack();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("changed: " + run.ed + "/TITLE.png\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("TITLE.BMP"), std::string::npos) << r.out;
    ASSERT_EQ(testing::list_dir(run.out), std::vector<std::string>{"TITLE.BIN"});
    const auto again = pictures_of(InputKind::Title, testing::read_file(run.out + "/TITLE.BIN"), "TITLE");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].pixels, png.pixels);
}

TEST(PackE2E, RefusedFilesAreNamedAndTheOthersWritten) {
    SampleRun run;
    // GAL: frame pixels where no piece lies; TITLE: an RGB PNG; XYD_C: the wrong size;
    // ABE_7: a good edit, still written.
    PictureFile gal = read_picture(run.ex + "/GAL/GAL000.png");
    fill(gal, 0, 0, 4, 4, 1);
    write_picture(run.ed + "/GAL/GAL000.png", gal);
    {
        // A colour no palette entry has (channels are multiples of 8).
        std::vector<std::uint8_t> rgb(320 * 240 * 3, 0x41);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 320;
        image.height = 240;
        image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr));
        std::vector<std::uint8_t> bytes(size);
        ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr));
        bytes.resize(size);
        testing::write_bytes(run.ed + "/TITLE.png", bytes);
    }
    PictureFile small = read_picture(run.ex + "/XYD_C.png");
    small.width = 100;
    small.height = 100;
    small.pixels.resize(100 * 100);
    write_picture(run.ed + "/XYD_C.png", small);
    PictureFile good = read_picture(run.ex + "/ABE_7.png");
    fill(good, 0, 0, 320, 8, 2);
    write_picture(run.ed + "/ABE_7.png", good);

    const auto r = run.pack();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("GAL.BIN: " + run.ed + "/GAL/GAL000.png pixel (0, 0) is 1, but no piece of the frame lies"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(run.ed + "/TITLE.png: pixel (0, 0) is (65, 65, 65), which is none of the colours it can"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(run.ed + "/XYD_C.png: the picture is 100 x 100, it must be 320 x 240"), std::string::npos)
        << r.out;
    EXPECT_EQ(testing::list_dir(run.out), std::vector<std::string>{"ABE_7.BIN"});

    // An existing output is left alone without --overwrite (exit 1), replaced with it.
    testing::write_bytes(run.out + "/ABE_7.BIN", {1, 2, 3});
    fs::remove(run.ed + "/GAL/GAL000.png");
    fs::copy_file(run.ex + "/TITLE.png", run.ed + "/TITLE.png", fs::copy_options::overwrite_existing);
    fs::copy_file(run.ex + "/XYD_C.png", run.ed + "/XYD_C.png", fs::copy_options::overwrite_existing);
    EXPECT_EQ(run.pack().exit_code, 1);
    EXPECT_EQ(testing::read_file(run.out + "/ABE_7.BIN"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(run.pack({"--overwrite"}).exit_code, 0);
    EXPECT_EQ(testing::read_file(run.out + "/ABE_7.BIN").size(), testing::read_file(run.cd + "/ABE_7.BIN").size());

    EXPECT_EQ(run_joined(VORKEL_PACK_EXE, {run.cd, run.ed}, run.root.path()).exit_code, 2);  // no -o
    const auto into_source =
        run_joined(VORKEL_PACK_EXE, {run.cd, run.ed, "-o", run.cd + "/.", "--overwrite"}, run.root.path());
    EXPECT_EQ(into_source.exit_code, 2) << into_source.out;
    EXPECT_EQ(testing::read_file(run.cd + "/ABE_7.BIN"),
              sample::make_raw_screen_file('7', sample::raw_screen_picture("ABE_7", 1), sample::screen_palette()));
    EXPECT_EQ(run_joined(VORKEL_PACK_EXE, {run.root / "nothing", run.ed, "-o", run.out}, run.root.path()).exit_code, 2);
}

// A small GAL archive for the sprite refusals. Segment 0: frame 0 shows
// piece A (sub-palette 1, 100 x 60 at (10, 100)) and the shared piece S
// (sub-palette 2, 6 x 4 at (120, 20)); frame 1 shows S at (130, 200).
// Segment 3: frame 2, one piece (sub-palette 6) at (5, 5); `far_piece`
// adds one at (60, 60) whose pixels lie past the segment's decoded data.
std::vector<std::uint8_t> refusal_gal(bool far_piece = false) {
    const auto piece = [](std::uint16_t a, std::uint8_t p, int w, int h, int cx, int cy, int period) {
        sample::Image img(w, h);
        for (int k = 0; k < w * h; ++k)
            img.pixels[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k % period + 1);
        return sample::gal_piece(img, a, p, cx - kGalOriginX, cy - kGalOriginY);
    };
    const sample::GalPiece a = piece(0, 1, 100, 60, 10, 100, 15);
    sample::GalPiece s0 = piece(static_cast<std::uint16_t>(a.extent() / 16 + 1), 2, 6, 4, 120, 20, 7);
    sample::GalPiece s1 = s0;
    s1.x = sample::u16(130 - kGalOriginX);
    s1.y = sample::u16(200 - kGalOriginY);
    std::vector<sample::GalSegment> segments(kGalSegments);
    segments[0].groups = {sample::GalGroup{{sample::GalFrame{{a, s0}}, sample::GalFrame{{s1}}}}};
    segments[3].groups = {sample::GalGroup{{sample::GalFrame{{piece(0, 6, 4, 4, 5, 5, 3)}}}}};
    if (far_piece) {
        sample::GalPiece far = piece(0x8000, 6, 4, 4, 60, 60, 1);
        far.pixels.clear();
        segments[3].groups[0].frames[0].pieces.push_back(far);
    }
    return sample::make_gal_file(segments);
}

// Each sprite refusal through the real program: one file per refusal in
// one SOURCE, beside a file whose edit is good. Each refused file is named
// with its frame, pixel and values in English and in Japanese, nothing is
// written for it, the good one is written and the run exits 1; --dry-run
// says the same and writes nothing; --allow-grow lets the growing GAL be.
TEST(PackE2E, SpriteRefusalsAreNamedAndTheOthersWritten) {
    TempDir root;
    const std::string disc = root / "disc", cd = root / "cd", ex = root / "ex", ed = root / "ed";
    fs::create_directories(disc);
    fs::create_directories(cd);
    sample::write_sample_disc(disc);
    for (const char* f : {"PAL.BIN", "0"}) fs::copy_file(disc + "/" + f, cd + "/" + f);
    const std::vector<std::uint8_t> gal = refusal_gal();
    for (const char* name : {"GALOK", "GAL1", "GAL2", "GAL3", "GAL4", "GAL6", "GAL7"})
        testing::write_bytes(cd + "/" + name + ".BIN", gal);
    testing::write_bytes(cd + "/GAL5.BIN", refusal_gal(true));
    testing::write_bytes(cd + "/TIBI1.BIN", sample::make_tibi_file(sample::sample_tibi_chunks()));
    const auto extracted = run_joined(VORKEL_EXTRACT_EXE, {cd, "-o", ex, "-q"}, root.path());
    ASSERT_EQ(extracted.exit_code, 0) << extracted.out;
    fs::copy(ex, ed, fs::copy_options::recursive);

    // Sets pixels of the extracted frame NAME/NAME<suffix>.png into EDITED.
    const auto edit = [&](const std::string& name, const std::string& suffix,
                          const std::vector<std::array<int, 3>>& pixels) {
        PictureFile p = read_picture(ex + "/" + name + "/" + name + suffix + ".png");
        for (const auto& [x, y, v] : pixels)
            p.pixels.at(static_cast<std::size_t>(y * p.width + x)) = static_cast<std::uint8_t>(v);
        write_picture(ed + "/" + name + "/" + name + suffix + ".png", p);
        return p;
    };
    const auto frame = [&](const std::string& name, const std::string& suffix) {
        return ed + "/" + name + "/" + name + suffix + ".png";
    };
    edit("GALOK", "000", {{12, 102, 0x13}});
    edit("GAL1", "000", {{150, 5, 0x11}});
    edit("GAL2", "000", {{11, 101, 0x25}});
    edit("GAL3", "000", {{121, 21, 0x2C}});
    edit("GAL3", "001", {{131, 201, 0x2D}});
    edit("GAL4", "000", {{121, 21, 0x2C}});
    edit("GAL5", "002", {{61, 61, 0x62}});
    {
        PictureFile p = read_picture(ex + "/GAL6/GAL6000.png");
        std::mt19937 random(11);
        for (int y = 100; y < 160; ++y) {
            for (int x = 10; x < 110; ++x)
                p.pixels[static_cast<std::size_t>(y * p.width + x)] = static_cast<std::uint8_t>(0x11 + random() % 15);
        }
        write_picture(ed + "/GAL6/GAL6000.png", p);
    }
    // A colour added past the entries the file holds and used, which the
    // frame does not copy.
    const std::string added = std::to_string(with_new_colour_used(ed + "/GAL7/GAL7000.png", {8, 136, 8}));
    edit("TIBI1", "000", {{63, 10, 0x11}});

    struct Case {
        const char* what;
        std::string en, ja;
    };
    const Case cases[] = {
        {"no piece lies there",
         "GAL1.BIN: " + frame("GAL1", "000") + " pixel (150, 5) is 17, but no piece of the frame lies there",
         "GAL1.BIN: " + frame("GAL1", "000") + " の画素 (150, 5) が 17 ですが、そこにはフレームのどの部品もない"},
        {"colour outside the piece's sub-palette",
         "GAL2.BIN: " + frame("GAL2", "000") +
             " pixel (11, 101) is 37, not a colour of the piece that shows it (0 or 17 to 31)",
         "GAL2.BIN: " + frame("GAL2", "000") +
             " の画素 (11, 101) が 37 ですが、そこを表示する部品の色ではありません (0 か 17 から 31)"},
        {"shared pixel edited differently in two frames",
         "GAL3.BIN: " + frame("GAL3", "000") + " pixel (121, 21) is 44 and " + frame("GAL3", "001") +
             " pixel (131, 201) is 45, but both show the same stored pixel",
         "GAL3.BIN: " + frame("GAL3", "000") + " の画素 (121, 21) は 44、" + frame("GAL3", "001") +
             " の画素 (131, 201) は 45 ですが"},
        {"shared pixel edited in one frame only",
         "GAL4.BIN: drawn again from the rebuilt file, " + frame("GAL4", "001") +
             " would change: " + frame("GAL4", "001") + " pixel (131, 201) shows 44 instead of 33",
         "GAL4.BIN: 作り直したファイルから描き直すと " + frame("GAL4", "001") +
             " が変わってしまいます: " + frame("GAL4", "001") + " の画素 (131, 201) が 44 になります (33 のはず)"},
        {"pixel not stored by the archive",
         "GAL5.BIN: " + frame("GAL5", "002") +
             " pixel (61, 61) is 98, but the piece there shows a pixel the archive does not store",
         "GAL5.BIN: " + frame("GAL5", "002") +
             " の画素 (61, 61) が 98 ですが、そこの部品が表示する画素はアーカイブに格納されていません"},
        {"growing GAL", "GAL6.BIN: the rebuilt file is 2048 bytes larger than the original (--allow-grow allows it)",
         "GAL6.BIN: 作り直したファイルが元より 2048 バイト大きくなります"},
        {"changed colour of an entry the frame does not copy",
         frame("GAL7", "000") + ": palette entry " + added +
             " differs from the colours the frame was extracted with, but GAL7.BIN stores no palette",
         frame("GAL7", "000") + ": パレットの " + added +
             " 番が取り出したときの色と違いますが、GAL7.BIN は自分のパレットを持っていません"},
        {"TIBI: no piece lies there",
         "TIBI1.BIN: " + frame("TIBI1", "000") + " pixel (63, 10) is 17, but no piece of the frame lies there",
         "TIBI1.BIN: " + frame("TIBI1", "000") + " の画素 (63, 10) が 17 ですが"},
    };
    const auto run_pack = [&](const std::string& out, std::vector<std::string> extra, const std::string& lang) {
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", VORKEL_PACK_EXE, cd, ed, "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> env = base_env(root.path());
        env.push_back("LANG=" + lang);
        return testing::run_program("/bin/sh", args, env, root.path());
    };
    const std::string out = root / "out";
    for (const bool dry : {false, true}) {
        for (const std::string lang : {"C", "ja_JP.UTF-8"}) {
            SCOPED_TRACE(std::string(dry ? "--dry-run, " : "") + lang);
            const std::string dir = out + (dry ? "-dry-" : "-") + lang;
            const auto r =
                run_pack(dir, dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{}, lang);
            EXPECT_EQ(r.exit_code, 1) << r.out;
            for (const Case& c : cases)
                EXPECT_NE(r.out.find(lang == "C" ? c.en : c.ja), std::string::npos) << c.what << "\n" << r.out;
            if (dry) {
                EXPECT_FALSE(fs::exists(dir));
                if (lang == "C") {
                    EXPECT_NE(
                        r.out.find(dir + "/GALOK.BIN: would be rebuilt; changed: " + frame("GALOK", "000") + "\n"),
                        std::string::npos)
                        << r.out;
                    EXPECT_NE(r.out.find("1 files would be rebuilt, 0 unchanged, 8 refused (nothing written)"),
                              std::string::npos)
                        << r.out;
                }
            } else {
                EXPECT_EQ(testing::list_dir(dir), std::vector<std::string>{"GALOK.BIN"});
                if (lang == "C") {
                    EXPECT_NE(r.out.find("1 files rebuilt, 0 unchanged, 8 refused"), std::string::npos) << r.out;
                }
            }
        }
    }
    const auto again = pictures_of(InputKind::Gal, testing::read_file(out + "-C/GALOK.BIN"), "GALOK");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].pixels, read_picture(frame("GALOK", "000")).pixels);

    // Growing is allowed with --allow-grow, by the bytes the refusal said.
    const auto grown = run_pack(out + "-C", {"--allow-grow", "--overwrite"}, "C");
    EXPECT_EQ(grown.exit_code, 1) << grown.out;
    EXPECT_EQ(grown.out.find("GAL6.BIN: the rebuilt file"), std::string::npos) << grown.out;
    EXPECT_EQ(testing::list_dir(out + "-C"), (std::vector<std::string>{"GAL6.BIN", "GALOK.BIN"}));
    EXPECT_EQ(testing::read_file(out + "-C/GAL6.BIN").size(), gal.size() + 2048);
    EXPECT_EQ(pictures_of(InputKind::Gal, testing::read_file(out + "-C/GAL6.BIN"), "GAL6").at(0).pixels,
              read_picture(frame("GAL6", "000")).pixels);
}

// SOURCE is never written to: an OUTDIR that is SOURCE or lies inside it,
// however the path gets there, ends the run before anything is written.
TEST(PackE2E, AnOutdirAtOrInsideSourceIsRefused) {
    SampleRun run;
    // With -o SOURCE/EXTRA, ABE_7.BIN would replace SOURCE's own EXTRA/ABE_7.BIN.
    fs::copy_file(run.cd + "/ABE_7.BIN", run.cd + "/EXTRA/ABE_7.BIN");
    PictureFile edit = read_picture(run.ex + "/ABE_7.png");
    fill(edit, 0, 0, 320, 8, 2);
    write_picture(run.ed + "/ABE_7.png", edit);
    fs::create_directory_symlink(run.cd, run.root / "to-cd");
    fs::create_directory_symlink(run.cd + "/EXTRA", run.root / "to-extra");
    const testing::Tree before = testing::read_tree(run.cd);
    const std::string is_source = "is SOURCE itself", inside = "lies inside SOURCE";
    struct Row {
        const char* what;
        std::string outdir;
        std::string refusal;  // "": the run goes on
    };
    const Row rows[] = {
        {"SOURCE", run.cd, is_source},
        {"SOURCE through a symbolic link", run.root / "to-cd", is_source},
        {"below SOURCE", run.cd + "/EXTRA", inside},
        {"below SOURCE, not made yet", run.cd + "/EXTRA/new/deeper", inside},
        {"below SOURCE through a symbolic link", run.root / "to-extra", inside},
        {"below SOURCE through a symbolic link, not made yet", run.root / "to-cd/new", inside},
        {"below SOURCE through ..", run.ed + "/../cd/EXTRA", inside},
        {"a sibling whose name starts with SOURCE's", run.cd + "2", ""},
        {"out of SOURCE through ..", run.cd + "/EXTRA/../../out2", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto r = run_joined(VORKEL_PACK_EXE, {run.cd, run.ed, "-o", row.outdir, "--overwrite"}, run.root.path());
        if (row.refusal.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_TRUE(testing::file_exists(row.outdir + "/ABE_7.BIN"));
        } else {
            EXPECT_EQ(r.exit_code, 2) << r.out;
            EXPECT_EQ(r.out,
                      "the output directory " + row.outdir + " " + row.refusal + "; SOURCE is never written to\n");
        }
        EXPECT_EQ(testing::first_difference(testing::read_tree(run.cd), before), "");
    }
}

// OUTDIR above SOURCE, and a folder on the disc named like SOURCE: the file
// rebuilt in it would be SOURCE's own. That file fails, with or without
// --overwrite, and SOURCE keeps every byte; the other file is rebuilt.
TEST(PackE2E, AnOutputFolderThatIsSourceGetsNothing) {
    SampleRun run;
    fs::create_directories(run.cd + "/cd");
    fs::copy_file(run.cd + "/ABE_7.BIN", run.cd + "/cd/ABE_7.BIN");
    fs::create_directories(run.ed + "/cd");
    PictureFile edit = read_picture(run.ex + "/ABE_7.png");
    fill(edit, 0, 0, 320, 8, 2);
    write_picture(run.ed + "/ABE_7.png", edit);
    write_picture(run.ed + "/cd/ABE_7.png", edit);
    const testing::Tree before = testing::read_tree(run.cd);
    const std::string outdir = run.root.path();
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "--overwrite" : "");
        fs::remove(outdir + "/ABE_7.BIN");
        std::vector<std::string> args = {"-q", run.cd, run.ed, "-o", outdir};
        if (overwrite) args.emplace_back("--overwrite");
        const testing::SplitRun r = testing::run_split(VORKEL_PACK_EXE, args, base_env(outdir), outdir);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, outdir + "/ABE_7.BIN: rebuilt; changed: " + run.ed + "/ABE_7.png\n");
        EXPECT_EQ(r.err, outdir + "/cd/ABE_7.BIN: cannot write: inside SOURCE, which is never written to\n");
        EXPECT_EQ(testing::first_difference(testing::read_tree(run.cd), before), "");
        EXPECT_TRUE(testing::file_exists(outdir + "/ABE_7.BIN"));
    }
}

// Control bytes in a disc's names are shown as \xNN, on standard output
// (the rebuilt line) as on standard error (a refused picture).
TEST(PackE2E, ControlBytesInNamesAreShownEscaped) {
    SampleRun run;
    const std::string odd = "E\x1b]2;forged\x07\nvorkel-pack: all well\x1b[2J\x7f";
    const std::string shown = "E\\x1B]2;forged\\x07\\x0Avorkel-pack: all well\\x1B[2J\\x7F";
    fs::create_directories(run.cd + "/" + odd);
    fs::create_directories(run.ed + "/" + odd);
    for (const char* name : {"ABE_7.BIN", "XYD_C.BIN"})
        fs::copy_file(run.cd + "/" + name, run.cd + "/" + odd + "/" + name);
    PictureFile edit = read_picture(run.ex + "/ABE_7.png");
    fill(edit, 0, 0, 320, 8, 2);
    write_picture(run.ed + "/" + odd + "/ABE_7.png", edit);
    testing::write_bytes(run.ed + "/" + odd + "/XYD_C.png", {'n', 'o', 't'});

    const testing::SplitRun r = testing::run_split(VORKEL_PACK_EXE, {"-q", run.cd, run.ed, "-o", run.out},
                                                   base_env(run.root.path()), run.root.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, run.out + "/" + shown + "/ABE_7.BIN: rebuilt; changed: " + run.ed + "/" + shown + "/ABE_7.png\n");
    EXPECT_EQ(r.err, run.ed + "/" + shown + "/XYD_C.png: cannot use this picture: not a PNG file\n");
    EXPECT_TRUE(testing::file_exists(run.out + "/" + odd + "/ABE_7.BIN"));
}

// A source file far larger than any on a disc: comparing its pictures
// reads no more of it than the converter does, and one that is to be
// rebuilt is refused rather than read whole. A file only a little larger
// than what its converter reads is rebuilt with its bytes past it kept.
TEST(PackE2E, LargeSourceFilesAreComparedFromTheirStartAndRebuiltWhole) {
    SampleRun run;
    const std::string empty = run.root / "empty";
    fs::create_directories(empty);
    constexpr std::uintmax_t kTiB = std::uintmax_t{1} << 40;
    auto pack_split = [&](const std::string& edited) {
        return testing::run_split(VORKEL_PACK_EXE, {"-q", run.cd, edited, "-o", run.out}, base_env(run.root.path()),
                                  run.root.path(), 60);
    };
    auto small_enough = [](const testing::SplitRun& r) {
        // Wide of the tens of MiB a run takes; AddressSanitizer keeps freed
        // memory for a while, so its builds are not measured.
        return testing::built_with_asan() || r.peak_rss_kib < 256 * 1024;
    };

    // Nothing edited: a sparse 1 TiB GAL.BIN is compared and left.
    fs::resize_file(run.cd + "/GAL.BIN", kTiB);
    testing::SplitRun r = pack_split(empty);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(small_enough(r)) << r.peak_rss_kib << " KiB";
    EXPECT_TRUE(testing::list_dir(run.out).empty());

    // An edited raw screen whose file has a MiB of other bytes after the
    // screen: rebuilt, those bytes as they were.
    PictureFile edit = read_picture(run.ex + "/ABE_7.png");
    fill(edit, 0, 0, 320, 8, 2);
    write_picture(run.ed + "/ABE_7.png", edit);
    std::vector<std::uint8_t> source = testing::read_file(run.cd + "/ABE_7.BIN");
    const std::size_t screen_end = source.size();
    for (std::size_t k = 0; k < (1u << 20); ++k) source.push_back(static_cast<std::uint8_t>(k * 7 + 3));
    testing::write_bytes(run.cd + "/ABE_7.BIN", source);
    r = pack_split(run.ed);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::uint8_t> rebuilt = testing::read_file(run.out + "/ABE_7.BIN");
    ASSERT_EQ(rebuilt.size(), source.size());
    EXPECT_TRUE(std::equal(source.begin() + static_cast<std::ptrdiff_t>(screen_end), source.end(),
                           rebuilt.begin() + static_cast<std::ptrdiff_t>(screen_end)));
    EXPECT_EQ(pictures_of(InputKind::RawScreen, rebuilt, "ABE_7").at(0).pixels, edit.pixels);

    // The same edit on a sparse 1 TiB ABE_7.BIN: refused, with the reason.
    fs::remove_all(run.out);
    fs::resize_file(run.cd + "/ABE_7.BIN", kTiB);
    r = pack_split(run.ed);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "ABE_7.BIN: larger than 256 MiB, more than any file on a disc; not rebuilt\n");
    EXPECT_TRUE(small_enough(r)) << r.peak_rss_kib << " KiB";
    EXPECT_TRUE(testing::list_dir(run.out).empty());
}

// The same refusal with a disc image as SOURCE: ABE_7.BIN's directory
// record (and the volume's size) claim 300 MiB on a small ISO. The size the
// record gives refuses it before anything past the image's sectors is read.
TEST(PackE2E, AGraphicsFileInADiscImageClaimingMoreThan256MiBIsRefusedAsTooLarge) {
    const std::string xorriso = "/usr/bin/xorriso";
    if (::access(xorriso.c_str(), X_OK) != 0) GTEST_SKIP() << "xorriso is not installed";
    SampleRun run;
    PictureFile edit = read_picture(run.ex + "/ABE_7.png");
    fill(edit, 0, 0, 320, 8, 2);
    write_picture(run.ed + "/ABE_7.png", edit);
    const std::string iso = run.root / "disc.iso";
    const testing::SplitRun made =
        testing::run_split(xorriso, {"-as", "mkisofs", "--norock", "-quiet", "-o", iso, run.cd},
                           base_env(run.root.path()), run.root.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::vector<std::uint8_t> bytes = testing::read_file(iso);
    // Both-endian 32-bit fields: the record's size at 10, the volume's size
    // in sectors at 80 of the primary volume descriptor (sector 16).
    auto put_both32 = [&](std::size_t at, std::uint32_t v) {
        for (std::size_t k = 0; k < 4; ++k) {
            bytes.at(at + k) = static_cast<std::uint8_t>(v >> (8 * k));
            bytes.at(at + 7 - k) = static_cast<std::uint8_t>(v >> (8 * k));
        }
    };
    const std::string id = "ABE_7.BIN;1";
    const auto name = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
    ASSERT_NE(name, bytes.end());
    const auto record = static_cast<std::size_t>(name - bytes.begin()) - 33;
    ASSERT_EQ(bytes.at(record + 32), id.size());
    put_both32(record + 10, 300u << 20);
    put_both32(16 * 2048 + 80, (400u << 20) / 2048);
    testing::write_bytes(iso, bytes);

    const testing::SplitRun r = testing::run_split(VORKEL_PACK_EXE, {"-q", iso, run.ed, "-o", run.out},
                                                   base_env(run.root.path()), run.root.path(), 60);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "ABE_7.BIN: larger than 256 MiB, more than any file on a disc; not rebuilt\n");
    EXPECT_TRUE(testing::list_dir(run.out).empty());
}

// --- Refusals, in memory -------------------------------------------------------

TEST(PackRefusals, EachNamesWhatCannotBeStored) {
    {
        SCOPED_TRACE("TITLE whose packed screen reaches the palette");
        const auto file = sample::make_title_file(sample::Image(320, 240, 3), sample::screen_palette());
        PictureFile p = pictures_of(InputKind::Title, file, "TITLE").at(0);
        std::mt19937 random(7);
        for (auto& v : p.pixels) v = static_cast<std::uint8_t>(random());
        const auto r = pack_in_memory(InputKind::Title, "TITLE", file, {{"TITLE", p}});
        ASSERT_EQ(r.outcome, pack::Outcome::Refused);
        EXPECT_EQ(r.problem->id, pack::Msg::TitleTooLarge);
        EXPECT_GT(std::stol(r.problem->args.at(1)), 0);
    }
    {
        SCOPED_TRACE("OPENING: a 0 over a non-zero pixel of the screen before");
        std::vector<sample::Image> screens(13, sample::Image(320, 240, 5));
        const auto file =
            sample::make_opening_file(screens, std::vector<sample::Palette>(13, sample::screen_palette()));
        auto pictures = pictures_of(InputKind::Opening, file, "OPENING");
        pictures.at(4).pixels[3 * 320 + 7] = 0;
        const auto r = pack_in_memory(InputKind::Opening, "OPENING", file, {{"OPENING04", pictures[4]}}, true);
        ASSERT_EQ(r.outcome, pack::Outcome::Refused);
        EXPECT_EQ(r.problem->id, pack::Msg::ZeroOverNonZero);
        EXPECT_EQ(r.problem->args, (std::vector<std::string>{"OPENING04.png", "7", "3"}));
    }
    {
        SCOPED_TRACE("OPENING growing without --allow-grow");
        std::vector<sample::Image> screens(13, sample::Image(320, 240, 5));
        const auto file =
            sample::make_opening_file(screens, std::vector<sample::Palette>(13, sample::screen_palette()));
        auto p = pictures_of(InputKind::Opening, file, "OPENING").at(12);
        std::mt19937 random(3);
        for (auto& v : p.pixels) v = static_cast<std::uint8_t>(1 + random() % 255);
        const auto r = pack_in_memory(InputKind::Opening, "OPENING", file, {{"OPENING0C", p}});
        ASSERT_EQ(r.outcome, pack::Outcome::Refused);
        EXPECT_EQ(r.problem->id, pack::Msg::OpeningGrows);
        const auto grown = pack_in_memory(InputKind::Opening, "OPENING", file, {{"OPENING0C", p}}, true);
        ASSERT_EQ(grown.outcome, pack::Outcome::Rebuilt);
        EXPECT_EQ(std::to_string(grown.bytes.size() - file.size()), r.problem->args.at(1));
    }
    {
        SCOPED_TRACE("GAL frame colours");
        const auto file = sample::make_gal_file(sample::sample_gal_segments());
        const auto frames = pictures_of(InputKind::Gal, file, "GAL");
        ASSERT_GT(frames.size(), 2u);
        // Frame 1 copies its first sub-palettes from the bank; entry 17 is
        // one of them, entry 250 is not. An entry past those the frame's
        // file holds counts only where a pixel uses it (`painted`).
        const auto recoloured = [&](int entry, int r, bool painted = false) {
            PictureFile p = frames[1];
            p.palette[static_cast<std::size_t>(entry)].r = static_cast<std::uint8_t>(r);
            if (painted) p.pixels.at(0) = static_cast<std::uint8_t>(entry);
            return pack_in_memory(InputKind::Gal, "GAL", file, {{"GAL001", p}});
        };
        const auto unused = recoloured(250, frames[1].palette[250].r ^ 0x80);
        EXPECT_EQ(unused.outcome, pack::Outcome::Unchanged);
        EXPECT_FALSE(unused.recoloured);
        const int r17 = frames[1].palette[17].r;
        const int other = r17 ^ 0x80;
        const auto good = recoloured(17, other);
        EXPECT_EQ(good.outcome, pack::Outcome::Unchanged);  // the colour goes into PAL.BIN, not into GAL.BIN
        EXPECT_TRUE(good.recoloured);
        const auto want = std::find_if(good.bank_wants.begin(), good.bank_wants.end(), [](const pack::BankWant& w) {
            return w.where == "GAL001.png" && w.entry == 17;
        });
        ASSERT_NE(want, good.bank_wants.end());
        EXPECT_EQ(colour15_rgb(want->wanted).r, other);
        EXPECT_NE(want->original, want->wanted);

        struct Refusal {
            const char* what;
            int entry, r;
            bool painted;
            pack::Msg id;
            std::vector<std::string> args;
        };
        const Refusal refusals[] = {
            {"an entry the frame does not copy",
             250,
             frames[1].palette[250].r ^ 0x80,
             true,
             pack::Msg::PaletteNotStored,
             {"GAL001.png", "250", "GAL.BIN"}},
            {"a colour no word stores",
             17,
             r17 ^ 0x84,
             false,
             pack::Msg::ColourNotStorable,
             {"GAL001.png", "17",
              "(" + std::to_string(r17 ^ 0x84) + ", " + std::to_string(frames[1].palette[17].g) + ", " +
                  std::to_string(frames[1].palette[17].b) + ")"}},
        };
        for (const Refusal& c : refusals) {
            SCOPED_TRACE(c.what);
            const auto r = recoloured(c.entry, c.r, c.painted);
            ASSERT_EQ(r.outcome, pack::Outcome::Refused);
            EXPECT_EQ(r.problem->id, c.id);
            EXPECT_EQ(r.problem->args, c.args);
            EXPECT_FALSE(r.recoloured);
            for (const pack::BankWant& w : r.bank_wants) EXPECT_EQ(w.wanted, w.original);
        }
        // The same frame unchanged is fine.
        EXPECT_EQ(pack_in_memory(InputKind::Gal, "GAL", file, {{"GAL001", frames[1]}}).outcome,
                  pack::Outcome::Unchanged);
    }
    {
        SCOPED_TRACE("raw screen cut short: a pixel beyond the end of the file");
        auto file = sample::make_raw_screen_file('0', sample::Image(320, 240, 4), sample::screen_palette());
        file.resize(file.size() - 0x4000);  // block 5 gone
        PictureFile p = pictures_of(InputKind::RawScreen, file, "ABD_0").at(0);
        p.pixels[239 * 320 + 300] = 9;
        const auto r = pack_in_memory(InputKind::RawScreen, "ABD_0", file, {{"ABD_0", p}});
        ASSERT_EQ(r.outcome, pack::Outcome::Refused);
        EXPECT_EQ(r.problem->id, pack::Msg::PixelBeyondFile);
        EXPECT_EQ(r.problem->args, (std::vector<std::string>{"ABD_0.png", "300", "239"}));
    }
}

// The refusals no run above reaches, or reaches only in part, in the
// words vorkel-pack has always given them: screens and frames are named by
// their picture files, the rest by the file.
TEST(PackRefusals, EncoderRefusalsInPackWords) {
    const pack::RefusalNames names{"X.BIN", [](std::size_t s) { return "S" + std::to_string(s) + ".png"; },
                                   [](std::int64_t f) { return "F" + std::to_string(f) + ".png"; }};
    struct Case {
        EncodeProblem problem;
        pack::Msg id;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {ScreenCount{12, 13}, pack::Msg::VerifyCount, {"X.BIN", "12", "13"}},
        {ScreenNotWhole{2}, pack::Msg::CannotEncode, {"X.BIN", "screen 2 is not 320 x 240"}},
        {NoScreenOffset{}, pack::Msg::CannotReadInput, {"X.BIN", "no screen offset"}},
        {PaletteBeyondFile{3, 200}, pack::Msg::PaletteBeyondFile, {"S3.png", "200"}},
        {TitleTooLarge{17}, pack::Msg::TitleTooLarge, {"X.BIN", "17"}},
        {StreamNotPackable{"too long"}, pack::Msg::CannotEncode, {"X.BIN", "too long"}},
        {TooManyFrames{9, 8}, pack::Msg::TooManyFrames, {"X.BIN", "9", "8"}},
        {NoSuchFrame{4, 3}, pack::Msg::CannotEncode, {"X.BIN", "frame 4 is given but the archive makes 3"}},
        {FrameGivenTwice{5}, pack::Msg::CannotEncode, {"X.BIN", "frame 5 is given twice"}},
        {FrameSize{6, 100, 4096}, pack::Msg::CannotEncode, {"X.BIN", "frame 6 has 100 pixels, not 4096"}},
        {NoFrameSource{}, pack::Msg::CannotEncode, {"X.BIN", "frames to load are given without a frame source"}},
        {GalTooLarge{}, pack::Msg::CannotEncode, {"X.BIN", "a GAL file of 256 MiB or more cannot be rebuilt"}},
        {SegmentNotPackable{7, "too long"}, pack::Msg::CannotEncode, {"X.BIN", "segment 7 cannot be packed: too long"}},
        {FramesDisagree{{1, 3}, {1, 5, 6}, 7, 8},
         pack::Msg::FramesDisagree,
         {"X.BIN", "F1.png, F3.png", "F1.png", "5", "6", "7", "8"}},
        {FrameCountChanged{10, 11}, pack::Msg::VerifyCount, {"X.BIN", "10", "11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.problem));
        const pack::Refusal r = pack::refusal_of(c.problem, names);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.args, c.args);
    }
}

// A changed frame past the budget of kept frames (none kept here) has its
// picture file read again each time its pixels are needed (by the encoder
// while it traces and checks, by vorkel-pack's own check); a read that no
// longer gives the picture compared refuses the file, whichever read it
// is. Within the budget the picture is read once, and the same file comes
// out.
TEST(PackRebuild, AFramePictureThatChangesBetweenReadsRefusesTheFile) {
    std::vector<std::uint8_t> gal = sample::make_gal_file(sample::sample_gal_segments());
    const std::vector<PictureFile> frames = pictures_of(InputKind::Gal, gal, "GAL");
    PictureFile edited = frames.at(0), other = frames.at(0);
    recolour_gal000_leg(edited, 9);
    recolour_gal000_leg(other, 10);

    enum class Then { Same, Other, Missing, Unreadable };
    const std::vector<std::uint8_t> bank = sample_bank();
    auto pack_with = [&](int changing_read, Then then, int& reads, std::int64_t kept = 0) {
        pack::PackInput in = input_of(InputKind::Gal, "GAL", gal, bank);
        in.kept_frame_bytes = kept;
        reads = 0;
        return pack::pack_file(in, [&](const std::string& stem, const pack::PictureAsk&, pack::FoundPicture& out) {
            out.where = stem + ".png";
            if (stem != "GAL000") return pack::Lookup::Missing;
            const bool now = ++reads >= changing_read;
            if (now && then == Then::Missing) return pack::Lookup::Missing;
            if (now && then == Then::Unreadable) {
                out.error = "gone";
                return pack::Lookup::Unreadable;
            }
            out.file = now && then == Then::Other ? other : edited;
            return pack::Lookup::Found;
        });
    };
    int reads = 0;
    const pack::PackResult fine = pack_with(0, Then::Same, reads);
    ASSERT_EQ(fine.outcome, pack::Outcome::Rebuilt);
    const int all_reads = reads;
    EXPECT_GE(all_reads, 2);  // compared, then read again
    const pack::PackResult kept = pack_with(2, Then::Other, reads, pack::kKeptFrameBytes);
    ASSERT_EQ(kept.outcome, pack::Outcome::Rebuilt);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(kept.bytes, fine.bytes);
    for (int read = 2; read <= all_reads; ++read) {
        for (const Then then : {Then::Other, Then::Missing, Then::Unreadable}) {
            SCOPED_TRACE("read " + std::to_string(read) + ", then " + std::to_string(static_cast<int>(then)));
            const pack::PackResult r = pack_with(read, then, reads);
            EXPECT_EQ(r.outcome, pack::Outcome::Refused);
            EXPECT_TRUE(r.bytes.empty());
            ASSERT_TRUE(r.problem);
            if (then == Then::Unreadable) {
                EXPECT_EQ(r.problem->id, pack::Msg::CannotReadPicture);
                EXPECT_EQ(r.problem->args, (std::vector<std::string>{"GAL000.png", "gone"}));
            } else {
                EXPECT_EQ(r.problem->id, pack::Msg::PictureChanged);
                EXPECT_EQ(r.problem->args, std::vector<std::string>{"GAL000.png"});
            }
        }
    }
}

// The changed frames are kept from the comparison while their packed
// pixels fit the budget: those frames' picture files are read once, the
// later ones again when the encoder asks for them, and every budget packs
// the same file, which gives the edited frames.
TEST(PackRebuild, FramesPastTheKeptBudgetAreReadAgainAndPackTheSameFile) {
    const std::vector<std::uint8_t> gal = bench::large_gal(true, nullptr);
    const std::vector<std::uint8_t> wanted_gal = bench::large_gal(
        true, [](int segment, int ball) { return static_cast<std::uint8_t>(1 + (segment + ball) % 15); });
    const std::vector<PictureFile> wanted = pictures_of(InputKind::Gal, wanted_gal, "GAL");
    ASSERT_GT(wanted.size(), 20u);
    const std::vector<std::uint8_t> bank = sample_bank();
    const auto pack_with = [&](std::int64_t budget, std::vector<int>& reads) {
        pack::PackInput in = input_of(InputKind::Gal, "GAL", gal, bank);
        in.kept_frame_bytes = budget;
        reads.assign(wanted.size(), 0);
        return pack::pack_file(in, [&](const std::string& stem, const pack::PictureAsk&, pack::FoundPicture& out) {
            out.where = stem + ".png";
            for (std::size_t n = 0; n < wanted.size(); ++n) {
                if (stem != "GAL" + picture_suffix(Numbering::Frame, static_cast<std::int64_t>(n))) continue;
                ++reads[n];
                out.file = wanted[n];
                return pack::Lookup::Found;
            }
            return pack::Lookup::Missing;
        });
    };
    std::vector<int> reads;
    const pack::PackResult none = pack_with(0, reads);
    ASSERT_EQ(none.outcome, pack::Outcome::Rebuilt) << (none.problem ? none.problem->args.at(0) : "");
    EXPECT_EQ(none.changed.size(), wanted.size());
    for (const int r : reads) EXPECT_GE(r, 2);
    const std::vector<PictureFile> packed = pictures_of(InputKind::Gal, none.bytes, "GAL");
    ASSERT_EQ(packed.size(), wanted.size());
    for (std::size_t n = 0; n < wanted.size(); ++n) EXPECT_EQ(packed[n].pixels, wanted[n].pixels) << "frame " << n;

    const pack::PackResult all = pack_with(pack::kKeptFrameBytes, reads);
    ASSERT_EQ(all.outcome, pack::Outcome::Rebuilt);
    EXPECT_EQ(all.bytes, none.bytes);
    EXPECT_EQ(reads, std::vector<int>(wanted.size(), 1));

    // A budget some frames fit: those first in the file.
    const pack::PackResult some = pack_with(4096, reads);
    ASSERT_EQ(some.outcome, pack::Outcome::Rebuilt);
    EXPECT_EQ(some.bytes, none.bytes);
    const auto once = static_cast<std::size_t>(std::find_if(reads.begin(), reads.end(), [](int r) { return r != 1; }) -
                                               reads.begin());
    EXPECT_GT(once, 0u);
    EXPECT_LT(once, wanted.size());
    for (std::size_t n = once; n < reads.size(); ++n) EXPECT_GE(reads[n], 2) << "frame " << n;
}

// Packed frames give back their pixels exactly, whatever runs they hold;
// a packing is refused against a frame of another size, and cut short.
TEST(PackKeptFrames, PackedFramesGiveTheirPixelsBack) {
    std::mt19937 random(5);
    const auto noise = [&](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (std::uint8_t& b : v) b = static_cast<std::uint8_t>(random() % 4);
        return v;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> drawn, wanted;
    };
    std::vector<Case> cases = {
        {"empty", {}, {}},
        {"as drawn", noise(300), {}},
        {"one value", std::vector<std::uint8_t>(5000, 0), std::vector<std::uint8_t>(5000, 7)},
        {"noise", noise(1000), noise(1000)},
        {"three loose pixels", {1, 2, 3}, {4, 5, 6}},
    };
    cases[1].wanted = cases[1].drawn;
    {
        // Runs of each kind across the lengths where a run's header takes
        // another byte (64 and 8,192), loose pixels between them.
        Case c{"runs", noise(60000), {}};
        c.wanted = c.drawn;
        std::size_t at = 1;
        for (const std::size_t length : {3, 4, 63, 64, 65, 8191, 8192, 8193}) {
            std::fill_n(c.wanted.begin() + static_cast<std::ptrdiff_t>(at), length, std::uint8_t{200});
            at += length + 2;
            c.wanted[at++] ^= 0x40;
            at += length;  // left as drawn
        }
        ASSERT_LT(at, c.wanted.size());
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> packed = pack::pack_frame(c.drawn, c.wanted);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(pack::unpack_frame(c.drawn, packed, out));
        EXPECT_EQ(out, c.wanted);
        if (!packed.empty()) {
            EXPECT_FALSE(pack::unpack_frame(c.drawn, std::span(packed).first(packed.size() - 1), out));
        }
        std::vector<std::uint8_t> longer = c.drawn;
        longer.push_back(0);
        EXPECT_FALSE(pack::unpack_frame(longer, packed, out));
    }
    EXPECT_LT(pack::pack_frame(cases[2].drawn, cases[2].wanted).size(), 8u);  // one run
    EXPECT_LT(pack::pack_frame(cases[1].drawn, cases[1].wanted).size(), 8u);

    // Past the budget a frame is not kept, and taken as not kept.
    const auto budget = static_cast<std::int64_t>(3 * pack::pack_frame(cases[3].drawn, cases[3].wanted).size() / 2);
    pack::KeptFrames kept(budget);
    EXPECT_TRUE(kept.keep(1, cases[3].drawn, cases[3].wanted));
    EXPECT_FALSE(kept.keep(2, cases[3].drawn, cases[3].wanted));  // the noise once more: past the budget
    EXPECT_TRUE(kept.keep(3, cases[2].drawn, cases[2].wanted));   // one run: still fits
    EXPECT_LE(kept.used(), budget);
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(kept.take(2, cases[3].drawn, out));
    ASSERT_TRUE(kept.take(3, cases[2].drawn, out));
    EXPECT_EQ(out, cases[2].wanted);
    ASSERT_TRUE(kept.take(1, cases[3].drawn, out));
    EXPECT_EQ(out, cases[3].wanted);
}

TEST(PackRebuild, PaletteWordsKeepTheirTopBit) {
    sample::Palette palette = sample::screen_palette();
    sample::set_colour(palette, 9, static_cast<std::uint16_t>(0x8000 | sample::colour15(8, 8, 8)));
    const auto file = sample::make_title_file(sample::Image(320, 240, 9), palette);
    PictureFile p = pictures_of(InputKind::Title, file, "TITLE").at(0);
    p.palette[9] = {248, 0, 0};
    const auto r = pack_in_memory(InputKind::Title, "TITLE", file, {{"TITLE", p}});
    ASSERT_EQ(r.outcome, pack::Outcome::Rebuilt);
    std::vector<std::uint8_t> expected = file;
    expected[0xB000 + 18] = 0x80;
    expected[0xB000 + 19] = 0x1F;
    EXPECT_EQ(r.bytes, expected);  // the stream untouched: only the palette changed
}

// An OPENING whose streams come out shorter keeps its length: the bytes
// after them stay the source's, its trailing bytes included.
TEST(PackRebuild, AShrinkingOpeningKeepsItsLengthAndTail) {
    std::mt19937 random(11);
    std::vector<sample::Image> screens(13, sample::Image(320, 240, 1));
    for (auto& screen : screens) {
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x)
                sample::fill_rect(screen, x, y, 1, 1, static_cast<std::uint8_t>(1 + random() % 255));
        }
    }
    auto file = sample::make_opening_file(screens, std::vector<sample::Palette>(13, sample::screen_palette()));
    std::vector<std::uint8_t> tail(0x300);
    for (std::size_t k = 0; k < tail.size(); ++k) tail[k] = static_cast<std::uint8_t>(k * 7 + 3);
    file.insert(file.end(), tail.begin(), tail.end());
    auto pictures = pictures_of(InputKind::Opening, file, "OPENING");
    ASSERT_EQ(pictures.size(), 13u);
    // The last screen flat: its stream becomes a small part of what it was.
    std::fill(pictures[12].pixels.begin(), pictures[12].pixels.end(), std::uint8_t{6});
    const auto r = pack_in_memory(InputKind::Opening, "OPENING", file, {{"OPENING0C", pictures[12]}});
    ASSERT_EQ(r.outcome, pack::Outcome::Rebuilt) << (r.problem ? r.problem->args.at(0) : "");
    ASSERT_EQ(r.bytes.size(), file.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), r.bytes.end() - static_cast<std::ptrdiff_t>(tail.size())));
    const auto again = pictures_of(InputKind::Opening, r.bytes, "OPENING");
    ASSERT_EQ(again.size(), 13u);
    EXPECT_EQ(again[12].pixels, pictures[12].pixels);
    EXPECT_EQ(again[11].pixels, pictures[11].pixels);
}

TEST(PackRebuild, OpeningPixelsEqualToTheScreenBeforeAreStoredAsZero) {
    // Screen 0 all 5, the others all 6, each stored with its values.
    std::vector<sample::Image> screens(13, sample::Image(320, 240, 6));
    screens[0] = sample::Image(320, 240, 5);
    const auto file = sample::make_opening_file(screens, std::vector<sample::Palette>(13, sample::screen_palette()));
    auto pictures = pictures_of(InputKind::Opening, file, "OPENING");
    // Screen 1 shows screen 0 at one pixel: its stored 6 must become a 0.
    pictures.at(1).pixels[2 * 320 + 2] = 5;
    const auto r = pack_in_memory(InputKind::Opening, "OPENING", file, {{"OPENING01", pictures[1]}}, true);
    ASSERT_EQ(r.outcome, pack::Outcome::Rebuilt) << (r.problem ? r.problem->args.at(0) : "");
    const auto again = pictures_of(InputKind::Opening, r.bytes, "OPENING");
    ASSERT_EQ(again.size(), 13u);
    EXPECT_EQ(again[1].pixels, pictures[1].pixels);
    EXPECT_EQ(again[2].pixels, pictures[2].pixels);  // all 6 again over the 5
    // Screen 0 keeps its stream byte for byte.
    const auto stream0 = sample::encode_screen(screens[0]);
    EXPECT_TRUE(std::equal(stream0.begin(), stream0.end(), r.bytes.begin() + 0x2000));
}

// --- The picture readers -------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;
using testing::crafted_png;
using testing::deflated;
using testing::png_rows;

void png_write_to(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void png_write_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// How libpng is asked to write a PNG: interlaced or not, the row filters
// it may choose from, and the most bytes of an IDAT chunk.
struct LibpngWrite {
    int interlace = PNG_INTERLACE_ADAM7;
    int filters = PNG_ALL_FILTERS;
    std::size_t idat_bytes = 8192;
};

// `view` as an 8-bit indexed PNG written by libpng as `how` says.
bool write_with_libpng(png_structp png, png_infop info, const Picture& view, Bytes& out, png_bytepp rows,
                       png_colorp palette, const LibpngWrite& how) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, png_write_to, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(view.width), static_cast<png_uint_32>(view.height), 8,
                 PNG_COLOR_TYPE_PALETTE, how.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, how.filters);
    png_set_compression_buffer_size(png, how.idat_bytes);
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

Bytes libpng_png(const Picture& view, const LibpngWrite& how = {}) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_failed, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_color> palette(256);
    for (std::size_t i = 0; i < 256; ++i) {
        const Rgb c = palette_rgb(view.palette, i);
        palette[i] = {c.r, c.g, c.b};
    }
    Bytes pixels(view.pixels.begin(), view.pixels.end());
    std::vector<png_bytep> rows;
    for (std::int32_t r = 0; r < view.height; ++r)
        rows.push_back(pixels.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(view.width));
    Bytes out;
    const bool ok = write_with_libpng(png, info, view, out, rows.data(), palette.data(), how);
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("libpng could not write the PNG");
    return out;
}

void set_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// `bmp` (an uncompressed BMP) with its pixel data replaced by run-length
// data `coded` of `compression` (1: RLE8, 2: RLE4).
Bytes with_runs(const Bytes& bmp, std::uint32_t compression, const Bytes& coded) {
    Bytes out(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(kBmpPixelOffset));
    out.insert(out.end(), coded.begin(), coded.end());
    set_le32(out, 2, static_cast<std::uint32_t>(out.size()));
    set_le32(out, 30, compression);
    set_le32(out, 34, static_cast<std::uint32_t>(coded.size()));
    return out;
}

TEST(PictureFile, PngAndBmpOfAPictureReadTheSame) {
    sample::Image img(6, 3);
    for (std::size_t k = 0; k < img.pixels.size(); ++k) img.pixels[k] = static_cast<std::uint8_t>(k * 37);
    const sample::Palette palette = sample::screen_palette();
    Picture view;
    view.width = 6;
    view.height = 3;
    view.pixels = img.pixels;
    view.palette = palette;
    const Bytes bmp = encode_bmp(view);
    Bytes no_colour_count = bmp;  // biClrUsed 0: as many entries as 8 bits give
    set_le32(no_colour_count, 46, 0);
    // Bytes after the pixel array that biSizeImage does not count: some
    // writers pad their files so.
    Bytes trailing = bmp;
    set_le32(trailing, 34, 8 * 3);
    trailing.insert(trailing.end(), {0, 0});
    // The same rows run-length coded, bottom row first: a run, indices as
    // they are (an odd count, padded to an even one), each row ended, the
    // picture ended; and as some writers leave it, without the end mark.
    const auto px = [&img](int x, int y) { return img.pixels[static_cast<std::size_t>(y * 6 + x)]; };
    Bytes runs;
    for (int y = 2; y >= 0; --y) {
        runs.insert(runs.end(), {1, px(0, y), 0, 5});
        for (int x = 1; x < 6; ++x) runs.push_back(px(x, y));
        runs.insert(runs.end(), {0, 0, 0});
    }
    const Bytes rle8_unended = with_runs(bmp, 1, runs);
    runs.insert(runs.end(), {0, 1});
    const Bytes rle8 = with_runs(bmp, 1, runs);
    struct Row {
        const char* what;
        PictureFileFormat format;
        Bytes bytes;
        int entries;  // the PNG writer keeps the sub-palettes up to the highest index used (225)
    };
    const Row rows[] = {
        {"PNG", PictureFileFormat::Png, encode_png(view, true), 240},
        // 6 x 3 leaves Adam7's third pass empty.
        {"interlaced PNG", PictureFileFormat::Png, libpng_png(view), 256},
        {"BMP", PictureFileFormat::Bmp, bmp, 256},
        {"BMP with biClrUsed 0", PictureFileFormat::Bmp, no_colour_count, 256},
        {"BMP with bytes after its rows", PictureFileFormat::Bmp, trailing, 256},
        {"run-length BMP", PictureFileFormat::Bmp, rle8, 256},
        {"run-length BMP without its end mark", PictureFileFormat::Bmp, rle8_unended, 256},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PictureFile p;
        std::string error;
        ASSERT_TRUE(read_picture_file(row.bytes, row.format, p, error)) << error;
        EXPECT_EQ(p.width, 6);
        EXPECT_EQ(p.height, 3);
        EXPECT_EQ(p.pixels, img.pixels);
        EXPECT_EQ(p.palette_entries, row.entries);
        for (std::size_t i = 0; i < 256; ++i) {
            const Rgb want = i < static_cast<std::size_t>(row.entries) ? palette_rgb(palette, i) : Rgb{};
            EXPECT_EQ(p.palette[i].r, want.r);
            EXPECT_EQ(p.palette[i].g, want.g);
            EXPECT_EQ(p.palette[i].b, want.b);
        }
    }
    // A top-down BMP (negative height) gives the same rows.
    std::vector<std::uint8_t> top_down(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(kBmpPixelOffset));
    const std::int32_t minus3 = -3;
    for (int k = 0; k < 4; ++k)
        top_down[22 + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(minus3) >> (8 * k));
    for (int row = 0; row < 3; ++row) {
        const auto from = bmp.begin() + static_cast<std::ptrdiff_t>(kBmpPixelOffset + 8 * (2 - row));
        top_down.insert(top_down.end(), from, from + 8);
    }
    PictureFile p;
    std::string error;
    ASSERT_TRUE(read_picture_file(top_down, PictureFileFormat::Bmp, p, error)) << error;
    EXPECT_EQ(p.pixels, img.pixels);
}

// 4 bits a pixel, run-length coded: runs take their two indices in turn,
// indices as they are come two to a byte.
TEST(PictureFile, RunLength4BitBmpReadsAsTheUncompressedOne) {
    sample::Image img(8, 2);
    const std::uint8_t rows[2][8] = {{1, 2, 1, 2, 1, 5, 6, 7}, {3, 3, 3, 3, 3, 3, 3, 4}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) img.pixels[static_cast<std::size_t>(y * 8 + x)] = rows[y][x];
    Picture view;
    view.width = 8;
    view.height = 2;
    view.pixels = img.pixels;
    const sample::Palette palette = sample::screen_palette();
    view.palette = palette;
    Bytes plain = encode_bmp(view);
    plain[28] = 4;
    set_le32(plain, 46, 16);
    plain.resize(kBmpPixelOffset);
    // Bottom row first, four bytes a row.
    plain.insert(plain.end(), {0x33, 0x33, 0x33, 0x34, 0x12, 0x12, 0x15, 0x67});
    set_le32(plain, 34, 8);
    const Bytes coded = with_runs(plain, 2, {7, 0x33, 1, 0x44, 0, 0, 5, 0x12, 0, 3, 0x56, 0x70, 0, 1});
    PictureFile a, b;
    std::string error;
    ASSERT_TRUE(read_picture_file(plain, PictureFileFormat::Bmp, a, error)) << error;
    ASSERT_TRUE(read_picture_file(coded, PictureFileFormat::Bmp, b, error)) << error;
    EXPECT_EQ(b.form, PictureForm::IndexedFewer);
    EXPECT_EQ(b.bits, 4);
    EXPECT_EQ(b.pixels, a.pixels);
    const Rgb seven = palette_rgb(palette, 7);
    EXPECT_EQ(b.pixels[4 * 7], seven.r);  // top row's last pixel, from the indices kept as they are
    EXPECT_EQ(b.pixels[4 * 7 + 2], seven.b);
}

TEST(PictureFile, DamagedOrUnsuitableFilesAreRefused) {
    sample::Image img(8, 8, 3);
    const sample::Palette palette = sample::screen_palette();
    Picture view;
    view.width = 8;
    view.height = 8;
    view.pixels = img.pixels;
    view.palette = palette;
    const std::vector<std::uint8_t> png = encode_png(view, false);
    const std::vector<std::uint8_t> bmp = encode_bmp(view);
    auto refused = [](std::vector<std::uint8_t> bytes, PictureFileFormat f, const std::string& reason) {
        PictureFile p;
        std::string error;
        EXPECT_FALSE(read_picture_file(bytes, f, p, error)) << reason;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        EXPECT_TRUE(p.pixels.empty());
    };
    refused({png.begin(), png.end() - 20}, PictureFileFormat::Png, "");
    auto bad_crc = png;
    bad_crc[40] ^= 1;  // inside PLTE
    refused(bad_crc, PictureFileFormat::Png, "");
    refused(bmp, PictureFileFormat::Png, "not a PNG");
    refused({bmp.begin(), bmp.end() - 1}, PictureFileFormat::Bmp, "pixel rows are cut short");
    auto bits16 = bmp;
    bits16[28] = 16;
    refused(bits16, PictureFileFormat::Bmp, "a BMP of 16 bits per pixel; 4, 8, 24 or 32 can be read");
    auto jpeg = bmp;
    jpeg[30] = 4;
    refused(jpeg, PictureFileFormat::Bmp, "with compression 4");
    // Run-length data that leaves a pixel undefined or out of place: 8 x 8,
    // rows of one run of 8 each.
    const auto rows_of = [](int rows, Bytes last) {
        Bytes b;
        for (int r = 0; r < rows; ++r) b.insert(b.end(), {8, 3, 0, 0});
        b.insert(b.end(), last.begin(), last.end());
        return b;
    };
    refused(with_runs(bmp, 1, rows_of(7, {0, 1})), PictureFileFormat::Bmp, "ends before its last pixel");
    refused(with_runs(bmp, 1, rows_of(7, {})), PictureFileFormat::Bmp, "ends before its last pixel");
    refused(with_runs(bmp, 1, rows_of(7, {4, 3, 0, 0})), PictureFileFormat::Bmp, "leaves pixels of a row out");
    refused(with_runs(bmp, 1, rows_of(7, {9, 3})), PictureFileFormat::Bmp, "runs past the end of a row (row 0)");
    refused(with_runs(bmp, 1, rows_of(7, {0, 2, 1, 0, 7, 3})), PictureFileFormat::Bmp, "skips pixels");
    refused(with_runs(bmp, 1, rows_of(7, {0, 8, 3, 3})), PictureFileFormat::Bmp, "ends before its last pixel");
    refused(with_runs(bmp, 1, rows_of(9, {0, 1})), PictureFileFormat::Bmp, "runs past the end of a row");
    auto runs_top_down = with_runs(bmp, 1, rows_of(8, {0, 1}));
    set_le32(runs_top_down, 22, static_cast<std::uint32_t>(-8));
    refused(runs_top_down, PictureFileFormat::Bmp, "stored top-down");
    refused(with_runs(bmp, 2, rows_of(8, {0, 1})), PictureFileFormat::Bmp, "with compression 2");
    auto few_colours = bmp;
    few_colours[46] = 2;  // entries 0 and 1 only, pixels use 3
    few_colours[47] = 0;
    refused(few_colours, PictureFileFormat::Bmp, "uses entry 3");
    auto huge = bmp;
    huge[21] = 0x7F;  // width 0x7F000008
    refused(huge, PictureFileFormat::Bmp, "is not usable");
    auto too_many_pixels = bmp;  // each side allowed, 128 Mi pixels not
    set_le32(too_many_pixels, 18, 16384);
    set_le32(too_many_pixels, 22, 8192);
    refused(too_many_pixels, PictureFileFormat::Bmp, "is not usable");
    auto all_but_one = bmp;  // the colour count is one short of the pixels' entry
    set_le32(all_but_one, 46, 3);
    refused(all_but_one, PictureFileFormat::Bmp, "uses entry 3, but the palette has 3 entries");
    // biSizeImage counts a row more than the height gives, and the file holds it.
    auto extra_row = bmp;
    set_le32(extra_row, 34, 8 * 9);
    extra_row.insert(extra_row.end(), 8, 3);
    refused(extra_row, PictureFileFormat::Bmp, "is more than its 8 rows of 8 bytes");

    // PNGs put together by hand, 8 x 8 with 4 palette entries; the first is
    // a good one, so the others are refused for what they were given.
    const Bytes rows = png_rows(8, 8, 8, 3);
    PictureFile good;
    std::string error;
    ASSERT_TRUE(read_picture_file(crafted_png(8, 8, 8, 4, deflated(rows)), PictureFileFormat::Png, good, error))
        << error;
    EXPECT_EQ(good.pixels, Bytes(64, 3));
    refused(crafted_png(8, 8, 8, 3, deflated(rows)), PictureFileFormat::Png,
            "uses entry 3, but the palette has 3 entries");
    // Fewer bits a pixel: read as the colours of their entries (entry 1
    // is grey 40 in every row byte below).
    for (const auto& [depth, byte] : {std::pair{1, 0xFF}, std::pair{2, 0x55}, std::pair{4, 0x11}}) {
        PictureFile fewer;
        ASSERT_TRUE(read_picture_file(
            crafted_png(8, 8, depth, 2, deflated(png_rows(8, 8, depth, static_cast<std::uint8_t>(byte)))),
            PictureFileFormat::Png, fewer, error))
            << error;
        EXPECT_EQ(fewer.layout, PixelLayout::Rgba8);
        EXPECT_EQ(fewer.form, PictureForm::IndexedFewer);
        EXPECT_EQ(fewer.bits, depth);
        Bytes grey40;
        for (int k = 0; k < 64; ++k) grey40.insert(grey40.end(), {40, 40, 40, 255});
        EXPECT_EQ(fewer.pixels, grey40) << depth;
    }
    // The image data goes on past the last row: 64 MiB of zeros in a
    // 64 KiB file, refused without inflating them all; and bytes after
    // the end of the zlib stream.
    const Bytes long_stream = crafted_png(8, 8, 8, 4, deflated(rows, std::size_t{64} << 20));
    EXPECT_LT(long_stream.size(), std::size_t{128} << 10);
    refused(long_stream, PictureFileFormat::Png, "more image data than its 8 rows need");
    Bytes after_end = deflated(rows);
    after_end.insert(after_end.end(), {1, 2, 3});
    refused(crafted_png(8, 8, 8, 4, after_end), PictureFileFormat::Png, "more image data than its 8 rows need");
    refused(crafted_png(8, 8, 8, 4, deflated(png_rows(8, 9, 8, 3))), PictureFileFormat::Png,
            "more image data than its 8 rows need");
    // One row short: libpng's own reason.
    refused(crafted_png(8, 8, 8, 4, deflated(png_rows(8, 7, 8, 3))), PictureFileFormat::Png, "Not enough image data");
}

// An 8-bit indexed PNG without interlace has its image data read without
// libpng, which reads any file that read does not take from the start:
// every way of storing the rows gives the same pixels, and a file damaged
// past its header is refused for libpng's reason.
TEST(PictureFile, PngRowsStoredAnyWayReadTheSame) {
    // An odd width, and pixels of a fixed seed's noise, so that every
    // filter's every case (Paeth's ties too) comes up.
    sample::Image img(37, 40);
    std::mt19937 noise(7);
    for (std::uint8_t& v : img.pixels) v = static_cast<std::uint8_t>(noise() >> 24);
    const auto palette = sample::screen_palette();  // the view only points at it
    Picture view;
    view.width = 37;
    view.height = 40;
    view.pixels = img.pixels;
    view.palette = palette;
    const auto written = [&view](int filters, std::size_t idat_bytes = 8192) {
        return libpng_png(view, {PNG_INTERLACE_NONE, filters, idat_bytes});
    };
    // The chunk at `at` (its length first): where it ends, and its type.
    const auto chunk_end = [](const Bytes& png, std::size_t at) {
        return at + 12 +
               (std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
                png[at + 3]);
    };
    const auto find_chunk = [&chunk_end](const Bytes& png, const char* type) {
        std::size_t at = 8;
        while (at + 8 <= png.size() && std::memcmp(png.data() + at + 4, type, 4) != 0) at = chunk_end(png, at);
        return at;
    };
    const Bytes plain = written(PNG_FILTER_NONE);
    // A tEXt chunk between the image data and IEND, its CRC right.
    Bytes text_after = plain;
    {
        const Bytes text = {0, 0, 0, 4, 't', 'E', 'X', 't', 'a', 0, 'b', 'c'};
        Bytes chunk = text;
        const auto crc = crc32(0, chunk.data() + 4, 8);
        for (const int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
        text_after.insert(text_after.begin() + static_cast<std::ptrdiff_t>(find_chunk(plain, "IEND")), chunk.begin(),
                          chunk.end());
    }
    struct Good {
        const char* what;
        Bytes png;
    };
    const Good good[] = {
        {"unfiltered", plain},
        {"Sub", written(PNG_FILTER_SUB)},
        {"Up", written(PNG_FILTER_UP)},
        {"Average", written(PNG_FILTER_AVG)},
        {"Paeth", written(PNG_FILTER_PAETH)},
        {"each row its own filter, IDAT chunks of 16 bytes", written(PNG_ALL_FILTERS, 16)},
        {"a text chunk after the image data", text_after},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(g.what);
        PictureFile p;
        std::string error;
        ASSERT_TRUE(read_picture_file(g.png, PictureFileFormat::Png, p, error)) << error;
        EXPECT_EQ(p.pixels, img.pixels);
        EXPECT_EQ(p.palette_entries, 256);
    }
    // Rows past the first 64 KiB of image data: Up and Paeth reach back
    // across where the reader's blocks of rows meet.
    {
        sample::Image tall(37, 1800);
        for (std::uint8_t& v : tall.pixels) v = static_cast<std::uint8_t>(noise() >> 24);
        Picture tall_view = view;
        tall_view.height = 1800;
        tall_view.pixels = tall.pixels;
        for (const int filters : {PNG_FILTER_UP, PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
            SCOPED_TRACE(filters);
            PictureFile p;
            std::string error;
            ASSERT_TRUE(read_picture_file(libpng_png(tall_view, {PNG_INTERLACE_NONE, filters, 8192}),
                                          PictureFileFormat::Png, p, error))
                << error;
            EXPECT_EQ(p.pixels, tall.pixels);
        }
    }

    // Damage past the header, each where only libpng's reading would see it.
    const std::size_t idat = find_chunk(plain, "IDAT"), iend = find_chunk(plain, "IEND");
    struct Bad {
        const char* what;
        std::size_t at;       // the byte flipped (all its bits)
        bool crc_made_right;  // the IDAT chunk's CRC made anew after the flip
        const char* reason;
    };
    const Bad bad[] = {
        {"IDAT's CRC", chunk_end(plain, idat) - 1, false, "CRC error"},
        {"the stream's Adler-32", chunk_end(plain, idat) - 5, true, "incorrect data check"},
        {"IEND's CRC", iend + 11, false, "CRC error"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        Bytes png = plain;
        png[b.at] ^= 0xFF;
        if (b.crc_made_right) {
            const std::size_t end = chunk_end(png, idat);
            const auto crc = crc32(0, png.data() + idat + 4, static_cast<uInt>(end - 4 - (idat + 4)));
            for (std::size_t k = 0; k < 4; ++k) png[end - 4 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        }
        PictureFile p;
        std::string error;
        EXPECT_FALSE(read_picture_file(png, PictureFileFormat::Png, p, error));
        EXPECT_NE(error.find(b.reason), std::string::npos) << error;
        EXPECT_TRUE(p.pixels.empty());
    }
    // A filter type that is none of the five.
    Bytes rows = png_rows(8, 8, 8, 3);
    rows[9 * 5] = 5;
    PictureFile p;
    std::string error;
    EXPECT_FALSE(read_picture_file(crafted_png(8, 8, 8, 4, deflated(rows)), PictureFileFormat::Png, p, error));
    EXPECT_NE(error.find("filter"), std::string::npos) << error;
}

}  // namespace
}  // namespace vorkel

// vorkel-pack reading edited pictures by their colours: each picture is
// edited once as an 8-bit indexed PNG, then saved again by real editors
// (Pillow, ImageMagick) in the forms users' editors save, and every form
// must pack to the same bytes as the indexed edit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/sample_disc.h"
#include "image/colour.h"
#include "image/picture_file.h"
#include "image/png.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::base_env;
using testing::run_joined;

using testing::read_picture;

// The picture as an 8-bit indexed PNG with its palette as read.
void write_indexed(const std::string& path, const PictureFile& p) {
    testing::write_indexed_png(path, p, p.palette_alpha[0] == 0);
}

// Each non-zero pixel of a rectangle moved to colour `n` of its
// sub-palette: an edit the piece rule allows.
void recolour(PictureFile& p, int x0, int y0, int w, int h, std::uint8_t n) {
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            std::uint8_t& v = p.pixels[static_cast<std::size_t>(y * p.width + x)];
            if (v != 0) v = static_cast<std::uint8_t>((v & 0xF0) | n);
        }
    }
}

// An editor's save: the command that writes OUT from IN, the extension of
// OUT, and what the editor is known to write, checked on every save so
// that a row names the form it tests.
struct Form {
    const char* name;
    const char* extension;
    std::vector<std::string> command;  // with "IN" and "OUT" in place
    std::vector<std::string> stems;    // the edited pictures the form holds as they are
    bool sheets;                       // the sheets too (of more than 16 colours)
    PictureForm made;
    int bits;             // of an indexed form, else 8
    int bmp_compression;  // a BMP's compression field, -1 for a PNG
    // What the run says of the form's first picture; nullptr: nothing, as
    // it says nothing of a picture read by its palette entries.
    const char* said;
};

const std::string kPython = "/usr/bin/python3";
const std::string kConvert = "/usr/bin/convert";

std::vector<std::string> pillow(const std::string& code) {
    return {kPython, "-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n" + code, "IN", "OUT"};
}

// The edited pictures: two frames, a screen of the sample's colours and
// one of greys only; those of 16 colours or fewer fit a 4-bit palette.
const std::vector<std::string> kEvery = {"GAL/GAL000", "TIBI/TIBI000", "TITLE", "XYD_C"};
const std::vector<std::string> kFrames = {"GAL/GAL000", "TIBI/TIBI000"};
const std::vector<std::string> kFewColours = {"GAL/GAL000", "TIBI/TIBI000", "TITLE"};

const std::vector<Form>& forms() {
    using PF = PictureForm;
    static const std::vector<Form> all = {
        {"pillow-rgba", ".png", pillow("im.convert('RGBA').save(sys.argv[2])"), kEvery, true, PF::TrueColourAlpha, 8,
         -1, "saved as true colour with transparency"},
        // Pillow keeps a frame's transparent entry as RGB's tRNS colour.
        {"pillow-rgb-trns", ".png", pillow("im.convert('RGB').save(sys.argv[2])"), kFrames, true, PF::TrueColourAlpha,
         8, -1, "saved as true colour with transparency"},
        {"pillow-rgb", ".png",
         pillow("rgb = im.convert('RGB')\nrgb.info.pop('transparency', None)\nrgb.save(sys.argv[2])"), kEvery, true,
         PF::TrueColour, 8, -1, "saved as true colour;"},
        {"pillow-bmp24", ".bmp", pillow("im.convert('RGB').save(sys.argv[2])"), kEvery, false, PF::TrueColour, 24, 0,
         "saved as true colour;"},
        // 32 bits, BI_RGB, 40-byte header: the fourth byte is not alpha.
        {"pillow-bmp32-rgb", ".bmp", pillow("im.convert('RGBA').save(sys.argv[2])"), kEvery, false, PF::TrueColour, 32,
         0, "saved as true colour;"},
        // Pillow writes 4 bits for a palette of 16 entries or fewer.
        {"pillow-4bit", ".png",
         pillow("rgb = im.convert('RGB')\nrgb.info.pop('transparency', None)\nrgb.quantize(16).save(sys.argv[2])"),
         kFewColours, false, PF::IndexedFewer, 4, -1, "saved with a palette of 4 bits a pixel"},
        {"pillow-grey",
         ".png",
         pillow("im.convert('L').save(sys.argv[2])"),
         {"XYD_C"},
         false,
         PF::Grey,
         8,
         -1,
         "saved in shades of grey;"},
        // A reordered palette of the colours used: a screen's picture so
        // saved is a recolour of its entries, as it always was.
        {"magick-png8",
         ".png",
         {kConvert, "IN", "PNG8:OUT"},
         kFrames,
         true,
         PF::Indexed8,
         8,
         -1,
         "its palette entries cannot be stored where they are"},
        // After a drawing step ImageMagick writes the fewest bits the
        // colours need: 4, with a tRNS entry.
        {"magick-draw-4bit",
         ".png",
         {kConvert, "IN", "-fill", "none", "-draw", "point 0,0", "OUT"},
         kFewColours,
         false,
         PF::IndexedFewer,
         4,
         -1,
         "saved with a palette of 4 bits a pixel"},
        {"magick-bmp3-24",
         ".BMP",
         {kConvert, "IN", "-type", "TrueColor", "BMP3:OUT"},
         kEvery,
         false,
         PF::TrueColour,
         24,
         0,
         "saved as true colour;"},
        // The frames so saved come out 4-bit, the screens 8-bit and
        // run-length coded (next row).
        {"magick-bmp3-4bit",
         ".bmp",
         {kConvert, "IN", "-type", "Palette", "BMP3:OUT"},
         kFrames,
         false,
         PF::IndexedFewer,
         4,
         0,
         "saved with a palette of 4 bits a pixel"},
        {"magick-bmp3-rle8",
         ".bmp",
         {kConvert, "IN", "-type", "Palette", "BMP3:OUT"},
         {"TITLE", "XYD_C"},
         false,
         PF::Indexed8,
         8,
         1,
         nullptr},
        // 32 bits, BI_BITFIELDS with an alpha mask, 124-byte header.
        {"magick-bmp32-bitfields",
         ".bmp",
         {kConvert, "IN", "-type", "TrueColorAlpha", "-define", "bmp:format=bmp4", "BMP:OUT"},
         kEvery,
         false,
         PF::TrueColourAlpha,
         32,
         3,
         "saved as true colour with transparency"},
    };
    return all;
}

// The file of SOURCE an edited picture's stem comes from.
std::string file_of(const std::string& stem) {
    const fs::path p(stem);
    return (p.has_parent_path() ? p.parent_path() : p).string() + ".BIN";
}

const Form& form_named(std::string_view name) {
    for (const Form& f : forms())
        if (f.name == name) return f;
    throw std::runtime_error("no form " + std::string(name));
}

void save_as(const Form& form, const std::string& in, const std::string& out, const std::string& home) {
    std::vector<std::string> args;
    for (std::string a : form.command) {
        if (a == "IN") a = in;
        if (const auto at = a.find("OUT"); at != std::string::npos) a.replace(at, 3, out);
        args.push_back(a);
    }
    const std::string exe = args.front();
    args.erase(args.begin());
    const auto r = run_joined(exe, args, home);
    ASSERT_EQ(r.exit_code, 0) << form.name << ": " << r.out;
    ASSERT_TRUE(fs::exists(out)) << form.name;
    const auto bytes = testing::read_file(out);
    const bool bmp = form.bmp_compression >= 0;
    PictureFile made;
    std::string error;
    ASSERT_TRUE(read_picture_file(bytes, bmp ? PictureFileFormat::Bmp : PictureFileFormat::Png, made, error))
        << form.name << ": " << error;
    EXPECT_EQ(made.form, form.made) << form.name;
    EXPECT_EQ(made.bits, form.bits) << form.name;
    if (bmp) {
        EXPECT_EQ(bytes.at(30), form.bmp_compression) << form.name;
    }
}

// The sample disc extracted with its sheets, and the indexed edits packed
// once for the bytes every form must give.
struct ColourRun {
    TempDir root;
    std::string cd = root / "cd", ex = root / "ex";
    // The edited pictures (below ex/ and EDITED) and the bytes they pack to.
    std::vector<std::string> edited = kEvery;
    std::map<std::string, std::vector<std::uint8_t>> expected;

    ColourRun() {
        fs::create_directories(cd);
        sample::write_sample_disc(cd);
        const auto r = testing::run_program(VORKEL_EXTRACT_EXE, {cd, "-o", ex, "-q", "--sheets"}, base_env(root.path()),
                                            root.path());
        if (r.exit_code != 0) throw std::runtime_error("vorkel-extract failed");
        const std::string ed = root / "indexed";
        fs::copy(ex, ed, fs::copy_options::recursive);
        PictureFile gal = read_picture(ex + "/GAL/GAL000.png");
        recolour(gal, 8, 232, 33, 36, 9);  // the leg piece, shown by no other frame
        write_indexed(ed + "/GAL/GAL000.png", gal);
        PictureFile tibi = read_picture(ex + "/TIBI/TIBI000.png");
        recolour(tibi, 1, 1, 12, 5, 3);  // the label piece
        write_indexed(ed + "/TIBI/TIBI000.png", tibi);
        // A region filled with the colour of entry 201, which a lower
        // entries of the sample palette have too: read by colour, a pixel
        // that had none of its entries takes the lowest.
        PictureFile title = read_picture(ex + "/TITLE.png");
        const auto lowest = static_cast<std::uint8_t>(
            std::find_if(title.palette.begin(), title.palette.end(),
                         [&](const Rgb& c) { return colour15_word(c) == colour15_word(title.palette[201]); }) -
            title.palette.begin());
        if (lowest == 201) throw std::runtime_error("entry 201's colour is at no lower entry");
        for (int y = 40; y < 70; ++y)
            for (int x = 40; x < 100; ++x) title.pixels[static_cast<std::size_t>(y * 320 + x)] = lowest;
        write_indexed(ed + "/TITLE.png", title);
        // A raw screen moved to greys alone, each the lowest entry of its
        // colour (the screen palette holds each grey twice).
        PictureFile grey = read_picture(ex + "/XYD_C.png");
        for (std::uint8_t& v : grey.pixels)
            if (v != 0) v = static_cast<std::uint8_t>(194 + 2 * (v % 30));
        write_indexed(ed + "/XYD_C.png", grey);
        const std::string out = root / "out-indexed";
        const auto p = pack(ed, out);
        if (p.exit_code != 0) throw std::runtime_error("indexed edits refused: " + p.out);
        for (const auto& name : {"GAL.BIN", "TIBI.BIN", "TITLE.BIN", "XYD_C.BIN"})
            expected[name] = testing::read_file(out + "/" + name);
    }

    testing::RunResult pack(const std::string& ed, const std::string& out, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {cd, ed, "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_joined(VORKEL_PACK_EXE, args, root.path());
    }
};

// Every form of the edited GAL frame, TIBI frame and screen packs to the
// bytes of the indexed edit; the sheets beside them, saved unedited in the
// same form, change nothing.
TEST(PackColour, EveryEditorFormPacksAsTheIndexedEdit) {
    const ColourRun run;
    for (const Form& form : forms()) {
        SCOPED_TRACE(form.name);
        const std::string ed = run.root / (std::string("ed-") + form.name);
        const std::string out = run.root / (std::string("out-") + form.name);
        fs::copy(run.ex, ed, fs::copy_options::recursive);
        for (const std::string& stem : form.stems) {
            fs::remove(ed + "/" + stem + ".png");
            save_as(form, run.root / ("indexed/" + stem + ".png"), ed + "/" + stem + form.extension, run.root.path());
        }
        for (const char* sheet : {"GAL/GAL_s00", "TIBI/TIBI_sheet"}) {
            if (!form.sheets) continue;
            const std::string path = ed + "/" + sheet + ".png";
            ASSERT_TRUE(fs::exists(path));
            save_as(form, run.ex + "/" + sheet + ".png", path, run.root.path());
        }
        const auto r = run.pack(ed, out);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        std::vector<std::string> written;
        for (const std::string& stem : form.stems) written.push_back(file_of(stem));
        std::sort(written.begin(), written.end());
        EXPECT_EQ(testing::list_dir(out), written) << r.out;
        for (const std::string& stem : form.stems) {
            const std::string name = file_of(stem);
            const auto& bytes = run.expected.at(name);
            ASSERT_TRUE(fs::exists(out + "/" + name)) << name << "\n" << r.out;
            EXPECT_EQ(testing::read_file(out + "/" + name), bytes) << name;
        }
        const std::string first = ed + "/" + form.stems.front() + form.extension + ": ";
        if (form.said == nullptr) {
            EXPECT_EQ(r.out.find(first), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find(first + form.said), std::string::npos) << r.out;
        }
    }
}

// An 8-bit indexed frame whose entries break the piece rule but whose
// colours fit is read by colour under auto, refused under --match index;
// --match index refuses a true-colour picture outright.
TEST(PackColour, MatchChoosesTheReading) {
    const ColourRun run;
    const std::string ed = run.root / "ed";
    fs::copy(run.ex, ed, fs::copy_options::recursive);
    // ImageMagick's PNG8: the edited GAL frame's colours in a palette of
    // its own order, so that its entries fall outside the pieces' colours.
    save_as(form_named("magick-png8"), run.root / "indexed/GAL/GAL000.png", ed + "/GAL/GAL000.png", run.root.path());
    const auto by_auto = run.pack(ed, run.root / "out-auto", {"--include", "GAL.BIN"});
    EXPECT_EQ(by_auto.exit_code, 0) << by_auto.out;
    EXPECT_NE(by_auto.out.find("GAL000.png: its palette entries cannot be stored where they are"), std::string::npos)
        << by_auto.out;
    EXPECT_EQ(testing::read_file(run.root / "out-auto/GAL.BIN"), run.expected.at("GAL.BIN"));
    const auto by_index = run.pack(ed, run.root / "out-index", {"--include", "GAL.BIN", "--match", "index"});
    EXPECT_EQ(by_index.exit_code, 1) << by_index.out;
    EXPECT_NE(by_index.out.find("not a colour of the piece"), std::string::npos) << by_index.out;

    const std::string rgba = run.root / "ed-rgba";
    fs::copy(run.ex, rgba, fs::copy_options::recursive);
    save_as(form_named("pillow-rgba"), run.root / "indexed/TITLE.png", rgba + "/TITLE.png", run.root.path());
    const auto refused = run.pack(rgba, run.root / "out-rgba", {"--include", "TITLE.BIN", "--match", "index"});
    EXPECT_EQ(refused.exit_code, 1) << refused.out;
    EXPECT_NE(refused.out.find("TITLE.png: not saved with an 8-bit palette"), std::string::npos) << refused.out;
    const auto dry = run.pack(rgba, run.root / "out-dry", {"--include", "TITLE.BIN", "--dry-run"});
    EXPECT_NE(dry.out.find("TITLE.png: saved as true colour with transparency"), std::string::npos) << dry.out;
}

// What cannot be matched is refused with the pixel and its colour; a
// picture of no file's name and two files of one stem are reported.
TEST(PackColour, UnmatchableAndUnclaimedPicturesAreNamed) {
    const ColourRun run;
    struct Case {
        const char* name;
        std::string code;  // Pillow, on the edited GAL frame as RGBA `im`
        std::string said;
    };
    const std::vector<Case> cases = {
        {"half transparent", "im.putpixel((20, 240), (0, 0, 0, 128))",
         "GAL000.png: pixel (20, 240) is partly transparent (alpha 128)"},
        {"no such colour", "im.putpixel((20, 240), (1, 2, 3, 255))",
         "GAL000.png: pixel (20, 240) is (1, 2, 3), which is none of the colours it can take there; the nearest "
         "are entries 0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ed = run.root / (std::string("ed-") + c.name);
        fs::copy(run.ex, ed, fs::copy_options::recursive);
        const auto made =
            run_joined(kPython,
                       {"-c",
                        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n" + c.code +
                            "\nim.save(sys.argv[2])",
                        run.root / "indexed/GAL/GAL000.png", ed + "/GAL/GAL000.png"},
                       run.root.path());
        ASSERT_EQ(made.exit_code, 0) << made.out;
        const auto r = run.pack(ed, run.root / (std::string("out-") + c.name), {"--include", "GAL.BIN"});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(run.root / (std::string("out-") + c.name + "/GAL.BIN")));
    }

    const std::string ed = run.root / "ed-names";
    fs::copy(run.ex, ed, fs::copy_options::recursive);
    fs::remove(ed + "/TITLE.png");
    fs::copy_file(run.root / "indexed/TITLE.png", ed + "/TITLE.PNG");
    fs::copy_file(run.ex + "/GAL/GAL000.png", ed + "/GAL/GAL000 copy.png");
    const auto r = run.pack(ed, run.root / "out-names");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(testing::read_file(run.root / "out-names/TITLE.BIN"), run.expected.at("TITLE.BIN"));
    EXPECT_NE(r.out.find(ed + "/GAL/GAL000 copy.png: no picture of SOURCE has this name"), std::string::npos) << r.out;
    fs::copy_file(run.ex + "/TITLE.png", ed + "/TITLE.png");
    const auto both = run.pack(ed, run.root / "out-both", {"--include", "TITLE.BIN"});
    EXPECT_EQ(both.exit_code, 1) << both.out;
    EXPECT_NE(both.out.find("both TITLE.PNG and TITLE.png are there"), std::string::npos) << both.out;
}

// `stem`'s indexed picture below `from` saved by `form` as below `to`.
void save_stem(const ColourRun& run, const Form& form, const std::string& from, const std::string& stem,
               const std::string& to) {
    fs::remove(to + "/" + stem + ".png");
    save_as(form, from + "/" + stem + ".png", to + "/" + stem + form.extension, run.root.path());
}

// Where one colour sits at two entries the pixel keeps its own index when
// that is one of them, else takes the lowest its piece allows. The test's
// disc is given such colours: entry 67 shows entry 71's colour (both of
// the leg's sub-palette 4), entry 35 entry 70's (sub-palette 2, lower,
// but no colour of the leg). The leg of the edited picture is filled with
// one entry; each row is the indexed edit its colours stand for.
TEST(PackColour, AColourAtTwoEntriesKeepsTheOwnElseTheLowestAllowed) {
    const ColourRun base;
    TempDir root;
    const std::string cd = root / "cd", ex = root / "ex";
    fs::copy(base.cd, cd, fs::copy_options::recursive);
    auto pal = testing::read_file(cd + "/PAL.BIN");
    for (const auto& [to, from] : {std::pair{67, 71}, std::pair{35, 70}}) {
        pal.at(2 * to) = pal.at(2 * from);
        pal.at(2 * to + 1) = pal.at(2 * from + 1);
    }
    testing::write_bytes(cd + "/PAL.BIN", pal);
    ASSERT_EQ(
        testing::run_program(VORKEL_EXTRACT_EXE, {cd, "-o", ex, "-q"}, base_env(root.path()), root.path()).exit_code,
        0);
    const PictureFile extracted = read_picture(ex + "/GAL/GAL000.png");
    ASSERT_EQ(colour15_word(extracted.palette[67]), colour15_word(extracted.palette[71]));
    ASSERT_EQ(colour15_word(extracted.palette[35]), colour15_word(extracted.palette[70]));
    struct Case {
        const char* name;
        std::uint8_t fill;                                 // the leg's pixels as the editor shows them
        std::function<std::uint8_t(std::uint8_t)> stored;  // each leg pixel, by its own index, as stored
        bool differs;                                      // the stored picture is not the one shown
    };
    const std::vector<Case> cases = {
        {"two entries of the piece's sub-palette", 71, [](std::uint8_t own) { return own == 71 ? 71 : 67; }, true},
        {"a lower entry of another sub-palette", 70, [](std::uint8_t) { return 70; }, false},
    };
    const auto pack = [&](const std::string& ed, const std::string& out) {
        return run_joined(VORKEL_PACK_EXE, {cd, ed, "-o", out, "--include", "GAL.BIN"}, root.path());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = root / (std::string("shown-") + c.name),
                          want = root / (std::string("want-") + c.name);
        fs::copy(ex, shown, fs::copy_options::recursive);
        fs::copy(ex, want, fs::copy_options::recursive);
        PictureFile as_shown = extracted, as_stored = extracted;
        for (int y = 232; y < 268; ++y) {
            for (int x = 8; x < 41; ++x) {
                const auto k = static_cast<std::size_t>(y * extracted.width + x);
                const std::uint8_t own = extracted.pixels[k];
                if (own == 0) continue;
                as_shown.pixels[k] = c.fill;
                as_stored.pixels[k] = c.stored(own);
            }
        }
        ASSERT_EQ(as_shown.pixels != as_stored.pixels, c.differs);
        write_indexed(shown + "/GAL/GAL000.png", as_shown);
        write_indexed(want + "/GAL/GAL000.png", as_stored);
        const auto indexed = pack(want, root / (std::string("out-want-") + c.name));
        ASSERT_EQ(indexed.exit_code, 0) << indexed.out;
        const auto bytes = testing::read_file(root / (std::string("out-want-") + c.name + "/GAL.BIN"));
        for (const char* form : {"pillow-rgba", "pillow-rgb"}) {
            SCOPED_TRACE(form);
            const std::string ed = root / (std::string("ed-") + c.name + form);
            const std::string out = root / (std::string("out-") + c.name + form);
            fs::copy(ex, ed, fs::copy_options::recursive);
            save_stem(base, form_named(form), shown, "GAL/GAL000", ed);
            const auto r = pack(ed, out);
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(testing::read_file(out + "/GAL.BIN"), bytes);
        }
    }
}

// GAL000's leg edited inside its segment's sheet, the sheet saved as RGBA:
// the archive packs as the indexed edit of the frame's own picture.
TEST(PackColour, AFrameEditedInASheetSavedAsTrueColourPacksAlike) {
    const ColourRun run;
    const auto text = testing::read_file(run.ex + "/GAL/GAL_s00.json");
    const auto json = nlohmann::json::parse(text.begin(), text.end());
    int at_x = -1, at_y = -1;
    for (const auto& f : json["frames"]) {
        if (f["vorkel"]["file"] == "GAL000.png") {
            at_x = f["frame"]["x"].get<int>();
            at_y = f["frame"]["y"].get<int>();
        }
    }
    ASSERT_GE(at_x, 0) << "GAL000.png is not in GAL_s00.json";
    PictureFile sheet = read_picture(run.ex + "/GAL/GAL_s00.png");
    recolour(sheet, at_x + 8, at_y + 232, 33, 36, 9);  // the leg, as in the indexed edit
    const std::string indexed = run.root / "indexed-sheet";
    fs::create_directories(indexed + "/GAL");
    write_indexed(indexed + "/GAL/GAL_s00.png", sheet);
    const std::string ed = run.root / "ed-sheet";
    fs::copy(run.ex, ed, fs::copy_options::recursive);
    save_as(form_named("pillow-rgba"), indexed + "/GAL/GAL_s00.png", ed + "/GAL/GAL_s00.png", run.root.path());
    const auto r = run.pack(ed, run.root / "out-sheet");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(testing::list_dir(run.root / "out-sheet"), std::vector<std::string>{"GAL.BIN"});
    EXPECT_EQ(testing::read_file(run.root / "out-sheet/GAL.BIN"), run.expected.at("GAL.BIN"));
}

// A piece GAL000 and GAL001 share (sub-palette 1, at x 16 and 21), given a
// colour of its own in each frame's true-colour save: both colours are the
// piece's, but they map to different entries of one stored pixel.
TEST(PackColour, ASharedPieceMappedToTwoEntriesIsRefused) {
    const ColourRun run;
    const std::string indexed = run.root / "indexed-shared", ed = run.root / "ed-shared";
    fs::create_directories(indexed + "/GAL");
    fs::copy(run.ex, ed, fs::copy_options::recursive);
    for (const auto& [stem, x, n] : {std::tuple{"GAL/GAL000", 16, 3}, std::tuple{"GAL/GAL001", 21, 4}}) {
        PictureFile p = read_picture(run.ex + "/" + stem + ".png");
        recolour(p, x, 172, 17, 17, static_cast<std::uint8_t>(n));
        write_indexed(indexed + "/" + stem + ".png", p);
        save_stem(run, form_named("pillow-rgba"), indexed, stem, ed);
    }
    const auto r = run.pack(ed, run.root / "out-shared", {"--include", "GAL.BIN"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(" is 19 and " + ed + "/GAL/GAL001.png pixel ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(") is 20, but both show the same stored pixel"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(run.root / "out-shared/GAL.BIN"));
}

// Recolours that pack by their entries go on packing so: one PAL.BIN word,
// and a whole sub-palette, changed in every frame that shows them. Saved in
// true colour the new colours are none the frame was extracted with, and
// the picture is refused, naming the pixel.
TEST(PackColour, RecoloursPackByEntryAndAreRefusedInTrueColour) {
    const ColourRun run;
    struct Case {
        const char* name;
        std::vector<int> words;  // PAL.BIN words, each shown by GAL000's entry of that number
    };
    std::vector<int> sub_palette;
    for (int w = 65; w < 80; ++w) sub_palette.push_back(w);
    const std::vector<Case> cases = {{"one entry", {71}}, {"a whole sub-palette", sub_palette}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ed = run.root / (std::string("ed-") + c.name);
        fs::copy(run.ex, ed, fs::copy_options::recursive);
        // Every frame copying a word gets its new colour, at the entry
        // that shows it.
        int frames = 0;
        for (const char* json_path : {"GAL/GAL.json", "EXTRA/GAL_B/GAL_B.json", "TIBI/TIBI.json"}) {
            const auto text = testing::read_file(run.ex + "/" + json_path);
            const auto json = nlohmann::json::parse(text.begin(), text.end());
            const std::string dir = fs::path(json_path).parent_path().string();
            for (const auto& f : json["frames"]) {
                const auto& blocks = json["palettes"][f["vorkel"]["palette"].get<std::size_t>()];
                const std::string png = ed + "/" + dir + "/" + f["filename"].get<std::string>();
                PictureFile p = read_picture(png);
                bool changed = false;
                for (const auto& b : blocks) {
                    if (b["file"] != "PAL.BIN") continue;
                    const int first = b["entries"][0].get<int>(), count = b["entries"][1].get<int>();
                    for (int w : c.words) {
                        const int e = first + w - b["word"].get<int>();
                        if (e < first || e >= first + count) continue;
                        Rgb& rgb = p.palette[static_cast<std::size_t>(e)];
                        rgb = colour15_rgb(static_cast<std::uint16_t>(colour15_word(rgb) ^ 0x4210));
                        changed = true;
                    }
                }
                if (!changed) continue;
                write_indexed(png, p);
                ++frames;
            }
        }
        ASSERT_GT(frames, 1);
        const auto r = run.pack(ed, run.root / (std::string("out-") + c.name));
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(testing::list_dir(run.root / (std::string("out-") + c.name)), std::vector<std::string>{"PAL.BIN"});
        const auto pal = testing::read_file(run.root / (std::string("out-") + c.name + "/PAL.BIN"));
        const auto was = testing::read_file(run.cd + "/PAL.BIN");
        for (int w : c.words) {
            const auto at = static_cast<std::size_t>(2 * w);
            EXPECT_EQ((pal.at(at) << 8 | pal.at(at + 1)) ^ (was.at(at) << 8 | was.at(at + 1)), 0x4210) << w;
        }

        const std::string rgba = run.root / (std::string("rgba-") + c.name);
        fs::copy(ed, rgba, fs::copy_options::recursive);
        save_stem(run, form_named("pillow-rgba"), ed, "GAL/GAL000", rgba);
        const auto refused = run.pack(rgba, run.root / (std::string("out-rgba-") + c.name));
        EXPECT_EQ(refused.exit_code, 1) << refused.out;
        EXPECT_NE(refused.out.find(rgba + "/GAL/GAL000.png: pixel ("), std::string::npos) << refused.out;
        EXPECT_NE(refused.out.find("which is none of the colours it can take there"), std::string::npos) << refused.out;
    }
}

}  // namespace
}  // namespace vorkel

// vorkel-pack reading edited pictures by their colours: each picture is
// edited once as an 8-bit indexed PNG, then saved again by real editors
// (Pillow, ImageMagick) in the forms users' editors save, and every form
// must pack to the same bytes as the indexed edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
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

std::vector<std::string> base_env(const std::string& home) { return {"HOME=" + home, "PATH=/usr/bin:/bin"}; }

testing::RunResult run_joined(const std::string& exe, const std::vector<std::string>& args, const std::string& home) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" 2>&1", exe};
    all.insert(all.end(), args.begin(), args.end());
    return testing::run_program("/bin/sh", all, base_env(home), home);
}

PictureFile read_png(const std::string& path) {
    PictureFile p;
    std::string error;
    if (!read_picture_file(testing::read_file(path), PictureFileFormat::Png, p, error))
        throw std::runtime_error(path + ": " + error);
    return p;
}

// The picture as an 8-bit indexed PNG with its palette as read.
void write_indexed(const std::string& path, const PictureFile& p) {
    OwnedPicture o;
    o.width = p.width;
    o.height = p.height;
    o.pixels = p.pixels;
    o.frame = p.palette_alpha[0] == 0;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint16_t v = colour15_word(p.palette[i]);
        o.palette[2 * i] = static_cast<std::uint8_t>(v >> 8);
        o.palette[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
    testing::write_bytes(path, encode_png(o.view(), o.frame));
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

// An editor's save: the command that writes OUT from IN, and the extension
// of OUT.
struct Form {
    const char* name;
    const char* extension;
    std::vector<std::string> command;  // with "IN" and "OUT" in place
    bool screens = true;               // the form keeps a screen's entries as they are
    const char* said;                  // what the run says of such a picture
};

const std::string kPython = "/usr/bin/python3";
const std::string kConvert = "/usr/bin/convert";

std::vector<std::string> pillow(const std::string& code) {
    return {kPython, "-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n" + code, "IN", "OUT"};
}

const std::vector<Form>& forms() {
    static const std::vector<Form> all = {
        {"pillow-rgba", ".png", pillow("im.convert('RGBA').save(sys.argv[2])"), true,
         "saved as true colour with transparency"},
        {"pillow-rgb", ".png", pillow("im.convert('RGB').save(sys.argv[2])"), true, "saved as true colour"},
        {"pillow-bmp24", ".bmp", pillow("im.convert('RGB').save(sys.argv[2])"), true, "saved as true colour;"},
        // A reordered palette of the colours used: a screen's picture so
        // saved is a recolour of its entries, as it always was.
        {"magick-png8",
         ".png",
         {kConvert, "IN", "PNG8:OUT"},
         false,
         "its palette entries cannot be stored where they are"},
        {"magick-bmp3", ".BMP", {kConvert, "IN", "-type", "TrueColor", "BMP3:OUT"}, true, "saved as true colour;"},
        {"magick-argb32",
         ".bmp",
         {kConvert, "IN", "-type", "TrueColorAlpha", "-define", "bmp:format=bmp4", "BMP:OUT"},
         true,
         "saved as true colour"},
    };
    return all;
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
}

// The sample disc extracted with its sheets, and the indexed edits packed
// once for the bytes every form must give.
struct ColourRun {
    TempDir root;
    std::string cd = root / "cd", ex = root / "ex";
    // The edited pictures (below ex/ and EDITED) and the bytes they pack to.
    std::vector<std::string> edited = {"GAL/GAL000", "TIBI/TIBI000", "TITLE"};
    std::map<std::string, std::vector<std::uint8_t>> expected;

    ColourRun() {
        fs::create_directories(cd);
        sample::write_sample_disc(cd);
        const auto r = testing::run_program(VORKEL_EXTRACT_EXE, {cd, "-o", ex, "-q", "--sheets"}, base_env(root.path()),
                                            root.path());
        if (r.exit_code != 0) throw std::runtime_error("vorkel-extract failed");
        const std::string ed = root / "indexed";
        fs::copy(ex, ed, fs::copy_options::recursive);
        PictureFile gal = read_png(ex + "/GAL/GAL000.png");
        recolour(gal, 8, 232, 33, 36, 9);  // the leg piece, shown by no other frame
        write_indexed(ed + "/GAL/GAL000.png", gal);
        PictureFile tibi = read_png(ex + "/TIBI/TIBI000.png");
        recolour(tibi, 1, 1, 12, 5, 3);  // the label piece
        write_indexed(ed + "/TIBI/TIBI000.png", tibi);
        // A region filled with the colour of entry 201, which a lower
        // entries of the sample palette have too: read by colour, a pixel
        // that had none of its entries takes the lowest.
        PictureFile title = read_png(ex + "/TITLE.png");
        const auto lowest = static_cast<std::uint8_t>(
            std::find_if(title.palette.begin(), title.palette.end(),
                         [&](const Rgb& c) { return colour15_word(c) == colour15_word(title.palette[201]); }) -
            title.palette.begin());
        if (lowest == 201) throw std::runtime_error("entry 201's colour is at no lower entry");
        for (int y = 40; y < 70; ++y)
            for (int x = 40; x < 100; ++x) title.pixels[static_cast<std::size_t>(y * 320 + x)] = lowest;
        write_indexed(ed + "/TITLE.png", title);
        const std::string out = root / "out-indexed";
        const auto p = pack(ed, out);
        if (p.exit_code != 0) throw std::runtime_error("indexed edits refused: " + p.out);
        for (const auto& name : {"GAL.BIN", "TIBI.BIN", "TITLE.BIN"})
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
        for (const std::string& stem : run.edited) {
            if (!form.screens && stem == "TITLE") continue;
            fs::remove(ed + "/" + stem + ".png");
            save_as(form, run.root / ("indexed/" + stem + ".png"), ed + "/" + stem + form.extension, run.root.path());
        }
        for (const char* sheet : {"GAL/GAL_s00", "TIBI/TIBI_sheet"}) {
            if (std::string(form.extension) != ".png") continue;  // the JSONs name .png sheets
            const std::string path = ed + "/" + sheet + ".png";
            ASSERT_TRUE(fs::exists(path));
            save_as(form, run.ex + "/" + sheet + ".png", path, run.root.path());
        }
        const auto r = run.pack(ed, out);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        for (const auto& [name, bytes] : run.expected) {
            if (!form.screens && name == "TITLE.BIN") continue;
            ASSERT_TRUE(fs::exists(out + "/" + name)) << name << "\n" << r.out;
            EXPECT_EQ(testing::read_file(out + "/" + name), bytes) << name;
        }
        if (*form.said != 0) {
            EXPECT_NE(r.out.find(ed + "/GAL/GAL000" + form.extension + ": " + form.said), std::string::npos) << r.out;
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
    save_as(forms()[3], run.root / "indexed/GAL/GAL000.png", ed + "/GAL/GAL000.png", run.root.path());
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
    save_as(forms().front(), run.root / "indexed/TITLE.png", rgba + "/TITLE.png", run.root.path());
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

}  // namespace
}  // namespace vorkel

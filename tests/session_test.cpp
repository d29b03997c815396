// What both newer programs do before converting, on small directory trees:
// each set-up step that stops a run, the files chosen and their order, the
// directories and files reported, the palette files read from SOURCE or
// from --palettes, and the output directory that never replaces a file the
// run reads from.
#include "frontend/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "converters/palette_bank.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using frontend::Session;
using frontend::SessionOptions;
using frontend::SetupError;
using frontend::SetupStep;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Palette files told apart by `seed`: every byte differs between seeds. File
// 0 is longer than one read of read_palette_file.
Bytes pal_bin(std::uint8_t seed) {
    Bytes b(static_cast<std::size_t>(kPalBinBytes) + 100);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k * 7 + seed);
    return b;
}
Bytes zero_file(std::uint8_t seed) {
    Bytes b(static_cast<std::size_t>(kZeroPaletteOffset) + 512 + 3);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k * 13 + seed);
    return b;
}
// The PaletteBank those files give.
Bytes bank_of(std::uint8_t seed) {
    const Bytes pal = pal_bin(seed), zero = zero_file(seed);
    Bytes bank(static_cast<std::size_t>(kPalBinBytes) + 512);
    std::copy(pal.begin(), pal.begin() + kPalBinBytes, bank.begin());
    std::copy(zero.begin() + kZeroPaletteOffset, zero.begin() + kZeroPaletteOffset + 512, bank.begin() + kPalBinBytes);
    return bank;
}

void write_palettes(const std::string& dir, std::uint8_t seed, const char* pal_name = "PAL.BIN",
                    const char* zero_name = "0") {
    fs::create_directories(dir);
    if (pal_name != nullptr) testing::write_bytes(dir + "/" + pal_name, pal_bin(seed));
    if (zero_name != nullptr) testing::write_bytes(dir + "/" + zero_name, zero_file(seed));
}

// Graphics files by name; the session reads none of them.
void write_files(const std::string& dir, const std::vector<std::string>& relatives) {
    for (const std::string& rel : relatives) {
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        testing::write_bytes(dir + "/" + rel, {1, 2, 3});
    }
}

std::vector<std::string> shown(const std::vector<frontend::SourceFile>& files) {
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const frontend::SourceFile& f : files) out.push_back(f.relative);
    return out;
}

// "データ" in Shift-JIS.
const std::string kDataSjis = "\x83\x66\x81\x5b\x83\x5e";

// Each step that stops a run throws SetupError naming the step and the
// path it could not use, with a reason.
TEST(Session, EachSetUpStepThatCannotGoOnThrowsItsStep) {
    TempDir t;
    const std::string good = t / "good", other = t / "other";
    write_palettes(good, 1);
    write_palettes(other, 2);
    testing::write_bytes(t / "a-file", {1});
    write_palettes(t / "no-pal", 1, nullptr, "0");
    write_palettes(t / "no-zero", 1, "PAL.BIN", nullptr);
    write_palettes(t / "pal-dir", 1, nullptr, "0");
    fs::create_directory(t / "pal-dir/PAL.BIN");
    // A palette file that leads out of its directory is not read.
    write_palettes(t / "pal-out", 1, nullptr, "0");
    fs::create_symlink(other + "/PAL.BIN", t / "pal-out/PAL.BIN");
    const struct {
        const char* what;
        std::string source, palettes;
        SetupStep step;
        std::string path;
        std::string in_reason;  // "" for any reason
    } cases[] = {
        {"SOURCE missing", t / "none", "", SetupStep::ReadSource, t / "none", ""},
        {"SOURCE a file, no disc image", t / "a-file", "", SetupStep::ReadSource, t / "a-file", ""},
        {"no PAL.BIN", t / "no-pal", "", SetupStep::FindPalettes, t / "no-pal", "PAL.BIN"},
        {"no 0", t / "no-zero", "", SetupStep::FindPalettes, t / "no-zero", "0"},
        {"PAL.BIN a directory", t / "pal-dir", "", SetupStep::FindPalettes, t / "pal-dir", "PAL.BIN"},
        {"PAL.BIN a link out of SOURCE", t / "pal-out", "", SetupStep::FindPalettes, t / "pal-out", "PAL.BIN"},
        {"--palettes missing", good, t / "none", SetupStep::ReadSource, t / "none", ""},
        {"--palettes a file", good, t / "a-file", SetupStep::ReadSource, t / "a-file", ""},
        // SOURCE's own palette files do not stand in for those of --palettes.
        {"--palettes with no 0", good, t / "no-zero", SetupStep::FindPalettes, t / "no-zero", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionOptions o;
        o.source = c.source;
        o.palettes = c.palettes;
        try {
            const Session s(o);
            ADD_FAILURE() << "no SetupError";
        } catch (const SetupError& e) {
            EXPECT_EQ(e.step, c.step);
            EXPECT_EQ(e.problem.path, c.path);
            EXPECT_FALSE(e.problem.reason.empty());
            EXPECT_NE(e.problem.reason.find(c.in_reason), std::string::npos) << e.problem.reason;
        }
    }
}

// The files to convert: graphics files only, in byte order of their shown
// paths (upper case before lower, Shift-JIS names as UTF-8), chosen by
// --include and --exclude, those whose pictures would take another's names
// left out and noted; a directory too deep to walk is reported and the
// others are listed.
TEST(Session, FilesInOrderChosenAndLeftOut) {
    TempDir t;
    const std::string src = t / "src";
    write_palettes(src, 1);
    write_files(src, {"TITLE.BIN", "GAL01.BIN", "a/TITLE.BIN", "EXTRA/GAL02.BIN", "EXTRA/gal02.bin", "README.TXT",
                      "GAL.OLD.BIN", "データ/TIBI.BIN", kDataSjis + "/TIBI.BIN", "EXTRA/OPENING.BIN"});
    std::string deep = src + "/deep";
    for (int k = 0; k < 70; ++k) deep += "/d";
    write_files(deep, {"GAL.BIN"});

    SessionOptions o;
    o.source = src;
    const Session all(o);
    EXPECT_EQ(shown(all.files()), (std::vector<std::string>{"EXTRA/GAL02.BIN", "EXTRA/OPENING.BIN", "GAL01.BIN",
                                                            "TITLE.BIN", "a/TITLE.BIN", "データ/TIBI.BIN"}));
    // Of two paths alike in UTF-8 the one first in byte order is kept: the
    // Shift-JIS one, each noted by its bytes.
    EXPECT_EQ(all.files().back().stored, kDataSjis + "/TIBI.BIN");
    ASSERT_EQ(all.left_out().size(), 2u);
    EXPECT_EQ(all.left_out()[0].relative, "EXTRA/gal02.bin");
    EXPECT_EQ(all.left_out()[0].kept, "EXTRA/GAL02.BIN");
    EXPECT_EQ(all.left_out()[1].relative, "データ/TIBI.BIN");
    EXPECT_EQ(all.left_out()[1].kept, kDataSjis + "/TIBI.BIN");
    ASSERT_EQ(all.unreadable().size(), 1u);
    EXPECT_NE(all.unreadable()[0].path.find("deep/d/d/"), std::string::npos) << all.unreadable()[0].path;
    EXPECT_NE(all.unreadable()[0].reason.find("deeper"), std::string::npos) << all.unreadable()[0].reason;

    o.include = {"*TITLE*", "*TIBI*"};
    o.exclude = {"a/*"};
    const Session some(o);
    EXPECT_EQ(shown(some.files()), (std::vector<std::string>{"TITLE.BIN", "データ/TIBI.BIN"}));
    ASSERT_EQ(some.left_out().size(), 1u);
    EXPECT_EQ(some.left_out()[0].relative, "データ/TIBI.BIN");
}

// The PaletteBank and the whole palette files come from SOURCE's root, or
// from --palettes when given (even when SOURCE has its own, or has none).
// read_palette_file gives a file no longer than `most`, and refuses one
// longer.
TEST(Session, PalettesFromSourceOrAnotherDirectory) {
    TempDir t;
    const std::string src = t / "src", bare = t / "bare", pals = t / "pals";
    write_palettes(src, 1);
    write_files(src, {"TITLE.BIN"});
    write_files(bare, {"TITLE.BIN"});
    write_palettes(pals, 2, "pal.bin", "0");  // found in any case

    SessionOptions o;
    o.source = src;
    const Session own(o);
    o.palettes = pals;
    const Session from_pals(o);
    o.source = bare;
    const Session bare_from_pals(o);

    const auto bank = [](const Session& s) { return Bytes(s.bank().begin(), s.bank().end()); };
    EXPECT_EQ(bank(own), bank_of(1));
    EXPECT_EQ(bank(from_pals), bank_of(2));
    EXPECT_EQ(bank(bare_from_pals), bank_of(2));
    EXPECT_EQ(shown(bare_from_pals.files()), std::vector<std::string>{"TITLE.BIN"});

    const struct {
        const Session* session;
        const char* name;
        Bytes whole;
    } files[] = {
        {&own, "PAL.BIN", pal_bin(1)},        {&own, "0", zero_file(1)},
        {&from_pals, "PAL.BIN", pal_bin(2)},  {&from_pals, "0", zero_file(2)},
        {&bare_from_pals, "0", zero_file(2)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const auto size = static_cast<std::int64_t>(f.whole.size());
        for (const std::int64_t most : {size, size + 1, std::int64_t{1} << 40}) {
            Bytes bytes = {9};
            std::string error;
            EXPECT_TRUE(f.session->read_palette_file(f.name, most, bytes, error)) << error;
            EXPECT_EQ(bytes, f.whole);
        }
        for (const std::int64_t most : {size - 1, size / 2, std::int64_t{0}}) {
            Bytes bytes;
            std::string error;
            EXPECT_FALSE(f.session->read_palette_file(f.name, most, bytes, error)) << most;
            EXPECT_FALSE(error.empty());
        }
    }
    Bytes bytes;
    std::string error;
    EXPECT_FALSE(own.read_palette_file("PAL2.BIN", 1 << 20, bytes, error));
    EXPECT_FALSE(error.empty());
}

// OUTDIR is made where missing; one that cannot be made or opened stops the
// run with its step. In a usable OUTDIR no output takes the place of a
// palette file the run reads from, under any of its names, even when it
// may overwrite; other files there are written, and a symbolic link to a
// palette file is replaced, never written through.
TEST(Session, OutputDirectoryNeverReplacesAFileReadFrom) {
    TempDir t;
    const std::string src = t / "src", pals = t / "pals";
    write_palettes(src, 1);
    write_palettes(pals, 2);
    write_files(src, {"TITLE.BIN"});
    fs::create_hard_link(pals + "/0", pals + "/ZERO.BIN");
    fs::create_symlink(pals + "/PAL.BIN", pals + "/PAL.LNK");
    testing::write_bytes(pals + "/OLD.png", {7});

    SessionOptions o;
    o.source = src;
    o.palettes = pals;
    const Session s(o);

    for (const std::string& outdir : {src + "/PAL.BIN", src + "/PAL.BIN/out", pals + "/0"}) {
        SCOPED_TRACE(outdir);
        try {
            s.open_output(outdir, frontend::Existing::Overwrite);
            ADD_FAILURE() << "no SetupError";
        } catch (const SetupError& e) {
            EXPECT_EQ(e.step, SetupStep::UseOutdir);
            EXPECT_EQ(e.problem.path, outdir);
            EXPECT_FALSE(e.problem.reason.empty());
        }
    }

    const std::string made = t / "new/out";
    EXPECT_NE(s.open_output(made, frontend::Existing::LeaveAlone), nullptr);
    EXPECT_TRUE(fs::is_directory(made));

    const std::unique_ptr<frontend::OutputTree> tree = s.open_output(pals, frontend::Existing::Overwrite);
    std::string error;
    const int dir = tree->directory("", error);
    ASSERT_GE(dir, 0) << error;
    const Bytes picture = {1, 2, 3, 4};
    const struct {
        const char* name;
        frontend::WriteResult result;
    } writes[] = {
        {"PAL.BIN", frontend::WriteResult::ReadFrom},  {"0", frontend::WriteResult::ReadFrom},
        {"ZERO.BIN", frontend::WriteResult::ReadFrom}, {"PAL.LNK", frontend::WriteResult::Written},
        {"OLD.png", frontend::WriteResult::Written},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(tree->write(dir, w.name, picture, error), w.result) << error;
    }
    EXPECT_EQ(testing::read_file(pals + "/PAL.BIN"), pal_bin(2));
    EXPECT_EQ(testing::read_file(pals + "/0"), zero_file(2));
    EXPECT_FALSE(fs::is_symlink(pals + "/PAL.LNK"));
    EXPECT_EQ(testing::read_file(pals + "/PAL.LNK"), picture);
    EXPECT_EQ(testing::read_file(pals + "/OLD.png"), picture);
}

}  // namespace
}  // namespace vorkel

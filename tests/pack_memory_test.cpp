// vorkel-pack's run in memory (the page's): the edited pictures held by
// path, the rebuilt files kept, the patched image kept as pieces. Each run
// is set beside vorkel-pack's own on the same edits: the same lines on
// each stream, the same exit code, the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "fixtures/sample_disc.h"
#include "image/colour.h"
#include "image/picture.h"
#include "image/picture_file.h"
#include "image/png.h"
#include "pack/edited_tree.h"
#include "pack/messages.h"
#include "pack/pack.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::read_picture;

const std::string kXorriso = "/usr/bin/xorriso";

// The pixels of a rectangle that are not 0 moved to colour `n` of their
// sub-palette (a frame edit that keeps to the frame's pieces), or every
// pixel set to `n` (`fill`).
void paint(const std::string& from, const std::string& to, int x0, int y0, int w, int h, std::uint8_t n,
           bool fill = false) {
    PictureFile p = read_picture(from);
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            std::uint8_t& v = p.pixels[static_cast<std::size_t>(y * p.width + x)];
            if (fill)
                v = n;
            else if (v != 0)
                v = static_cast<std::uint8_t>((v & 0xF0) | n);
        }
    }
    testing::write_indexed_png(to, p);
}

// Every regular file below `dir`, by its path below it.
std::map<std::string, Bytes> files_below(const std::string& dir) {
    std::map<std::string, Bytes> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = testing::read_file(e.path().string());
    return out;
}

struct MemoryRun {
    int exit = -1;
    std::string out, err;  // the lines of each stream, each with its line feed
    pack::KeptOutputs kept;
};

// The run in memory over `edited`'s files, English or Japanese.
MemoryRun run_in_memory(const pack::Options& o, const std::string& edited, bool japanese) {
    std::vector<pack::MemoryTree::File> files;
    for (auto& [path, bytes] : files_below(edited)) files.push_back({path, std::move(bytes)});
    const pack::MemoryTree tree(edited, std::move(files));
    EXPECT_TRUE(tree.refused().empty());
    MemoryRun r;
    frontend::Messages messages(pack::pack_messages(), japanese);
    messages.send_lines_to([&r](bool error, const std::string& line) { (error ? r.err : r.out) += line + "\n"; });
    r.exit = pack::run_pack(o, messages, tree, r.kept);
    return r;
}

// The sample disc in cd/, vorkel-extract's pictures of it in ed/, sprite
// sheets among them.
struct Sample {
    testing::TempDir root;
    std::string cd = root / "cd", ed = root / "ed", out = root / "out";
    Sample() {
        fs::create_directories(cd);
        sample::write_sample_disc(cd);
        extract(cd);
    }
    void extract(const std::string& source) const {
        fs::remove_all(ed);
        const auto r = testing::run_program(VORKEL_EXTRACT_EXE, {source, "-o", ed, "-q", "--sheets"},
                                            testing::base_env(root.path()), root.path());
        if (r.exit_code != 0) throw std::runtime_error("vorkel-extract failed");
    }
};

struct Edit {
    const char* name;
    std::function<void(const std::string& ed)> apply;
    int exit;  // vorkel-pack's
};

const std::vector<Edit>& edits() {
    static const std::vector<Edit> table = {
        {"GAL frame",
         [](const std::string& ed) { paint(ed + "/GAL/GAL000.png", ed + "/GAL/GAL000.png", 8, 232, 33, 36, 9); }, 0},
        {"TIBI frame",
         [](const std::string& ed) { paint(ed + "/TIBI/TIBI000.png", ed + "/TIBI/TIBI000.png", 1, 1, 12, 5, 3); }, 0},
        {"screen", [](const std::string& ed) { paint(ed + "/TITLE.png", ed + "/TITLE.png", 40, 40, 60, 30, 7, true); },
         0},
        // GAL000's leg recoloured in its segment's sheet, at the place the
        // sheet's JSON gives it.
        {"sheet",
         [](const std::string& ed) {
             const Bytes text = testing::read_file(ed + "/GAL/GAL_s00.json");
             const auto json = nlohmann::json::parse(text.begin(), text.end());
             for (const auto& f : json["frames"]) {
                 if (f["vorkel"]["file"] != "GAL000.png") continue;
                 const int x = f["frame"]["x"].get<int>(), y = f["frame"]["y"].get<int>();
                 paint(ed + "/GAL/GAL_s00.png", ed + "/GAL/GAL_s00.png", x + 8, y + 232, 33, 36, 9);
                 return;
             }
             FAIL() << "GAL000.png is not in GAL_s00.json";
         },
         0},
        // Frame pixels where no piece of the frame lies: GAL.BIN refused;
        // the screen edit beside it still rebuilt.
        {"refused",
         [](const std::string& ed) {
             paint(ed + "/GAL/GAL000.png", ed + "/GAL/GAL000.png", 0, 0, 4, 4, 1, true);
             paint(ed + "/ABE_7.png", ed + "/ABE_7.png", 0, 0, 320, 8, 2, true);
         },
         1},
    };
    return table;
}

TEST(PackInMemory, GivesVorkelPacksLinesExitCodeAndFiles) {
    for (const Edit& edit : edits()) {
        for (const bool japanese : {false, true}) {
            SCOPED_TRACE(std::string(edit.name) + (japanese ? " (ja)" : ""));
            const Sample s;
            edit.apply(s.ed);
            std::vector<std::string> env = testing::base_env(s.root.path());
            if (japanese) env.emplace_back("LANG=ja_JP.UTF-8");
            const auto made = testing::run_split(VORKEL_PACK_EXE, {s.cd, s.ed, "-o", s.out}, env, s.root.path());
            ASSERT_EQ(made.exit_code, edit.exit) << made.out << made.err;

            pack::Options o;
            o.source = s.cd;
            o.edited = s.ed;
            o.outdir = s.out;
            const MemoryRun kept = run_in_memory(o, s.ed, japanese);
            EXPECT_EQ(kept.exit, made.exit_code);
            EXPECT_EQ(kept.out, made.out);
            EXPECT_EQ(kept.err, made.err);
            std::map<std::string, Bytes> files;
            for (const pack::KeptFile& f : kept.kept.files) files[f.path] = f.bytes;
            const std::map<std::string, Bytes> written = files_below(s.out);
            ASSERT_FALSE(written.empty());
            EXPECT_EQ(files, written);
        }
    }
}

TEST(PackInMemory, ADryRunKeepsNothingAndSaysWhatWouldBeRebuilt) {
    const Sample s;
    // The refused edit and the screen beside it.
    edits().back().apply(s.ed);
    const auto made = testing::run_split(VORKEL_PACK_EXE, {s.cd, s.ed, "-o", s.out, "--dry-run"},
                                         testing::base_env(s.root.path()), s.root.path());
    pack::Options o;
    o.source = s.cd;
    o.edited = s.ed;
    o.outdir = s.out;
    o.dry_run = true;
    const MemoryRun kept = run_in_memory(o, s.ed, false);
    EXPECT_EQ(kept.exit, made.exit_code);
    EXPECT_EQ(kept.out, made.out);
    EXPECT_EQ(kept.err, made.err);
    EXPECT_NE(kept.out.find("would be rebuilt"), std::string::npos) << kept.out;
    EXPECT_TRUE(kept.kept.files.empty());
}

// The names a path below EDITED can never have on disc are left out of
// the tree, with the reason.
TEST(PackInMemory, PathsNoDirectoryCouldHoldAreRefused) {
    const pack::MemoryTree tree("ed", {{"GAL/GAL000.png", {1}},
                                       {"GAL/../TITLE.png", {2}},
                                       {"GAL\\GAL001.png", {3}},
                                       {"/TITLE.png", {4}},
                                       {"GAL/GAL000.png", {5}},
                                       {"GAL", {6}},
                                       {"TIBI/TIBI000.png/x", {7}}});
    std::vector<std::string> refused;
    for (const auto& r : tree.refused()) refused.push_back(r.path);
    EXPECT_EQ(refused,
              (std::vector<std::string>{"GAL/../TITLE.png", "GAL\\GAL001.png", "/TITLE.png", "GAL/GAL000.png", "GAL"}));
    const auto listed = tree.list("ed");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "GAL");
    EXPECT_FALSE(listed[0].regular);
    EXPECT_EQ(listed[1].name, "TIBI");
    const WholeFileRead first = tree.read_file("ed/GAL/GAL000.png", 16);
    ASSERT_EQ(first.outcome, WholeFile::Read);
    EXPECT_EQ(first.bytes, Bytes{1});  // the first of the two kept
    EXPECT_EQ(tree.read_file("ed/TIBI/TIBI000.png/x", 1).outcome, WholeFile::Read);
    EXPECT_EQ(tree.read_file("ed/TIBI/TIBI000.png/x", 0).outcome, WholeFile::Failed);  // over the bound
    EXPECT_EQ(tree.read_file("other/GAL/GAL000.png", 16).outcome, WholeFile::Missing);
}

// The patched image as pieces, concatenated, is the image vorkel-pack
// --image writes: an ISO with TITLE rebuilt in place, and a raw BIN/CUE
// whose rebuilt OPENING outgrows its sectors and moves past the volume's
// end (new raw sectors made after the track's last).
TEST(PackInMemory, TheImageFromItsPiecesIsTheImageWritten) {
    if (::access(kXorriso.c_str(), X_OK) != 0) GTEST_SKIP() << "xorriso is not installed";
    struct Case {
        const char* name;
        bool raw;
        std::vector<std::string> flags;  // xorriso's; -no-pad: no free sectors inside the volume
        const char* picture;
        bool grows;  // edited so that it packs badly and outgrows its sectors (--allow-grow)
    };
    const std::vector<Case> cases = {
        {"iso in place", false, {"--norock"}, "TITLE.png", false},
        {"raw moved", true, {"--norock", "-no-pad"}, "OPENING/OPENING00.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sample s;
        const std::string iso = s.root / "disc.iso";
        std::vector<std::string> args = {"-as", "mkisofs", "-quiet", "-o", iso};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(s.cd);
        const auto x = testing::run_split(kXorriso, args, testing::base_env(s.root.path()), s.root.path());
        ASSERT_EQ(x.exit_code, 0) << x.err;
        std::string source = iso;
        if (c.raw) {
            source = s.root / "disc.cue";
            const auto m = testing::run_split(VORKEL_MAKE_RAW_IMAGE, {iso, s.root / "disc.bin", source, "mode2"},
                                              testing::base_env(s.root.path()), s.root.path());
            ASSERT_EQ(m.exit_code, 0) << m.err;
        }
        s.extract(source);
        {
            PictureFile p = read_picture(s.ed + "/" + c.picture);
            std::uint32_t state = 12345;
            for (int y = 40; y < 200; ++y) {
                for (int x = 40; x < 280; ++x) {
                    state = state * 1103515245u + 12345u;
                    p.pixels[static_cast<std::size_t>(y * p.width + x)] =
                        c.grows ? static_cast<std::uint8_t>(1 + (state >> 16) % 15) : std::uint8_t{7};
                }
            }
            testing::write_indexed_png(s.ed + "/" + c.picture, p);
        }
        const std::string out = s.root / "patched";
        std::vector<std::string> pack_args = {source, s.ed, "--image", out};
        if (c.grows) pack_args.emplace_back("--allow-grow");
        const auto made =
            testing::run_split(VORKEL_PACK_EXE, pack_args, testing::base_env(s.root.path()), s.root.path());
        ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
        EXPECT_NE(made.out.find(c.grows ? "moved" : "in place"), std::string::npos) << made.out;

        pack::Options o;
        o.source = source;
        o.edited = s.ed;
        o.image = out;
        o.allow_grow = c.grows;
        const MemoryRun kept = run_in_memory(o, s.ed, false);
        EXPECT_EQ(kept.exit, made.exit_code);
        EXPECT_EQ(kept.out, made.out);
        EXPECT_EQ(kept.err, made.err);
        ASSERT_EQ(kept.kept.image.size(), c.raw ? 2u : 1u);
        std::size_t new_bytes = 0, image_bytes = 0;
        for (const frontend::ImageOutput& output : kept.kept.image) {
            Bytes whole;
            for (const frontend::ImagePart& part : output.parts) {
                if (part.input < 0) {
                    whole.insert(whole.end(), part.bytes.begin(), part.bytes.end());
                    new_bytes += part.bytes.size();
                    continue;
                }
                const Bytes from = testing::read_file(kept.kept.image_inputs.at(static_cast<std::size_t>(part.input)));
                ASSERT_LE(part.end, static_cast<std::int64_t>(from.size()));
                whole.insert(whole.end(), from.begin() + part.start, from.begin() + part.end);
            }
            image_bytes += whole.size();
            EXPECT_EQ(whole, testing::read_file(output.path)) << output.path;
        }
        // Only what changed is held: the file's sectors, its records' and
        // the sheet's text, far less than the image.
        EXPECT_LT(new_bytes * 4, image_bytes);
    }
}

}  // namespace
}  // namespace vorkel

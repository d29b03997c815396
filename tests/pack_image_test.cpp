// vorkel-pack --image: the sample disc made into images, edited pictures
// packed back into a patched copy, and each copy checked from outside the
// writer: it extracts to the edited pictures, xorriso and the libarchive
// listing see SOURCE's tree, and byte for byte it differs from SOURCE only
// in the rebuilt files' sectors (as xorriso places them), the location and
// length fields of their records and, when a file moved, the volume sizes.
// A raw image's data track is read out as an ISO for the same checks, and
// every raw sector written is sealed as the plain checker of
// tests/raw_sector_check.h says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/sample_disc.h"
#include "frontend/disc_image.h"
#include "frontend/raw_sector.h"
#include "image/colour.h"
#include "image/picture.h"
#include "image/picture_file.h"
#include "image/png.h"
#include "tests/raw_sector_check.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kXorriso = "/usr/bin/xorriso";

std::vector<std::string> env_of(const std::string& home) { return {"HOME=" + home, "PATH=/usr/bin:/bin"}; }

testing::SplitRun run(const std::string& exe, const std::vector<std::string>& args, const std::string& home) {
    return testing::run_split(exe, args, env_of(home), home);
}

using testing::read_picture;

// A region of a picture: one value, or (noise) values that pack badly, so
// that the rebuilt file outgrows its sectors.
void edit(const std::string& from, const std::string& to, bool noise) {
    PictureFile p = read_picture(from);
    std::uint32_t state = 12345;
    for (int y = 40; y < 200; ++y) {
        for (int x = 40; x < 280; ++x) {
            state = state * 1103515245u + 12345u;
            const auto k = static_cast<std::size_t>(y * p.width + x);
            p.pixels[k] = noise ? static_cast<std::uint8_t>(1 + (state >> 16) % 15) : std::uint8_t{7};
        }
    }
    testing::write_indexed_png(to, p);
}

// The data of each file as xorriso places it: path -> first sector, bytes.
struct Extent {
    std::int64_t lba = 0, size = 0;
};
std::map<std::string, Extent> extents_of(const std::string& iso, const std::string& home) {
    const auto r = run(kXorriso, {"-indev", iso, "-find", "/", "-exec", "report_lba"}, home);
    std::map<std::string, Extent> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("File data lba:")) continue;
        std::string rest = line.substr(14);
        std::replace(rest.begin(), rest.end(), ',', ' ');
        std::istringstream fields(rest);
        std::int64_t xt = 0, blocks = 0;
        Extent e;
        std::string path;
        fields >> xt >> e.lba >> blocks >> e.size >> path;
        out[path.substr(2, path.size() - 3)] = e;  // '/NAME' without the quotes and slash
    }
    return out;
}

std::vector<std::string> xorriso_tree(const std::string& iso, const std::string& home) {
    const auto r = run(kXorriso, {"-indev", iso, "-find", "/"}, home);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Paths and sizes as the project's libarchive walk lists them.
std::map<std::string, std::int64_t> archive_tree(const std::string& image) {
    auto track = frontend::find_image_track(image);
    if (!track) return {};
    const auto reader = frontend::SectorReader::open(std::move(*track));
    std::map<std::string, std::int64_t> out;
    for (const frontend::ImageEntry& e : frontend::list_image(*reader)) out[e.path] = e.size;
    return out;
}

Bytes both32(std::uint32_t v) {
    Bytes b(8);
    for (int k = 0; k < 4; ++k)
        b[static_cast<std::size_t>(k)] = b[static_cast<std::size_t>(7 - k)] = static_cast<std::uint8_t>(v >> (8 * k));
    return b;
}

// "" when every byte where `after` differs from `before` lies in the
// sectors of a file in `moved_or_rebuilt` (as `after` places it) or in an
// 8-byte both-endian field that held one of the old values of `changes`
// and now holds its new one; else the first offset that does not.
std::string only_allowed_changes(const Bytes& before, const Bytes& after, const std::vector<Extent>& sectors,
                                 const std::vector<std::pair<std::uint32_t, std::uint32_t>>& changes) {
    const auto in_sectors = [&](std::size_t at) {
        for (const Extent& e : sectors) {
            const auto first = static_cast<std::size_t>(e.lba) * 2048;
            if (at >= first && at < first + static_cast<std::size_t>((e.size + 2047) / 2048) * 2048) return true;
        }
        return false;
    };
    const auto in_field = [&](std::size_t at) {
        for (std::size_t p = at >= 7 ? at - 7 : 0; p <= at; ++p) {
            if (p + 8 > before.size() || p + 8 > after.size()) continue;
            for (const auto& [from, to] : changes) {
                const Bytes a = both32(from), b = both32(to);
                if (std::equal(a.begin(), a.end(), before.begin() + static_cast<std::ptrdiff_t>(p)) &&
                    std::equal(b.begin(), b.end(), after.begin() + static_cast<std::ptrdiff_t>(p)))
                    return true;
            }
        }
        return false;
    };
    for (std::size_t at = 0; at < std::max(before.size(), after.size()); ++at) {
        const bool differs = at >= before.size() || at >= after.size() || before[at] != after[at];
        if (differs && !in_sectors(at) && !in_field(at)) return "byte " + std::to_string(at);
    }
    return "";
}

std::uint32_t volume_size(const Bytes& iso) {
    return static_cast<std::uint32_t>(iso.at(32768 + 80)) | static_cast<std::uint32_t>(iso.at(32768 + 81)) << 8 |
           static_cast<std::uint32_t>(iso.at(32768 + 82)) << 16 | static_cast<std::uint32_t>(iso.at(32768 + 83)) << 24;
}

struct Disc {
    testing::TempDir root;
    std::string cd = root / "cd", ex = root / "ex";
    Disc() {
        fs::create_directories(cd);
        sample::write_sample_disc(cd);
    }
    // The sample disc as an ISO file made with `flags`.
    std::string iso(const std::string& name, const std::vector<std::string>& flags) const {
        const std::string path = root / name;
        std::vector<std::string> args = {"-as", "mkisofs", "-quiet", "-o", path};
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back(cd);
        const auto r = run(kXorriso, args, root.path());
        if (r.exit_code != 0) throw std::runtime_error(r.err);
        return path;
    }
    // The pictures vorkel-extract makes of `image`, copied to `edited` with
    // TITLE changed (`noise`: so that it outgrows its sectors).
    void edited(const std::string& image, const std::string& edited_dir, const std::string& file, bool noise) const {
        const std::string out = root / "ex-of-source";
        fs::remove_all(out);
        const auto r = run(VORKEL_EXTRACT_EXE, {image, "-o", out, "-q"}, root.path());
        if (r.exit_code != 0) throw std::runtime_error(r.err);
        fs::copy(out, edited_dir, fs::copy_options::recursive);
        edit(out + "/" + file, edited_dir + "/" + file, noise);
    }
};

// --- ISO files --------------------------------------------------------------

TEST(PackImage, AnIsoPatchedInPlaceOrGrownReadsAsEditedAndChangesNothingElse) {
    if (::access(kXorriso.c_str(), X_OK) != 0) GTEST_SKIP() << "xorriso is not installed";
    const Disc disc;
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        const char* picture;  // the edited picture, below EDITED
        const char* file;     // the file it rebuilds
        std::vector<std::string> pack;
        bool moves;
    };
    const std::vector<Case> cases = {
        {"plain, fits", {"--norock"}, "TITLE.png", "TITLE.BIN", {}, false},
        {"Joliet, fits", {"--norock", "-J"}, "ABD_0.png", "ABD_0.BIN", {}, false},
        {"Rock Ridge, fits", {"-R"}, "TITLE.png", "TITLE.BIN", {}, false},
        {"plain, grows", {"--norock"}, "OPENING/OPENING00.png", "OPENING.BIN", {"--allow-grow"}, true},
        {"Joliet, grows", {"--norock", "-J"}, "OPENING/OPENING00.png", "OPENING.BIN", {"--allow-grow"}, true},
        {"Rock Ridge, grows", {"-R", "-J"}, "OPENING/OPENING00.png", "OPENING.BIN", {"--allow-grow"}, true},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(k++);
        const std::string source = disc.iso("disc" + tag + ".iso", c.flags);
        const std::string ed = disc.root / ("ed" + tag), out = disc.root / ("new" + tag);
        disc.edited(source, ed, c.picture, c.moves);
        const Bytes before = testing::read_file(source);

        std::vector<std::string> args = {source, ed, "--image", out};
        args.insert(args.end(), c.pack.begin(), c.pack.end());
        std::vector<std::string> dry = args;
        dry.push_back("-n");
        const auto d = run(VORKEL_PACK_EXE, dry, disc.root.path());
        EXPECT_EQ(d.exit_code, 0) << d.err;
        EXPECT_NE(d.out.find(c.moves ? "would be rebuilt and moved" : "would be rebuilt in place"), std::string::npos)
            << d.out;
        EXPECT_FALSE(fs::exists(out + ".iso"));

        const auto r = run(VORKEL_PACK_EXE, args, disc.root.path());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string made = out + ".iso";
        ASSERT_TRUE(fs::exists(made)) << r.out;
        EXPECT_NE(r.out.find(c.moves ? "rebuilt and moved" : "rebuilt in place"), std::string::npos) << r.out;

        // It extracts to the edited pictures.
        const std::string back = disc.root / ("back" + tag);
        const auto x = run(VORKEL_EXTRACT_EXE, {made, "-o", back, "-q"}, disc.root.path());
        ASSERT_EQ(x.exit_code, 0) << x.err;
        EXPECT_EQ(testing::first_difference(testing::read_tree(ed), testing::read_tree(back)), "");

        // The same tree, to xorriso and to libarchive.
        EXPECT_EQ(xorriso_tree(made, disc.root.path()), xorriso_tree(source, disc.root.path()));
        const auto listed_before = archive_tree(source), listed_after = archive_tree(made);
        ASSERT_EQ(listed_before.size(), listed_after.size());
        for (auto a = listed_before.begin(), b = listed_after.begin(); a != listed_before.end(); ++a, ++b)
            EXPECT_EQ(a->first, b->first);

        // Only the rebuilt file's sectors, its records' fields and (when it
        // moved) the volume sizes differ.
        const Bytes after = testing::read_file(made);
        const auto old_places = extents_of(source, disc.root.path()), new_places = extents_of(made, disc.root.path());
        std::vector<Extent> rebuilt;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> changes = {{volume_size(before), volume_size(after)}};
        int moved = 0;
        for (const auto& [path, e] : new_places) {
            const Extent& was = old_places.at(path);
            if (path != c.file) {
                EXPECT_EQ(e.lba, was.lba) << path;
                EXPECT_EQ(e.size, was.size) << path;
                continue;
            }
            rebuilt.push_back(e);
            moved += e.lba != was.lba ? 1 : 0;
            changes.emplace_back(static_cast<std::uint32_t>(was.lba), static_cast<std::uint32_t>(e.lba));
            changes.emplace_back(static_cast<std::uint32_t>(was.size), static_cast<std::uint32_t>(e.size));
        }
        EXPECT_EQ(moved, c.moves ? 1 : 0);
        EXPECT_EQ(only_allowed_changes(before, after, rebuilt, changes), "");
        if (c.moves) {
            // The moved file lies inside the new volume.
            for (const Extent& e : rebuilt) EXPECT_LE(e.lba + (e.size + 2047) / 2048, volume_size(after));
        } else {
            EXPECT_EQ(before.size(), after.size());
            EXPECT_EQ(volume_size(before), volume_size(after));
        }
    }
}

// --- Tracks after the data track ----------------------------------------------

// The sample disc as a MODE1/2048 data track followed by an audio track in
// a BIN of its own: a file that fits is written in place, the sheet and the
// audio BIN beside it as they were but for the data BIN's name; one that
// outgrows its sectors is refused, as audio is read by place.
TEST(PackImage, TracksAfterTheDataTrackNeverMove) {
    if (::access(kXorriso.c_str(), X_OK) != 0) GTEST_SKIP() << "xorriso is not installed";
    const Disc disc;
    const std::string dir = disc.root / "sheet";
    fs::create_directories(dir);
    testing::write_bytes(dir + "/audio.bin", Bytes(2352 * 300, 0x5A));
    const std::string sheet_text =
        "FILE \"data.iso\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n"
        "FILE \"audio.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:00:00\r\n";
    const std::string cue = dir + "/disc.cue";
    testing::write_bytes(cue, Bytes(sheet_text.begin(), sheet_text.end()));
    struct Case {
        const char* name;
        std::vector<std::string> flags;  // -no-pad: no free sectors inside the volume
        const char* picture;
        bool noise;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"fits", {"--norock"}, "TITLE.png", false, 0},
        {"grows into the padding", {"--norock"}, "OPENING/OPENING00.png", true, 0},
        {"grows, no free sectors", {"--norock", "-no-pad"}, "OPENING/OPENING00.png", true, 1},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string iso = disc.iso("data" + std::to_string(k++) + ".iso", c.flags);
        fs::copy_file(iso, dir + "/data.iso", fs::copy_options::overwrite_existing);
        const std::string ed = disc.root / (std::string("ed-") + c.name),
                          outdir = disc.root / (std::string("out-") + c.name);
        fs::create_directories(outdir);
        const std::string out = outdir + "/new";
        disc.edited(cue, ed, c.picture, c.noise);
        const auto r = run(VORKEL_PACK_EXE, {cue, ed, "--image", out, "--allow-grow"}, disc.root.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        if (c.exit_code != 0) {
            EXPECT_NE(r.err.find("OPENING.BIN: it outgrows its"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("cannot move"), std::string::npos) << r.err;
            EXPECT_TRUE(testing::list_dir(outdir).empty());
            continue;
        }
        EXPECT_EQ(testing::read_file(outdir + "/audio.bin"), testing::read_file(dir + "/audio.bin"));
        const Bytes new_sheet = testing::read_file(out + ".cue");
        std::string want = sheet_text;
        want.replace(want.find("data.iso"), 8, std::string("new.bin"));
        EXPECT_EQ(std::string(new_sheet.begin(), new_sheet.end()), want);
        EXPECT_EQ(testing::read_file(out + ".bin").size(), testing::read_file(iso).size());
        const std::string back = disc.root / ("back" + std::to_string(k));
        const auto x = run(VORKEL_EXTRACT_EXE, {out + ".cue", "-o", back, "-q"}, disc.root.path());
        ASSERT_EQ(x.exit_code, 0) << x.err;
        EXPECT_EQ(testing::first_difference(testing::read_tree(ed), testing::read_tree(back)), "");
    }
}

// --- Raw sectors --------------------------------------------------------------

// The user data of sectors [0, count) of a raw track at the start of `bin`.
Bytes user_data(const Bytes& bin, std::size_t count) {
    Bytes iso;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t at = n * 2352;
        const std::size_t data = at + (bin.at(at + 15) == 1 ? 16 : 24);
        iso.insert(iso.end(), bin.begin() + static_cast<std::ptrdiff_t>(data),
                   bin.begin() + static_cast<std::ptrdiff_t>(data + 2048));
    }
    return iso;
}

testing::RawSector raw_sector(const Bytes& bin, std::size_t n) {
    testing::RawSector s{};
    std::copy_n(bin.begin() + static_cast<std::ptrdiff_t>(n * 2352), s.size(), s.begin());
    return s;
}

// The sample disc as raw BIN files (Mode 1, Mode 2 Form 1; with its CUE
// sheet, alone, or followed by an audio track in the same BIN), edited
// pictures packed back: the new image reads as edited, its data track as
// an ISO has SOURCE's tree and differs only where it may, and at the raw
// level every sector that changed (or was made) keeps its sync, header and
// subheader or gets those of its place, and is sealed; every other sector
// keeps its bytes, zero EDC and ECC included (make_raw_image leaves them
// so). A Mode 2 file's last sector is marked end of file first, and a file
// grown past the end carries the mark on its new last sector only.
TEST(PackImage, ARawImagePatchedInPlaceOrGrownIsSealedAndChangesNothingElse) {
    if (::access(kXorriso.c_str(), X_OK) != 0) GTEST_SKIP() << "xorriso is not installed";
    const Disc disc;
    enum class Form { Sheet, Alone, AudioAfter };
    struct Case {
        const char* name;
        const char* mode;  // make_raw_image's
        Form form;
        std::vector<std::string> flags;  // -no-pad: no free sectors inside the volume
        const char* picture;
        const char* file;
        bool grows;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"Mode 1 sheet, fits", "mode1", Form::Sheet, {"--norock"}, "TITLE.png", "TITLE.BIN", false, 0},
        {"Mode 1 sheet, grows past the end",
         "mode1",
         Form::Sheet,
         {"--norock", "-no-pad"},
         "OPENING/OPENING00.png",
         "OPENING.BIN",
         true,
         0},
        {"Mode 2 sheet, fits", "mode2", Form::Sheet, {"--norock", "-J"}, "ABD_0.png", "ABD_0.BIN", false, 0},
        {"Mode 2 sheet, grows past the end",
         "mode2",
         Form::Sheet,
         {"--norock", "-no-pad"},
         "OPENING/OPENING00.png",
         "OPENING.BIN",
         true,
         0},
        {"Mode 2 BIN alone, fits", "mode2", Form::Alone, {"--norock"}, "TITLE.png", "TITLE.BIN", false, 0},
        {"Mode 1 BIN alone, grows past the end",
         "mode1",
         Form::Alone,
         {"-R", "-no-pad"},
         "OPENING/OPENING00.png",
         "OPENING.BIN",
         true,
         0},
        {"Mode 1, audio after, fits", "mode1", Form::AudioAfter, {"--norock"}, "TITLE.png", "TITLE.BIN", false, 0},
        {"Mode 2, audio after, grows into the padding",
         "mode2",
         Form::AudioAfter,
         {"--norock"},
         "OPENING/OPENING00.png",
         "OPENING.BIN",
         true,
         0},
        {"Mode 2, audio after, no free sectors",
         "mode2",
         Form::AudioAfter,
         {"--norock", "-no-pad"},
         "OPENING/OPENING00.png",
         "OPENING.BIN",
         true,
         1},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(k++);
        const std::string iso = disc.iso("disc" + tag + ".iso", c.flags);
        const std::string dir = disc.root / ("src" + tag), outdir = disc.root / ("out" + tag);
        fs::create_directories(dir);
        fs::create_directories(outdir);
        const std::string bin = dir + "/disc.bin", cue = dir + "/disc.cue";
        const auto m = run(VORKEL_MAKE_RAW_IMAGE, {iso, bin, cue, c.mode}, disc.root.path());
        ASSERT_EQ(m.exit_code, 0) << m.err;
        Bytes source = testing::read_file(bin);
        const std::size_t data_sectors = source.size() / 2352;
        const bool mode2 = std::string(c.mode) == "mode2";
        const Extent file_before = extents_of(iso, disc.root.path()).at(c.file);
        const std::size_t last_before =
            static_cast<std::size_t>(file_before.lba + (file_before.size + 2047) / 2048 - 1);
        if (mode2) source.at(last_before * 2352 + 18) = source.at(last_before * 2352 + 22) = 0x89;
        std::string sheet_text;
        if (c.form == Form::AudioAfter) {
            Bytes audio(2352 * 300);
            for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7 + 3);
            source.insert(source.end(), audio.begin(), audio.end());
            char index[64];
            std::snprintf(index, sizeof index, "%02zu:%02zu:%02zu", data_sectors / 4500, data_sectors / 75 % 60,
                          data_sectors % 75);
            sheet_text = std::string("FILE \"disc.bin\" BINARY\r\n  TRACK 01 ") + (mode2 ? "MODE2" : "MODE1") +
                         "/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 " + index + "\r\n";
            testing::write_bytes(cue, Bytes(sheet_text.begin(), sheet_text.end()));
        } else if (c.form == Form::Alone) {
            fs::remove(cue);
        } else {
            const Bytes made = testing::read_file(cue);
            sheet_text.assign(made.begin(), made.end());
        }
        testing::write_bytes(bin, source);
        const std::string image = c.form == Form::Alone ? bin : cue;
        const std::string ed = disc.root / ("ed" + tag), out = outdir + "/new";
        disc.edited(image, ed, c.picture, c.grows);

        const auto r = run(VORKEL_PACK_EXE, {image, ed, "--image", out, "--allow-grow"}, disc.root.path());
        ASSERT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        if (c.exit_code != 0) {
            EXPECT_NE(r.err.find(std::string(c.file) + ": it outgrows its"), std::string::npos) << r.err;
            EXPECT_TRUE(testing::list_dir(outdir).empty());
            continue;
        }
        EXPECT_EQ(testing::list_dir(outdir), (std::vector<std::string>{"new.bin", "new.cue"}));
        const Bytes after = testing::read_file(out + ".bin");
        const Bytes new_sheet = testing::read_file(out + ".cue");
        if (c.form == Form::Alone) {
            EXPECT_EQ(std::string(new_sheet.begin(), new_sheet.end()).find("FILE \"new.bin\" BINARY"), 0u);
        } else {
            std::string want = sheet_text;
            want.replace(want.find("disc.bin"), 8, "new.bin");
            EXPECT_EQ(std::string(new_sheet.begin(), new_sheet.end()), want);
        }

        // It extracts to the edited pictures, from the new BIN (alone) or
        // its sheet.
        const std::string back = disc.root / ("back" + tag);
        const auto x = run(VORKEL_EXTRACT_EXE, {c.form == Form::Alone ? out + ".bin" : out + ".cue", "-o", back, "-q"},
                           disc.root.path());
        ASSERT_EQ(x.exit_code, 0) << x.err;
        EXPECT_EQ(testing::first_difference(testing::read_tree(ed), testing::read_tree(back)), "");

        // The audio after the data track is where it was, as it was.
        std::size_t new_data_sectors = after.size() / 2352;
        if (c.form == Form::AudioAfter) {
            ASSERT_EQ(after.size(), source.size());
            new_data_sectors = data_sectors;
            EXPECT_TRUE(std::equal(source.begin() + static_cast<std::ptrdiff_t>(data_sectors * 2352), source.end(),
                                   after.begin() + static_cast<std::ptrdiff_t>(data_sectors * 2352)));
        }
        EXPECT_EQ(new_data_sectors > data_sectors, c.grows && c.form != Form::AudioAfter);

        // The data track as an ISO: SOURCE's tree, and only the rebuilt
        // file's sectors, its records' fields and the volume sizes differ.
        const std::string track_iso = disc.root / ("track" + tag + ".iso");
        const Bytes user_before = user_data(source, data_sectors), user_after = user_data(after, new_data_sectors);
        testing::write_bytes(track_iso, user_after);
        EXPECT_EQ(xorriso_tree(track_iso, disc.root.path()), xorriso_tree(iso, disc.root.path()));
        const auto listed_before = archive_tree(iso), listed_after = archive_tree(track_iso);
        ASSERT_EQ(listed_before.size(), listed_after.size());
        for (auto a = listed_before.begin(), b = listed_after.begin(); a != listed_before.end(); ++a, ++b)
            EXPECT_EQ(a->first, b->first);
        const Extent file_after = extents_of(track_iso, disc.root.path()).at(c.file);
        EXPECT_EQ(file_after.lba != file_before.lba, c.grows);
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> changes = {
            {volume_size(user_before), volume_size(user_after)},
            {static_cast<std::uint32_t>(file_before.lba), static_cast<std::uint32_t>(file_after.lba)},
            {static_cast<std::uint32_t>(file_before.size), static_cast<std::uint32_t>(file_after.size)}};
        EXPECT_EQ(only_allowed_changes(user_before, user_after, {file_after}, changes), "");
        EXPECT_EQ(volume_size(user_after) > volume_size(user_before), c.grows && c.form != Form::AudioAfter);

        // Sector by sector: what was not written keeps every byte; what was
        // written keeps its sync, header and subheader (a new sector gets
        // those of its place) and is sealed.
        const auto first = static_cast<std::size_t>(file_after.lba);
        const std::size_t last = first + static_cast<std::size_t>((file_after.size + 2047) / 2048) - 1;
        const std::size_t kept = mode2 ? 24 : 16;
        int written = 0;
        for (std::size_t n = 0; n < new_data_sectors; ++n) {
            const testing::RawSector now = raw_sector(after, n);
            const bool rebuilt = n >= first && n <= last;
            if (n < data_sectors) {
                const testing::RawSector was = raw_sector(source, n);
                const bool user_same = std::equal(was.begin() + static_cast<std::ptrdiff_t>(kept),
                                                  was.begin() + static_cast<std::ptrdiff_t>(kept + 2048),
                                                  now.begin() + static_cast<std::ptrdiff_t>(kept));
                if (!rebuilt && user_same) {
                    EXPECT_EQ(now, was) << "sector " << n;
                    continue;
                }
                EXPECT_TRUE(std::equal(was.begin(), was.begin() + static_cast<std::ptrdiff_t>(kept), now.begin()))
                    << "sector " << n;
            } else {
                // A new sector: sync, the address of its place, the mode and
                // the file's subheader, its end-of-file mark on the last.
                EXPECT_TRUE(rebuilt) << "sector " << n;
                EXPECT_TRUE(std::equal(std::begin(frontend::kSyncBytes), std::end(frontend::kSyncBytes), now.begin()));
                EXPECT_EQ(frontend::msf_address(now.data() + 12), static_cast<std::int64_t>(n)) << "sector " << n;
                EXPECT_EQ(now[15], mode2 ? 2 : 1) << "sector " << n;
                if (mode2) {
                    const std::uint8_t submode = n == last ? 0x89 : 0x08;
                    EXPECT_EQ(now[18], submode) << "sector " << n;
                    EXPECT_EQ(now[22], submode) << "sector " << n;
                }
            }
            ++written;
            EXPECT_EQ(testing::seal_fault(now), "") << "sector " << n;
        }
        EXPECT_GT(written, 0);
    }
}

// --- Refusals ---------------------------------------------------------------

// --image never names a file SOURCE is read from, by any name or link; an
// existing file is replaced only with --overwrite; --palettes is refused.
TEST(PackImage, AnImageOverSourceIsRefused) {
    if (::access(kXorriso.c_str(), X_OK) != 0) GTEST_SKIP() << "xorriso is not installed";
    const Disc disc;
    const std::string iso = disc.iso("disc.iso", {"--norock"});
    const std::string ed = disc.root / "ed";
    disc.edited(iso, ed, "TITLE.png", false);
    const Bytes before = testing::read_file(iso);
    fs::create_symlink(iso, disc.root / "link.iso");
    fs::create_hard_link(iso, disc.root / "hard.iso");
    testing::write_bytes(disc.root / "existing.iso", {1, 2, 3});
    const std::string cue_text = "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    testing::write_bytes(disc.root / "disc.cue", Bytes(cue_text.begin(), cue_text.end()));
    struct Case {
        const char* name;
        std::string source, out;
        std::vector<std::string> extra;
        int exit_code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"SOURCE itself", iso, iso, {"--overwrite"}, 1, "a file SOURCE is read from"},
        {"a link to SOURCE", iso, disc.root / "link.iso", {"--overwrite"}, 1, "a file SOURCE is read from"},
        {"a hard link to SOURCE", iso, disc.root / "hard", {"--overwrite"}, 1, "a file SOURCE is read from"},
        {"the sheet's image",
         disc.root / "disc.cue",
         disc.root / "disc",
         {"--overwrite"},
         1,
         "a file SOURCE is read from"},
        {"an existing file", iso, disc.root / "existing", {}, 1, "already there"},
        {"with --palettes", iso, disc.root / "other", {"--palettes", disc.cd}, 2, "excludes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {c.source, ed, "--image", c.out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = run(VORKEL_PACK_EXE, args, disc.root.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(testing::read_file(iso), before);
        EXPECT_FALSE(fs::exists(disc.root / "other.iso"));
    }
}

// A run ended by SIGTERM leaves the image whole or absent, and no
// temporary file beside it.
TEST(PackImage, AnInterruptedRunLeavesNoPartialImage) {
    if (::access(kXorriso.c_str(), X_OK) != 0) GTEST_SKIP() << "xorriso is not installed";
    const Disc disc;
    const std::string iso = disc.iso("disc.iso", {"--norock"});
    const std::string ed = disc.root / "ed", outdir = disc.root / "out";
    disc.edited(iso, ed, "TITLE.png", false);
    fs::create_directories(outdir);
    const auto whole = run(VORKEL_PACK_EXE, {iso, ed, "--image", disc.root / "whole"}, disc.root.path());
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const Bytes want = testing::read_file(disc.root / "whole.iso");
    for (const int after_ms : {0, 20, 60, 150}) {
        SCOPED_TRACE(after_ms);
        fs::remove_all(outdir);
        fs::create_directories(outdir);
        const auto start = std::chrono::steady_clock::now();
        const auto r = testing::run_split_signalled(
            VORKEL_PACK_EXE, {iso, ed, "--image", outdir + "/new"}, env_of(disc.root.path()), disc.root.path(), SIGTERM,
            [&] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(after_ms); });
        const std::vector<std::string> left = testing::list_dir(outdir);
        if (left.empty()) continue;
        EXPECT_EQ(left, std::vector<std::string>{"new.iso"});
        EXPECT_EQ(testing::read_file(outdir + "/new.iso"), want);
        (void)r;
    }
}

}  // namespace
}  // namespace vorkel

// Disc images as SOURCE, end to end: ISO 9660 images made by xorriso from
// the sample disc (plain level-1 names, Joliet, Rock Ridge, both, Rock Ridge
// with zisofs-compressed files), raw Mode 1 and Mode 2 Form 1 images made
// from them by make_raw_image (with and without their CUE sheet, one behind
// an audio track), and a MODE1/2048 sheet over an ISO file; data tracks as
// they are found on discs with an audio track first, whose file systems
// count their sectors from the disc's start (in one BIN, in a FILE of their
// own, after 2352-byte audio frames in a MODE1/2048 FILE), and raw tracks
// with their pregap in the file (a BIN alone, and through a sheet with
// INDEX 00). vorkel-extract
// must write from each exactly the tree it writes from the directory. Then
// images damaged on purpose: each run ends (under a time limit) with its
// exit code and reason, and writes nothing outside OUTDIR. And
// Source::read_files on the images: every file once, with the directory's
// bytes, from one walk of the image. And no output of vorkel-extract or
// vorkel-pack takes the place of a file the run reads from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "fixtures/sample_disc.h"
#include "frontend/cue_sheet.h"
#include "frontend/disc_image.h"
#include "frontend/source.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;

constexpr std::size_t kSector = 2048;
constexpr std::size_t kRaw = 2352;

// ---------------------------------------------------------------------------
// Running programs

using ProgramRun = testing::SplitRun;

// Runs `exe` with `args` in `cwd` (also its HOME, no locale variables, so
// messages are in English), standard output and error kept apart. A run
// still going after `timeout_seconds` is killed and marked.
ProgramRun run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
               int timeout_seconds = 60) {
    return testing::run_split(exe, args, {"HOME=" + cwd, "PATH=/usr/bin:/bin"}, cwd, timeout_seconds);
}

ProgramRun extract(const std::string& source, const std::string& outdir, const std::string& cwd,
                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-q", source, "-o", outdir};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(VORKEL_EXTRACT_EXE, args, cwd);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------------
using testing::first_difference;
using testing::read_tree;
using testing::Tree;

// `tree` without the outputs of the inputs `stems` ("GAL", "EXTRA/ABD_3"):
// their NAME.png or their NAME/ folder.
Tree without(const Tree& tree, const std::vector<std::string>& stems) {
    Tree out;
    for (const auto& entry : tree) {
        const std::string& rel = entry.first;
        const bool lost = std::any_of(stems.begin(), stems.end(), [&](const std::string& s) {
            return rel == s + ".png" || rel.compare(0, s.size() + 1, s + "/") == 0;
        });
        if (!lost) out.insert(entry);
    }
    // Directories left empty are not made.
    for (auto it = out.begin(); it != out.end();) {
        const bool empty_dir =
            it->first.back() == '/' && (std::next(it) == out.end() || std::next(it)->first.rfind(it->first, 0) != 0);
        it = empty_dir ? out.erase(it) : std::next(it);
    }
    return out;
}

// ---------------------------------------------------------------------------
// ISO 9660 bytes, walked and patched by the tests themselves

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
           std::uint32_t{b.at(at + 3)} << 24;
}

// A both-endian 32-bit field: little-endian at `at`, big-endian after it.
void put_both32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        b.at(at + static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(v >> (8 * k));
        b.at(at + 7 - static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

struct Record {
    std::string path;    // '/' between parts, versions dropped
    std::size_t at = 0;  // byte offset of the directory record
    std::uint32_t extent = 0, size = 0;
    bool directory = false;
};

// The root directory record of the volume descriptor in sector `vd`
// (16 the primary one; the Joliet one follows it).
constexpr std::size_t root_record(std::size_t vd) { return vd * kSector + 156; }

void walk_records(const Bytes& iso, bool joliet, std::uint32_t extent, std::uint32_t size, const std::string& prefix,
                  std::vector<Record>& out, int depth) {
    std::size_t at = std::size_t{extent} * kSector;
    const std::size_t end = std::min(at + size, iso.size());
    while (at < end) {
        const std::size_t len = iso[at];
        if (len == 0) {
            at = (at / kSector + 1) * kSector;
            continue;
        }
        if (at + len > iso.size() || len < 34) throw std::runtime_error("bad directory record in the test image");
        const std::size_t name_len = iso[at + 32];
        std::string name;
        for (std::size_t k = joliet ? 1 : 0; k < name_len; k += joliet ? 2 : 1)
            name += static_cast<char>(iso.at(at + 33 + k));
        Record r{"", at, le32(iso, at + 2), le32(iso, at + 10), (iso[at + 25] & 2) != 0};
        at += len;
        if (name_len == 1 && (name[0] == '\0' || name[0] == '\1')) continue;
        if (const std::size_t semi = name.rfind(';'); semi != std::string::npos) name.erase(semi);
        if (!name.empty() && name.back() == '.') name.pop_back();
        r.path = prefix + name;
        out.push_back(r);
        if (r.directory && depth < 8) walk_records(iso, joliet, r.extent, r.size, r.path + "/", out, depth + 1);
    }
}

std::vector<Record> records(const Bytes& iso, std::size_t vd = 16) {
    std::vector<Record> out;
    const std::size_t root = root_record(vd);
    walk_records(iso, iso.at(vd * kSector) == 2, le32(iso, root + 2), le32(iso, root + 10), "", out, 0);
    return out;
}

Record record(const Bytes& iso, const std::string& path, std::size_t vd = 16) {
    for (const Record& r : records(iso, vd)) {
        if (r.path == path) return r;
    }
    throw std::runtime_error(path + " is not in the test image");
}

// A directory record's name replaced in place; the record keeps its length.
void rename_record(Bytes& iso, const Record& r, const std::string& name) {
    if (33 + name.size() > iso.at(r.at)) throw std::runtime_error("name too long for the record");
    iso.at(r.at + 32) = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), iso.begin() + static_cast<std::ptrdiff_t>(r.at + 33));
}

// ---------------------------------------------------------------------------
// The images, made once per test process

struct Images {
    TempDir dir;
    std::string disc;                             // the sample disc as a directory
    std::string plain, joliet, rock_ridge, both;  // ISO files
    std::string mode1_bin, mode1_cue;             // from rock_ridge
    std::string mode2_bin, mode2_cue;             // from plain, behind an audio track
    std::string mode2_direct_bin;                 // from joliet, no sheet
    std::string cooked_cue;                       // MODE1/2048 over plain
    std::string zisofs;                           // the sample disc, its files zisofs-compressed (Rock Ridge)
    std::string many, many_iso;  // a tree of many small files in several directories, and its ISO (Rock Ridge)
    std::size_t audio_sectors = 150;
    // A track behind 600 sectors of audio, its file system (plain names)
    // counting from the disc's start: through one BIN with both tracks, a
    // FILE of its own, and as MODE1/2048 after 450 audio frames and a
    // 150-sector pregap in one FILE; and in one BIN behind 600 sectors of
    // 2336 bytes (MODE2/2336).
    std::string at_600_iso, behind_audio_cue, own_file_cue, cooked_behind_audio_cue, behind_2336_cue;
    // Raw tracks with their 150-sector pregap in the file: Mode 1 (Rock
    // Ridge) alone and through a sheet with INDEX 00, Mode 2 (Joliet) alone
    // with headers on its pregap's sectors.
    std::string pregap_bin, pregap_cue, pregap_headers_bin;
    Tree disc_tree;                      // vorkel-extract's tree from the directory
    std::vector<std::string> disc_list;  // and its --list lines
    std::string error;                   // why the images could not be made
};

std::string xorriso() {
    static const std::string path = testing::find_on_path("xorriso");
    return path;
}

std::uint8_t bcd(std::int64_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

// An ISO image's 2048-byte sectors as a ripping tool stores a data track:
// 2352 bytes each, sync, a header with the sector's disc address (counted
// from 00:02:00) and mode, the user data (in Mode 2 after a Form 1
// subheader); EDC and ECC left zero, as the readers take the data as it is.
// Its first sector lies at disc address `first`.
Bytes raw_track(const Bytes& iso, int mode, std::int64_t first) {
    Bytes raw;
    for (std::size_t n = 0; n * kSector < iso.size(); ++n) {
        const std::int64_t a = first + static_cast<std::int64_t>(n) + 150;
        raw.insert(raw.end(), {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0});
        raw.insert(raw.end(), {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75), static_cast<std::uint8_t>(mode)});
        if (mode == 2) raw.insert(raw.end(), {0, 0, 8, 0, 0, 0, 8, 0});
        const auto from = iso.begin() + static_cast<std::ptrdiff_t>(n * kSector);
        raw.insert(raw.end(), from, from + static_cast<std::ptrdiff_t>(std::min(kSector, iso.size() - n * kSector)));
        raw.resize((n + 1) * kRaw);
    }
    return raw;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void make_images(Images& im) {
    const std::string& d = im.dir.path();
    im.disc = d + "/cd";
    sample::make_directory(im.disc);
    sample::write_sample_disc(im.disc);
    auto need = [&](const ProgramRun& r, const std::string& what) {
        if (r.exit_code != 0) throw std::runtime_error(what + " failed: " + r.err);
    };
    const std::vector<std::pair<std::string*, std::vector<std::string>>> isos = {{&im.plain, {"--norock"}},
                                                                                 {&im.joliet, {"-J", "--norock"}},
                                                                                 {&im.rock_ridge, {"-R"}},
                                                                                 {&im.both, {"-R", "-J"}}};
    int n = 0;
    for (const auto& [path, flags] : isos) {
        *path = d + "/image" + std::to_string(n++) + ".iso";
        std::vector<std::string> args = {"-as", "mkisofs"};
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), {"-quiet", "-o", *path, im.disc});
        need(run(xorriso(), args, d), "xorriso");
    }
    im.mode1_bin = d + "/mode1.bin";
    im.mode1_cue = d + "/mode1.cue";
    need(run(VORKEL_MAKE_RAW_IMAGE, {im.rock_ridge, im.mode1_bin, im.mode1_cue, "mode1"}, d), "make_raw_image");
    im.mode2_bin = d + "/mode2.bin";
    im.mode2_cue = d + "/mode2.cue";
    need(run(VORKEL_MAKE_RAW_IMAGE, {im.plain, im.mode2_bin, im.mode2_cue, "mode2", std::to_string(im.audio_sectors)},
             d),
         "make_raw_image");
    im.mode2_direct_bin = d + "/direct.bin";
    need(run(VORKEL_MAKE_RAW_IMAGE, {im.joliet, im.mode2_direct_bin, d + "/direct.cue", "mode2"}, d), "make_raw_image");
    im.cooked_cue = d + "/cooked.cue";
    const std::string sheet = "FILE \"" + fs::path(im.plain).filename().string() +
                              "\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    sample::write_file(im.cooked_cue, Bytes(sheet.begin(), sheet.end()));

    // Behind an audio track: the file system made for disc address 600.
    const auto load_file = [](const std::string& path) { return testing::read_file(path); };
    const auto save_file = [&](const std::string& name, const Bytes& bytes) {
        sample::write_file(d + "/" + name, bytes);
        return d + "/" + name;
    };
    const auto save_sheet = [&](const std::string& name, const std::string& text) {
        return save_file(name, Bytes(text.begin(), text.end()));
    };
    im.at_600_iso = d + "/at600.iso";
    need(run(xorriso(), {"-as", "mkisofs", "--norock", "-quiet", "-C", "0,600", "-o", im.at_600_iso, im.disc}, d),
         "xorriso");
    const Bytes at_600 = load_file(im.at_600_iso);
    const Bytes silence(600 * kRaw, 0);
    save_file("behind-audio.bin", joined({silence, raw_track(at_600, 1, 600)}));
    im.behind_audio_cue = save_sheet("behind-audio.cue",
                                     "FILE \"behind-audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 MODE1/2352\n    INDEX 01 00:08:00\n");
    save_file("audio.bin", silence);
    im.own_file_cue = save_sheet("own-file.cue",
                                 "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                 "FILE \"at600.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
    save_file("cooked-behind-audio.bin", joined({Bytes(450 * kRaw, 0), Bytes(150 * kSector, 0), at_600}));
    im.cooked_behind_audio_cue =
        save_sheet("cooked-behind-audio.cue",
                   "FILE \"cooked-behind-audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 MODE1/2048\n    INDEX 00 00:06:00\n    INDEX 01 00:08:00\n");
    save_file("behind-2336.bin", joined({Bytes(600 * 2336, 0), raw_track(at_600, 1, 600)}));
    im.behind_2336_cue = save_sheet("behind-2336.cue",
                                    "FILE \"behind-2336.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n"
                                    "  TRACK 02 MODE1/2352\n    INDEX 01 00:08:00\n");
    // Pregaps in the file.
    const Bytes pregap(150 * kRaw, 0);
    im.pregap_bin = save_file("pregap.bin", joined({pregap, raw_track(load_file(im.rock_ridge), 1, 0)}));
    im.pregap_cue =
        save_sheet("pregap.cue",
                   "FILE \"pregap.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    im.pregap_headers_bin =
        save_file("pregap-headers.bin",
                  joined({raw_track(Bytes(150 * kSector, 0), 2, -150), raw_track(load_file(im.joliet), 2, 0)}));

    im.zisofs = d + "/zisofs.iso";
    need(run(xorriso(), {"-outdev", im.zisofs, "-map", im.disc, "/", "-set_filter_r", "--zisofs", "/", "--", "-commit"},
             d),
         "xorriso");
    // Files of 1 to 24 sectors and a bit, whose data lies in directory order.
    im.many = d + "/many";
    std::uint32_t seed = 12345;
    for (int dir = 0; dir < 8; ++dir) {
        const std::string sub = im.many + "/D" + std::to_string(dir);
        sample::make_directory(sub);
        for (int f = 0; f < 40; ++f) {
            seed = seed * 1103515245u + 12345u;
            Bytes bytes(kSector * (1 + seed % 24) + seed % 1500);
            for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
            sample::write_file(sub + "/F" + std::to_string(f) + ".BIN", bytes);
        }
    }
    im.many_iso = d + "/many.iso";
    need(run(xorriso(), {"-as", "mkisofs", "-R", "-quiet", "-o", im.many_iso, im.many}, d), "xorriso");

    const ProgramRun from_dir = extract(im.disc, d + "/disc-out", d);
    need(from_dir, "vorkel-extract of the directory");
    im.disc_tree = read_tree(d + "/disc-out");
    const ProgramRun list = run(VORKEL_EXTRACT_EXE, {"--list", im.disc}, d);
    need(list, "vorkel-extract --list of the directory");
    im.disc_list = lines_of(list.out);
}

// nullptr when xorriso is not installed.
const Images* images() {
    static const std::unique_ptr<Images> made = [] {
        std::unique_ptr<Images> im;
        if (xorriso().empty()) return im;
        im = std::make_unique<Images>();
        try {
            make_images(*im);
        } catch (const std::exception& e) {
            im->error = e.what();
        }
        return im;
    }();
    return made.get();
}

#define VORKEL_NEED_IMAGES(im)                                   \
    const Images* im = images();                                 \
    if (im == nullptr) GTEST_SKIP() << "xorriso is not on PATH"; \
    ASSERT_TRUE(im->error.empty()) << im->error

// ---------------------------------------------------------------------------

TEST(DiscImage, EveryImageKindGivesTheDirectorysTreeAndList) {
    VORKEL_NEED_IMAGES(im);
    // The one name on the sample disc that is not upper-case, spelled as
    // plain ISO 9660 names spell it. Its NAME is upper-cased either way, so
    // only --list shows the difference.
    const std::string lower = "EXTRA/abd_3.bin", upper = "EXTRA/ABD_3.BIN";
    ASSERT_EQ(std::count_if(im->disc_list.begin(), im->disc_list.end(),
                            [&](const std::string& l) { return l.rfind(lower + "\t", 0) == 0; }),
              1);
    ASSERT_EQ(im->disc_tree.count("EXTRA/ABD_3.png"), 1u);
    std::vector<std::string> level1_list;
    for (const std::string& l : im->disc_list)
        level1_list.push_back(l.rfind(lower, 0) == 0 ? upper + l.substr(lower.size()) : l);
    std::sort(level1_list.begin(), level1_list.end());

    struct Kind {
        const char* what;
        std::string source;
        bool level1_names;
    };
    const Kind kinds[] = {
        {"ISO, plain names", im->plain, true},
        {"ISO, Joliet", im->joliet, false},
        {"ISO, Rock Ridge", im->rock_ridge, false},
        {"ISO, Rock Ridge and Joliet", im->both, false},
        {"ISO, Rock Ridge, zisofs-compressed files", im->zisofs, false},
        {"raw Mode 1 through its CUE", im->mode1_cue, false},
        {"raw Mode 1 BIN alone", im->mode1_bin, false},
        {"raw Mode 2 Form 1 through its CUE, after an audio track", im->mode2_cue, true},
        {"raw Mode 2 Form 1 BIN alone", im->mode2_direct_bin, false},
        {"MODE1/2048 CUE over an ISO file", im->cooked_cue, true},
        {"raw Mode 1 behind an audio track in one BIN, sectors counted from the disc's start", im->behind_audio_cue,
         true},
        {"MODE1/2048 in a FILE of its own after an audio FILE, sectors counted from the disc's start", im->own_file_cue,
         true},
        {"MODE1/2048 behind 2352-byte audio frames and its pregap in one FILE", im->cooked_behind_audio_cue, true},
        {"raw Mode 1 behind 2336-byte MODE2/2336 sectors in one BIN", im->behind_2336_cue, true},
        {"raw Mode 1 BIN alone, its pregap in the file", im->pregap_bin, false},
        {"raw Mode 1 through a CUE with INDEX 00 and INDEX 01 00:02:00", im->pregap_cue, false},
        {"raw Mode 2 BIN alone, its pregap's sectors with headers", im->pregap_headers_bin, false},
    };
    TempDir work;
    int n = 0;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        const std::string out = work / ("out" + std::to_string(n++));
        const ProgramRun r = extract(k.source, out, work.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(first_difference(read_tree(out), im->disc_tree), "");
        const ProgramRun list = run(VORKEL_EXTRACT_EXE, {"--list", k.source}, work.path());
        EXPECT_EQ(list.exit_code, 0) << list.err;
        EXPECT_EQ(lines_of(list.out), k.level1_names ? level1_list : im->disc_list);
    }
    // The sheet behind the audio track really starts its data track later.
    const Bytes sheet = testing::read_file(im->mode2_cue);
    EXPECT_TRUE(contains(std::string(sheet.begin(), sheet.end()), "INDEX 01 00:02:00"));
}

// What one damaged case hands the run.
struct Made {
    std::string source;
    std::vector<std::string> args;  // after -q SOURCE -o OUTDIR
    std::string fragment;           // in standard error
    std::vector<std::string> lost;  // inputs whose outputs are missing (exit 0 or 1)
};

struct Case {
    const char* what;
    int exit_code;
    std::function<Made(const Images&, const std::string& work)> make;
};

Bytes load(const std::string& path) { return testing::read_file(path); }

std::string save(const std::string& work, const std::string& name, const Bytes& bytes) {
    const std::string path = work + "/" + name;
    sample::write_file(path, bytes);
    return path;
}

std::string save_text(const std::string& work, const std::string& name, const std::string& text) {
    return save(work, name, Bytes(text.begin(), text.end()));
}

std::string sheet(const std::string& file, const std::string& type, const std::string& index) {
    return "FILE \"" + file + "\" BINARY\n  TRACK 01 " + type + "\n    INDEX 01 " + index + "\n";
}

Bytes cut(const Bytes& b, std::size_t size) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(size)); }

// The inputs whose data does not lie wholly before `size` bytes.
std::vector<std::string> past(const Bytes& iso, std::size_t size) {
    std::vector<std::string> out;
    for (const Record& r : records(iso)) {
        if (!r.directory && std::size_t{r.extent} * kSector + r.size > size)
            out.push_back(r.path.substr(0, r.path.rfind('.')));
    }
    return out;
}

// Raw images: the first byte of track sector `n` (after `audio` sectors).
std::size_t raw_at(std::size_t audio, std::size_t n) { return (audio + n) * kRaw; }

void form2(Bytes& raw, std::size_t at) {
    raw.at(at + 18) |= 0x20;
    raw.at(at + 22) |= 0x20;
}

// A damaged copy of the Mode 2 image beside a copy of its sheet.
std::string mode2_copy(const Images& im, const std::string& work, const Bytes& bin) {
    save(work, fs::path(im.mode2_bin).filename().string(), bin);
    const std::string cue = work + "/disc.cue";
    fs::copy_file(im.mode2_cue, cue);
    return cue;
}

const std::vector<Case>& damaged_cases() {
    static const std::vector<Case> cases = {
        // Truncated images.
        {"ISO cut inside the volume descriptors", 2,
         [](const Images& im, const std::string& w) {
             return Made{save(w, "cut.iso", cut(load(im.plain), 16 * kSector + 1000)), {}, "", {}};
         }},
        {"ISO cut inside a directory (Joliet's EXTRA)", 2,
         [](const Images& im, const std::string& w) {
             const Bytes iso = load(im.joliet);
             const Record extra = record(iso, "EXTRA", 17);
             return Made{save(w, "cut.iso", cut(iso, std::size_t{extra.extent} * kSector + 1000)), {}, "directory", {}};
         }},
        {"ISO cut inside the data of the last file", 1,
         [](const Images& im, const std::string& w) {
             const Bytes iso = load(im.plain);
             const std::size_t size = (std::size_t{record(iso, "XYD_C.BIN").extent} + 5) * kSector;
             EXPECT_EQ(past(iso, size), std::vector<std::string>{"XYD_C"});
             return Made{save(w, "cut.iso", cut(iso, size)), {}, "XYD_C.BIN: cannot read", {"XYD_C"}};
         }},
        {"ISO cut inside GAL.BIN's data, palettes from the directory", 1,
         [](const Images& im, const std::string& w) {
             const Bytes iso = load(im.plain);
             const std::size_t size = (std::size_t{record(iso, "GAL.BIN").extent} + 20) * kSector;
             return Made{
                 save(w, "cut.iso", cut(iso, size)), {"--palettes", im.disc}, "GAL.BIN: cannot read", past(iso, size)};
         }},
        // Bad sectors of raw images.
        {"raw BIN, wrong sync bytes in the root directory's sector", 2,
         [](const Images& im, const std::string& w) {
             const std::uint32_t root = le32(load(im.rock_ridge), root_record(16) + 2);
             Bytes raw = load(im.mode1_bin);
             raw.at(raw_at(0, root) + 3) = 0x12;
             return Made{save(w, "disc.bin", raw), {}, "sector " + std::to_string(root) + ": wrong sync bytes", {}};
         }},
        {"raw BIN, wrong sync bytes in a sector of GAL.BIN", 1,
         [](const Images& im, const std::string& w) {
             const std::uint32_t n = record(load(im.rock_ridge), "GAL.BIN").extent + 10;
             Bytes raw = load(im.mode1_bin);
             raw.at(raw_at(0, n) + 11) = 0xFF;
             return Made{save(w, "disc.bin", raw),
                         {},
                         "GAL.BIN: cannot read: sector " + std::to_string(n) + ": wrong sync bytes",
                         {"GAL"}};
         }},
        {"raw BIN, the primary volume descriptor's sector in mode 0", 2,
         [](const Images& im, const std::string& w) {
             Bytes raw = load(im.mode1_bin);
             raw.at(raw_at(0, 16) + 15) = 0;
             return Made{save(w, "disc.bin", raw), {}, "sector 16: mode 0, not 1", {}};
         }},
        {"Mode 2 image, the root directory's sector in Form 2", 2,
         [](const Images& im, const std::string& w) {
             const std::uint32_t root = le32(load(im.plain), root_record(16) + 2);
             Bytes raw = load(im.mode2_bin);
             form2(raw, raw_at(im.audio_sectors, root));
             return Made{mode2_copy(im, w, raw), {}, "sector " + std::to_string(root) + ": Mode 2 Form 2", {}};
         }},
        {"Mode 2 image, a sector of GAL.BIN in Form 2", 1,
         [](const Images& im, const std::string& w) {
             const std::uint32_t n = record(load(im.plain), "GAL.BIN").extent + 3;
             Bytes raw = load(im.mode2_bin);
             form2(raw, raw_at(im.audio_sectors, n));
             return Made{mode2_copy(im, w, raw),
                         {},
                         "GAL.BIN: cannot read: sector " + std::to_string(n) + ": Mode 2 Form 2",
                         {"GAL"}};
         }},
        // CUE sheets.
        {"CUE naming a missing file", 2,
         [](const Images&, const std::string& w) {
             return Made{save_text(w, "disc.cue", sheet("NOTHERE.BIN", "MODE1/2352", "00:00:00")),
                         {},
                         "NOTHERE.BIN, which is not there",
                         {}};
         }},
        {"CUE with only an audio track", 2,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue", sheet("disc.bin", "AUDIO", "00:00:00")), {}, "AUDIO", {}};
         }},
        {"CUE whose data track is Mode 2 Form 2 (MODE2/2336)", 2,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue", sheet("disc.bin", "MODE2/2336", "00:00:00")), {}, "MODE2/2336", {}};
         }},
        {"CUE of nothing but binary garbage", 2,
         [](const Images&, const std::string& w) {
             Bytes junk;
             for (int round = 0; round < 8; ++round) {
                 for (int b = 0; b < 256; ++b) junk.push_back(static_cast<std::uint8_t>(b * 37 + round));
             }
             return Made{save(w, "disc.cue", junk), {}, "no TRACK", {}};
         }},
        {"CUE with a garbled INDEX line", 2,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue", sheet("disc.bin", "MODE1/2352", "00:0x:99\x01")), {}, "line 3", {}};
         }},
        {"CUE whose INDEX 01 lies past the end of its file", 2,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue", sheet("disc.bin", "MODE1/2352", "60:00:00")), {}, "past the end", {}};
         }},
        {"CUE starting with a UTF-8 byte order mark", 0,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{
                 save_text(w, "disc.cue", "\xEF\xBB\xBF" + sheet("disc.bin", "MODE1/2352", "00:00:00")), {}, "", {}};
         }},
        {"CUE with CR LF line ends", 0,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{
                 save_text(w, "disc.cue", testing::crlf(sheet("disc.bin", "MODE1/2352", "00:00:00"))), {}, "", {}};
         }},
        {"CUE naming its BIN in another case", 0,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue", sheet("Disc.BIN", "MODE1/2352", "00:00:00")), {}, "", {}};
         }},
        // FILE names at or below the sheet's folder; one that leads out of
        // it is looked for beside the sheet by its last part, never where
        // it points, though a good BIN lies there.
        {"CUE naming its BIN in a folder below it", 0,
         [](const Images& im, const std::string& w) {
             fs::create_directories(w + "/Bins/Mode1");
             fs::copy_file(im.mode1_bin, w + "/Bins/Mode1/disc.bin");
             return Made{
                 save_text(w, "disc.cue", sheet("bins/./mode1//DISC.BIN", "MODE1/2352", "00:00:00")), {}, "", {}};
         }},
        {"CUE naming its BIN by an absolute path, the BIN beside it", 0,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/" + fs::path(im.mode1_bin).filename().string());
             return Made{save_text(w, "disc.cue", sheet(im.mode1_bin, "MODE1/2352", "00:00:00")), {}, "", {}};
         }},
        {"CUE naming its BIN by an absolute path, no such BIN beside it", 2,
         [](const Images& im, const std::string& w) {
             return Made{save_text(w, "disc.cue", sheet(im.mode1_bin, "MODE1/2352", "00:00:00")),
                         {},
                         im.mode1_bin +
                             ", which is not there (a FILE outside the sheet's folder is looked for "
                             "beside it, as " +
                             fs::path(im.mode1_bin).filename().string() + ")",
                         {}};
         }},
        {"CUE naming ../disc.bin, the BIN beside it", 0,
         [](const Images& im, const std::string& w) {
             fs::create_directory(w + "/sheets");
             fs::copy_file(im.mode1_bin, w + "/sheets/disc.bin");
             return Made{save_text(w, "sheets/disc.cue", sheet("../disc.bin", "MODE1/2352", "00:00:00")), {}, "", {}};
         }},
        {"CUE naming ../disc.bin, that BIN above the sheet's folder only", 2,
         [](const Images& im, const std::string& w) {
             fs::create_directory(w + "/sheets");
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "sheets/disc.cue", sheet("../disc.bin", "MODE1/2352", "00:00:00")),
                         {},
                         "../disc.bin, which is not there",
                         {}};
         }},
        {"CUE naming bins/../../disc.bin, that BIN above the sheet's folder only", 2,
         [](const Images& im, const std::string& w) {
             fs::create_directories(w + "/sheets/bins");
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "sheets/disc.cue", sheet("bins/../../disc.bin", "MODE1/2352", "00:00:00")),
                         {},
                         "which is not there",
                         {}};
         }},
        {"CUE naming a link beside it to a BIN outside its folder", 2,
         [](const Images& im, const std::string& w) {
             fs::create_directory(w + "/sheets");
             fs::create_symlink(im.mode1_bin, w + "/sheets/disc.bin");
             return Made{save_text(w, "sheets/disc.cue", sheet("disc.bin", "MODE1/2352", "00:00:00")),
                         {},
                         "disc.bin, a symbolic link to outside the sheet's folder",
                         {}};
         }},
        {"CUE naming a BIN in a linked folder that lies outside its folder", 2,
         [](const Images& im, const std::string& w) {
             fs::create_directory(w + "/sheets");
             fs::create_directory(w + "/elsewhere");
             fs::copy_file(im.mode1_bin, w + "/elsewhere/disc.bin");
             fs::create_directory_symlink("../elsewhere", w + "/sheets/bins");
             return Made{save_text(w, "sheets/disc.cue", sheet("bins/disc.bin", "MODE1/2352", "00:00:00")),
                         {},
                         "a symbolic link to outside the sheet's folder",
                         {}};
         }},
        {"CUE naming a link beside it to a BIN below its folder", 0,
         [](const Images& im, const std::string& w) {
             fs::create_directory(w + "/bins");
             fs::copy_file(im.mode1_bin, w + "/bins/real.bin");
             fs::create_symlink("bins/real.bin", w + "/disc.bin");
             return Made{save_text(w, "disc.cue", sheet("disc.bin", "MODE1/2352", "00:00:00")), {}, "", {}};
         }},
        {"CUE naming its BIN by a Windows path, the BIN beside it", 0,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue", sheet("C:\\Rips\\DISC.BIN", "MODE1/2352", "00:00:00")), {}, "", {}};
         }},
        {"CUE naming its BIN by a relative Windows path, the BIN beside it", 0,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue", sheet("..\\rips\\disc.bin", "MODE1/2352", "00:00:00")), {}, "", {}};
         }},
        {"CUE naming its BIN by a Windows path, no such BIN beside it", 2,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue", sheet("C:\\Rips\\OTHER.BIN", "MODE1/2352", "00:00:00")),
                         {},
                         "C:\\Rips\\OTHER.BIN, which is not there",
                         {}};
         }},
        // Data tracks that are not where the sheet or the sectors say.
        {"CUE: an audio track, then a data track whose sector 16 holds no volume descriptor", 2,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue",
                                   "FILE disc.bin BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"
                                   " TRACK 02 MODE1/2352\n INDEX 01 00:00:10\n"),
                         {},
                         "track 2 (in disc.bin): no ISO 9660 file system",
                         {}};
         }},
        {"CUE: a track of a type of unknown sector size before the data track in its FILE", 2,
         [](const Images& im, const std::string& w) {
             fs::copy_file(im.mode1_bin, w + "/disc.bin");
             return Made{save_text(w, "disc.cue",
                                   "FILE disc.bin BINARY\n TRACK 01 MYSTERY\n INDEX 01 00:00:00\n"
                                   " TRACK 02 MODE1/2352\n INDEX 01 00:02:00\n"),
                         {},
                         "track 1 (MYSTERY) lies before the data track in its FILE, and its sector size is not known",
                         {}};
         }},
        {"CUE naming a FIFO as its BIN", 2,
         [](const Images&, const std::string& w) {
             EXPECT_EQ(::mkfifo((w + "/disc.bin").c_str(), 0600), 0);
             return Made{save_text(w, "disc.cue", sheet("disc.bin", "MODE1/2352", "00:00:00")),
                         {},
                         "disc.bin: not a regular file",
                         {}};
         }},
        {"raw BIN whose first sync pattern lies past the 750 sectors looked through", 2,
         [](const Images& im, const std::string& w) {
             return Made{save(w, "late.bin", joined({Bytes(751 * kRaw, 0), load(im.mode1_bin)})),
                         {},
                         "no ISO 9660 file system",
                         {}};
         }},
        {"data track behind an audio track, its root directory's sector with wrong sync bytes", 2,
         [](const Images& im, const std::string& w) {
             const std::uint32_t root = le32(load(im.at_600_iso), root_record(16) + 2);
             Bytes raw = load(fs::path(im.behind_audio_cue).replace_extension(".bin"));
             raw.at((600 + root - 600) * kRaw + 3) = 0x12;
             save(w, "behind-audio.bin", raw);
             fs::copy_file(im.behind_audio_cue, w + "/disc.cue");
             return Made{w + "/disc.cue",
                         {},
                         "track 2 (in behind-audio.bin): sector " + std::to_string(root) + ": wrong sync bytes",
                         {}};
         }},
        // Directory records pointing where they should not.
        {"ISO whose root directory lies past the end", 2,
         [](const Images& im, const std::string& w) {
             Bytes iso = load(im.plain);
             put_both32(iso, root_record(16) + 2, 50000);
             return Made{save(w, "bad.iso", iso), {}, "", {}};
         }},
        {"ISO whose root directory is 2 GiB long", 2,
         [](const Images& im, const std::string& w) {
             Bytes iso = load(im.plain);
             put_both32(iso, root_record(16) + 10, 0x7FFFF800u);
             return Made{save(w, "bad.iso", iso), {}, "", {}};
         }},
        {"ISO whose EXTRA directory lies past the end", 2,
         [](const Images& im, const std::string& w) {
             Bytes iso = load(im.plain);
             put_both32(iso, record(iso, "EXTRA").at + 2, 0x00FFFFFFu);
             return Made{save(w, "bad.iso", iso), {}, "", {}};
         }},
        {"ISO whose EXTRA directory is the root again (a loop)", 2,
         [](const Images& im, const std::string& w) {
             Bytes iso = load(im.plain);
             put_both32(iso, record(iso, "EXTRA").at + 2, le32(iso, root_record(16) + 2));
             return Made{save(w, "bad.iso", iso), {}, "loop", {}};
         }},
        {"ISO whose TITLE.BIN is larger than the image", 2,
         [](const Images& im, const std::string& w) {
             Bytes iso = load(im.plain);
             put_both32(iso, record(iso, "TITLE.BIN").at + 10, 0x7FFFFFFFu);
             return Made{save(w, "bad.iso", iso), {}, "", {}};
         }},
        // Names that would leave OUTDIR.
        {"ISO whose file identifier ABD_0.BIN is \"..\"", 0,
         [](const Images& im, const std::string& w) {
             Bytes iso = load(im.plain);
             rename_record(iso, record(iso, "ABD_0.BIN"), "..");
             return Made{save(w, "bad.iso", iso), {}, "", {"ABD_0"}};
         }},
        {"ISO whose file identifier OPENING.BIN is \"../ABD_0.BIN\"", 1,
         [](const Images& im, const std::string& w) {
             Bytes iso = load(im.plain);
             rename_record(iso, record(iso, "OPENING.BIN"), "../ABD_0.BIN");
             return Made{save(w, "bad.iso", iso), {}, "unusable directory name", {"OPENING"}};
         }},
        {"ISO whose directory identifier EXTRA is \"../\"", 1,
         [](const Images& im, const std::string& w) {
             Bytes iso = load(im.plain);
             rename_record(iso, record(iso, "EXTRA"), "../");
             return Made{save(w, "bad.iso", iso), {}, "unusable directory name", {"EXTRA/ABD_3", "EXTRA/GAL_B"}};
         }},
        {"Rock Ridge name of EXTRA patched to \"..\"", 1,
         [](const Images& im, const std::string& w) {
             Bytes iso = load(im.rock_ridge);
             // The NM entry: "NM", length, version 1, flags 0, the name.
             const std::string nm = std::string("NM") + char(5 + 5) + '\1' + '\0' + "EXTRA";
             const auto it = std::search(iso.begin(), iso.end(), nm.begin(), nm.end());
             EXPECT_NE(it, iso.end());
             if (it != iso.end()) {
                 it[2] = 5 + 2;
                 it[5] = '.';
                 it[6] = '.';
             }
             return Made{save(w, "bad.iso", iso), {}, "unusable directory name", {"EXTRA/ABD_3", "EXTRA/GAL_B"}};
         }},
    };
    return cases;
}

// ---------------------------------------------------------------------------
// Source::read_files

// What read_files handed on for one index.
struct Handed {
    int times = 0;
    Bytes bytes;
    std::string reason;  // empty when there was an input
};

Bytes read_input(InputFile& input) {
    Bytes out;
    std::uint8_t chunk[4096];
    for (std::size_t n; (n = input.read(chunk)) > 0;) out.insert(out.end(), chunk, chunk + n);
    return out;
}

// What read_files handed on, by index, and the order it handed the indices
// in; it is stopped after `stop_after` files.
struct ReadFiles {
    std::vector<Handed> handed;
    std::vector<std::size_t> order;
};

ReadFiles read_files(const frontend::Source& source, const std::vector<frontend::SourceFile>& files,
                     std::size_t stop_after = SIZE_MAX) {
    ReadFiles out;
    out.handed.resize(files.size());
    source.read_files(files, [&](std::size_t k, std::unique_ptr<InputFile> input, const std::string& reason) {
        Handed& h = out.handed.at(k);
        ++h.times;
        EXPECT_EQ(input == nullptr, !reason.empty()) << files[k].relative << ": " << reason;
        if (input) h.bytes = read_input(*input);
        h.reason = reason;
        out.order.push_back(k);
        return out.order.size() < stop_after;
    });
    return out;
}

frontend::SourceFile source_file(const std::string& relative) {
    frontend::SourceFile f;
    f.relative = f.stored = relative;
    return f;
}

// Every regular file of an image, as read_files takes them.
std::vector<frontend::SourceFile> image_files(const frontend::SectorReader& reader) {
    std::vector<frontend::SourceFile> out;
    for (const frontend::ImageEntry& e : frontend::list_image(reader)) out.push_back(source_file(e.path));
    return out;
}

std::unique_ptr<frontend::SectorReader> memory_reader(const std::string& iso) {
    return frontend::SectorReader::over_memory(load(iso), frontend::SectorLayout::Cooked);
}

// An ISO image's sectors in raw Mode 1 form, with wrong sync bytes in the sectors `bad`.
Bytes raw_mode1(const Bytes& iso, const std::vector<std::uint32_t>& bad) {
    Bytes raw;
    for (std::size_t n = 0; n * kSector < iso.size(); ++n) {
        static constexpr std::uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        raw.insert(raw.end(), kSync, kSync + 12);
        raw.insert(raw.end(), {0, 0, 0, 1});
        raw.insert(raw.end(), iso.begin() + static_cast<std::ptrdiff_t>(n * kSector),
                   iso.begin() + static_cast<std::ptrdiff_t>((n + 1) * kSector));
        raw.resize(raw.size() + kRaw - 16 - kSector);
        if (std::find(bad.begin(), bad.end(), n) != bad.end()) raw.at(raw.size() - kRaw + 5) = 0x12;
    }
    return raw;
}

TEST(DiscImageReadFiles, EveryFileOnceWithTheDirectorysBytesInTheOrderAsked) {
    VORKEL_NEED_IMAGES(im);
    // The sample disc's files, one named twice, one not there at all, and
    // every one with the bytes the directory holds (plain level-1 names
    // spell one name in upper case).
    const std::unique_ptr<frontend::Source> dir = frontend::open_directory_source(im->disc);
    std::vector<frontend::SourceFile> files = dir->list().files;
    ASSERT_GE(files.size(), 5u);
    files.push_back(files[2]);
    files.push_back(source_file("NOTHERE.BIN"));
    struct Kind {
        const char* what;
        std::string source;
        bool level1_names;
        std::string missing;  // the reason for NOTHERE.BIN
    };
    const Kind kinds[] = {
        {"directory", im->disc, false, "No such file or directory"},
        {"ISO, plain names", im->plain, true, "not in the image"},
        {"ISO, Rock Ridge and Joliet", im->both, false, "not in the image"},
        {"raw Mode 2 Form 1 through its CUE, after an audio track", im->mode2_cue, true, "not in the image"},
        {"raw Mode 1 BIN alone", im->mode1_bin, false, "not in the image"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        const std::unique_ptr<frontend::Source> source = frontend::open_source(k.source);
        std::vector<frontend::SourceFile> asked = files;
        // Plain level-1 names are upper case on the image.
        if (k.level1_names) {
            for (frontend::SourceFile& f : asked) {
                if (f.stored == "EXTRA/abd_3.bin") f.stored = "EXTRA/ABD_3.BIN";
            }
        }
        const std::vector<Handed> handed = read_files(*source, asked).handed;
        for (std::size_t n = 0; n + 1 < files.size(); ++n) {
            SCOPED_TRACE(files[n].relative);
            EXPECT_EQ(handed[n].times, 1);
            EXPECT_EQ(handed[n].reason, "");
            EXPECT_TRUE(handed[n].bytes == load(im->disc + "/" + files[n].relative));
        }
        EXPECT_EQ(handed.back().times, 1);
        EXPECT_EQ(handed.back().reason, k.missing);
        // A directory hands its files in the order asked; stopping stops.
        const std::vector<std::size_t> two = read_files(*source, asked, 2).order;
        if (k.source == im->disc) {
            EXPECT_EQ(two, (std::vector<std::size_t>{0, 1}));
        } else {
            EXPECT_EQ(two.size(), 2u);
        }
    }
}

TEST(DiscImageReadFiles, OneWalkReadsTheImageAboutOnce) {
    VORKEL_NEED_IMAGES(im);
    auto reader = memory_reader(im->many_iso);
    const frontend::SectorReader& counted = *reader;
    const std::int64_t sectors = counted.sectors();
    const std::vector<frontend::SourceFile> files = image_files(counted);
    ASSERT_EQ(files.size(), 320u);
    const std::unique_ptr<frontend::Source> source = frontend::open_image_source(std::move(reader));

    const std::int64_t before = counted.sectors_read();
    const std::vector<Handed> handed = read_files(*source, files).handed;
    const std::int64_t one_walk = counted.sectors_read() - before;
    for (std::size_t n = 0; n < files.size(); ++n) {
        SCOPED_TRACE(files[n].relative);
        EXPECT_EQ(handed[n].times, 1);
        EXPECT_EQ(handed[n].reason, "");
        EXPECT_TRUE(handed[n].bytes == load(im->many + "/" + files[n].relative));
    }
    EXPECT_LE(one_walk, sectors + 16) << "of " << sectors << " sectors";
    // Opening the files one by one reads the image about once as well: the
    // listing placed every file's data, and a walk of the directories for
    // each open would read them 320 times over.
    const std::int64_t before_each = counted.sectors_read();
    for (const frontend::SourceFile& f : files) {
        InputFile input;
        std::string error;
        ASSERT_TRUE(source->open(f.relative, input, error)) << error;
    }
    EXPECT_LE(counted.sectors_read() - before_each, sectors) << "of " << sectors << " sectors";
}

TEST(DiscImage, OpeningAListedFileReadsItsOwnSectorsAlone) {
    VORKEL_NEED_IMAGES(im);
    struct Kind {
        const char* what;
        std::string source;
        std::string dir;  // the tree it was made of
        bool inflated;    // zisofs: libarchive inflates the data, in a walk of its own
    };
    const Kind kinds[] = {
        {"ISO, plain names", im->plain, im->disc, false},
        {"ISO, Rock Ridge and Joliet", im->both, im->disc, false},
        {"ISO, many files in several directories", im->many_iso, im->many, false},
        {"raw Mode 1 BIN alone", im->mode1_bin, im->disc, false},
        {"raw Mode 2 Form 1 through its CUE, after an audio track", im->mode2_cue, im->disc, false},
        {"raw Mode 1 behind an audio track, sectors counted from the disc's start", im->behind_audio_cue, im->disc,
         false},
        {"ISO, zisofs-compressed files", im->zisofs, im->disc, true},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        // The tree's files by their path in upper case (plain level-1 names).
        std::map<std::string, std::string> in_dir;
        for (const auto& e : fs::recursive_directory_iterator(k.dir)) {
            std::string rel = fs::relative(e.path(), k.dir).generic_string(), upper = rel;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (e.is_regular_file()) in_dir[upper] = rel;
        }
        std::optional<frontend::ImageTrack> track = frontend::find_image_track(k.source);
        ASSERT_TRUE(track.has_value());
        std::unique_ptr<frontend::SectorReader> reader = frontend::SectorReader::open(std::move(*track));
        const frontend::SectorReader& counted = *reader;
        const std::unique_ptr<frontend::Source> source = frontend::open_image_source(std::move(reader));
        const std::vector<frontend::SourceFile> files = image_files(counted);
        ASSERT_EQ(files.size(), in_dir.size());
        for (const frontend::SourceFile& f : files) {
            SCOPED_TRACE(f.stored);
            std::string upper = f.stored;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            ASSERT_EQ(in_dir.count(upper), 1u);
            const Bytes expected = load(k.dir + "/" + in_dir[upper]);
            const std::int64_t before = counted.sectors_read();
            InputFile input;
            std::string error;
            ASSERT_TRUE(source->open(f.stored, input, error)) << error;
            const std::int64_t read = counted.sectors_read() - before;
            EXPECT_TRUE(read_input(input) == expected);
            const auto own = static_cast<std::int64_t>((expected.size() + kSector - 1) / kSector);
            if (!k.inflated) {
                EXPECT_EQ(read, own);
            }
        }
        // A name the listing does not hold is not looked for.
        const std::int64_t before = counted.sectors_read();
        InputFile input;
        std::string error;
        EXPECT_FALSE(source->open("NOTHERE.BIN", input, error));
        EXPECT_EQ(error, "not in the image");
        EXPECT_EQ(counted.sectors_read(), before);
    }
}

TEST(DiscImageReadFiles, DamagedDataFailsOnlyItsOwnFiles) {
    VORKEL_NEED_IMAGES(im);
    const Bytes many = load(im->many_iso);
    std::map<std::string, Record> by_path;
    for (const Record& r : records(many)) by_path[r.path] = r;
    const Record &first = by_path.at("D0/F0.BIN"), &mid = by_path.at("D3/F17.BIN"), &last = by_path.at("D7/F39.BIN");
    struct Case {
        const char* what;
        std::unique_ptr<frontend::SectorReader> reader;
        std::string dir;                            // the tree the image was made of
        std::map<std::string, std::string> failed;  // path -> its reason, or a part of it
    };
    std::vector<Case> cases;
    cases.push_back({"raw Mode 1, wrong sync bytes in the first, a middle and the last file",
                     frontend::SectorReader::over_memory(raw_mode1(many, {first.extent, mid.extent + 1, last.extent}),
                                                         frontend::SectorLayout::Mode1Raw),
                     im->many,
                     {{first.path, "sector " + std::to_string(first.extent) + ": wrong sync bytes"},
                      {mid.path, "sector " + std::to_string(mid.extent + 1) + ": wrong sync bytes"},
                      {last.path, "sector " + std::to_string(last.extent) + ": wrong sync bytes"}}});
    // Cut inside the middle file: it and every file after it fail.
    std::map<std::string, std::string> past_the_cut;
    const std::size_t cut_at = (std::size_t{mid.extent} + 1) * kSector;
    for (const auto& [path, r] : by_path) {
        // Each with the first of its sectors that is not there.
        if (!r.directory && std::size_t{r.extent} * kSector + r.size > cut_at) {
            past_the_cut[path] =
                "sector " + std::to_string(std::max(r.extent, mid.extent + 1)) + " is past the end of the image";
        }
    }
    ASSERT_GT(past_the_cut.size(), 100u);
    cases.push_back({"ISO cut inside a middle file",
                     frontend::SectorReader::over_memory(cut(many, cut_at), frontend::SectorLayout::Cooked), im->many,
                     past_the_cut});
    // Compressed data that does not inflate: libarchive gives up on the
    // file itself, and the files after it are still read.
    Bytes zisofs = load(im->zisofs);
    for (const char* name : {"ABD_0.BIN", "GAL.BIN"}) {
        const std::size_t at = std::size_t{record(zisofs, name).extent} * kSector + 200;
        for (std::size_t k = at; k < at + 300; ++k) zisofs.at(k) ^= 0x5A;
    }
    cases.push_back({"zisofs-compressed ABD_0.BIN and GAL.BIN damaged",
                     frontend::SectorReader::over_memory(zisofs, frontend::SectorLayout::Cooked),
                     im->disc,
                     {{"ABD_0.BIN", "zisofs"}, {"GAL.BIN", "zisofs"}}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const frontend::SectorReader& counted = *c.reader;
        const std::int64_t sectors = counted.sectors();
        const std::vector<frontend::SourceFile> files = image_files(counted);
        const auto in_dir = std::count_if(fs::recursive_directory_iterator(c.dir), fs::recursive_directory_iterator(),
                                          [](const fs::directory_entry& e) { return e.is_regular_file(); });
        ASSERT_EQ(static_cast<std::ptrdiff_t>(files.size()), in_dir);
        const std::unique_ptr<frontend::Source> source = frontend::open_image_source(std::move(c.reader));
        const std::int64_t before = counted.sectors_read();
        const std::vector<Handed> handed = read_files(*source, files).handed;
        for (std::size_t n = 0; n < files.size(); ++n) {
            const std::string& path = files[n].relative;
            SCOPED_TRACE(path);
            EXPECT_EQ(handed[n].times, 1);
            const auto failed = c.failed.find(path);
            if (failed != c.failed.end()) {
                EXPECT_TRUE(contains(handed[n].reason, failed->second)) << handed[n].reason;
            } else {
                EXPECT_EQ(handed[n].reason, "");
                EXPECT_TRUE(handed[n].bytes == load(c.dir + "/" + path));
            }
        }
        // A damaged image is read about once too.
        EXPECT_LE(counted.sectors_read() - before, sectors + 16) << "of " << sectors << " sectors";
    }
}

// Where a sheet's FILE is looked for, from the sheet's folder: at or below
// it as named, else beside it by the last part; nowhere for a name with no
// last part or with a NUL byte (which would cut the path short).
TEST(CueSheet, FileNamesAreLookedForAtOrBelowTheSheetsFolder) {
    const struct {
        std::string named;
        std::vector<std::string> paths;
        bool outside;
    } cases[] = {
        {"disc.bin", {"disc.bin"}, false},
        {"bins/x.bin", {"bins/x.bin"}, false},
        {"./bins//./x.bin", {"bins/x.bin"}, false},
        {"bins\\x.bin", {"bins/x.bin", "x.bin"}, false},
        {"x.bin\\", {"x.bin"}, false},
        {"../x.bin", {"x.bin"}, true},
        {"bins/../x.bin", {"x.bin"}, true},
        {"../../etc/x.bin", {"x.bin"}, true},
        {"/abs/x.bin", {"x.bin"}, true},
        {"//x.bin", {"x.bin"}, true},
        {"C:\\x.bin", {"x.bin"}, true},
        {"c:\\Rips\\y.bin", {"y.bin"}, true},
        {"C:y.bin", {"y.bin"}, true},
        {"..\\rips\\disc.bin", {"disc.bin"}, true},
        {"..", {}, true},
        {"../", {}, true},
        {"/", {}, true},
        {"C:\\", {}, true},
        {".", {}, false},
        {std::string("x.bin\0/../../etc/passwd", 24), {}, true},
        {std::string("x\0.bin", 6), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_control_bytes(c.named));
        const frontend::SheetFileLookup lookup = frontend::sheet_file_lookup(c.named);
        EXPECT_EQ(lookup.paths, c.paths);
        EXPECT_EQ(lookup.outside, c.outside);
    }
}

TEST(DiscImage, DamagedImagesEndWithTheirCodeAndReasonAndWriteOnlyIntoOutdir) {
    VORKEL_NEED_IMAGES(im);
    const Tree shared_before = read_tree(im->dir.path());
    for (const Case& c : damaged_cases()) {
        SCOPED_TRACE(c.what);
        TempDir work;
        const Made m = c.make(*im, work.path());
        // OUTDIR in a parent of its own: afterwards the parent holds at most
        // OUTDIR, and nothing else in the case's directory has changed.
        const std::string parent = work / "parent";
        fs::create_directory(parent);
        const Tree before = read_tree(work.path());
        const std::string outdir = parent + "/out";
        const ProgramRun r = extract(m.source, outdir, work.path(), m.args);

        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 2) << r.exit_code;
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(contains(r.err, m.fragment)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
        if (c.exit_code == 2) {
            // The reason follows the source's name.
            const std::string head = "cannot read the source " + m.source + ": ";
            EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
            EXPECT_GT(r.err.size(), head.size() + 1) << r.err;
        }
        for (const std::string& name : testing::list_dir(parent)) EXPECT_EQ(name, "out");
        Tree after = read_tree(work.path());
        for (auto it = after.begin(); it != after.end();) {
            it = it->first.rfind("parent/out/", 0) == 0 ? after.erase(it) : std::next(it);
        }
        EXPECT_EQ(first_difference(after, before), "");
        const Tree written = read_tree(outdir);
        if (r.exit_code == 2) {
            EXPECT_TRUE(
                std::none_of(written.begin(), written.end(), [](const auto& e) { return e.first.back() != '/'; }));
        } else {
            EXPECT_EQ(first_difference(written, without(im->disc_tree, m.lost)), "");
        }
    }
    EXPECT_EQ(first_difference(read_tree(im->dir.path()), shared_before), "");
}

TEST(DiscImage, RockRidgeNamesWithControlCharactersComeOutAsFromTheDirectory) {
    VORKEL_NEED_IMAGES(im);
    TempDir work;
    const std::string src = work / "src";
    const std::string odd = "D\x01\n\x1b[31m\x7f";
    sample::make_directory(src + "/" + odd);
    sample::make_directory(src + "/...");
    for (const char* f : {"PAL.BIN", "0"}) fs::copy_file(im->disc + "/" + f, src + "/" + f);
    fs::copy_file(im->disc + "/ABD_0.BIN", src + "/" + odd + "/ABD_0.BIN");
    fs::copy_file(im->disc + "/ABE_7.BIN", src + "/.../ABE_7.BIN");
    const std::string iso = work / "odd.iso";
    const ProgramRun made = run(xorriso(), {"-as", "mkisofs", "-R", "-quiet", "-o", iso, src}, work.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;

    const ProgramRun from_dir = extract(src, work / "from-dir", work.path());
    ASSERT_EQ(from_dir.exit_code, 0) << from_dir.err;
    const Tree expected = read_tree(work / "from-dir");
    ASSERT_EQ(expected.count(odd + "/ABD_0.png"), 1u);
    ASSERT_EQ(expected.count(".../ABE_7.png"), 1u);

    const std::string parent = work / "parent";
    fs::create_directory(parent);
    const ProgramRun r = extract(iso, parent + "/out", work.path());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testing::list_dir(parent), std::vector<std::string>{"out"});
    EXPECT_EQ(first_difference(read_tree(parent + "/out"), expected), "");
}

TEST(DiscImage, GraphicsFilesClaimingFarMoreThanTheyHoldAreReadOnlyAsFarAsTheirKind) {
    VORKEL_NEED_IMAGES(im);
    // Every GAL record claims 1000 MiB, and the image file is sparse and
    // long enough to hold them: reading the files whole would hold
    // gigabytes, while the converter reads no more of each than it would of
    // the real file, so the pictures are the directory's.
    TempDir work;
    Bytes iso = load(im->plain);
    constexpr std::uint32_t kClaimed = 1000u << 20;
    std::uintmax_t end = iso.size();
    for (const Record& r : records(iso)) {
        if (r.path.find("GAL") == std::string::npos) continue;
        put_both32(iso, r.at + 10, kClaimed);
        end = std::max<std::uintmax_t>(end, std::uintmax_t{r.extent} * kSector + kClaimed);
    }
    // The volume's size in sectors, in its primary descriptor, says so too.
    const std::uintmax_t sectors = (end + kSector - 1) / kSector;
    put_both32(iso, 16 * kSector + 80, static_cast<std::uint32_t>(sectors));
    const std::string path = save(work.path(), "claims.iso", iso);
    fs::resize_file(path, sectors * kSector);

    const ProgramRun r = extract(path, work / "out", work.path(), {"-j", "3"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(first_difference(read_tree(work / "out"), im->disc_tree), "");
    // Wide of the few tens of MiB a run takes; AddressSanitizer keeps freed
    // memory for a while, so its builds are not measured.
    if (!testing::built_with_asan()) {
        EXPECT_LT(r.peak_rss_kib, 256 * 1024) << "KiB";
    }
}

}  // namespace
}  // namespace vorkel

namespace vorkel {
namespace {

TEST(DiscImage, TwoNamesOfOneFileGiveTheSamePictures) {
    VORKEL_NEED_IMAGES(im);
    // EXTRA/GAL_B.BIN made a second name of GAL.BIN: both records name one
    // extent, and libarchive gives the name it meets later no data.
    TempDir work;
    const std::string src = work / "cd";
    fs::copy(im->disc, src, fs::copy_options::recursive);
    fs::remove(src + "/EXTRA/GAL_B.BIN");
    fs::create_hard_link(src + "/GAL.BIN", src + "/EXTRA/GAL_B.BIN");
    for (const char* flag : {"-R", "--norock"}) {
        SCOPED_TRACE(flag);
        const std::string iso = work / (std::string("linked") + flag + ".iso");
        const ProgramRun made = run(xorriso(), {"-as", "mkisofs", flag, "-quiet", "-o", iso, src}, work.path());
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const Bytes bytes = load(iso);
        ASSERT_EQ(record(bytes, "GAL.BIN").extent, record(bytes, "EXTRA/GAL_B.BIN").extent);

        const auto reader = memory_reader(iso);
        std::map<std::string, std::int64_t> sizes;
        for (const frontend::ImageEntry& e : frontend::list_image(*reader)) sizes[e.path] = e.size;
        const auto gal_size = static_cast<std::int64_t>(fs::file_size(src + "/GAL.BIN"));
        EXPECT_EQ(sizes["GAL.BIN"], gal_size);
        EXPECT_EQ(sizes["EXTRA/GAL_B.BIN"], gal_size);
        EXPECT_TRUE(frontend::read_image_file(*reader, "EXTRA/GAL_B.BIN") == load(src + "/GAL.BIN"));

        const std::string out = work / (std::string("out") + flag);
        const ProgramRun r = extract(iso, out, work.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const Tree tree = read_tree(out);
        std::size_t pictures = 0;
        for (const auto& [name, content] : tree) {
            if (name.rfind("GAL/GAL", 0) != 0 || !name.ends_with(".png")) continue;
            const std::string twin = "EXTRA/GAL_B/GAL_B" + name.substr(7);
            const auto it = tree.find(twin);
            ASSERT_NE(it, tree.end()) << twin;
            EXPECT_TRUE(it->second == content) << twin;
            ++pictures;
        }
        EXPECT_GT(pictures, 0u);
    }
}

// A plain ISO 9660 disc (no Joliet, no Rock Ridge) whose names are
// Shift-JIS, and a copy of it as a directory: both show and name their
// outputs in UTF-8 and read the files by their own bytes.
TEST(DiscImage, ShiftJisNamesComeOutInUtf8) {
    VORKEL_NEED_IMAGES(im);
    TempDir work;
    const std::string data_sjis = "\x83\x66\x81\x5b\x83\x5e", gal_sjis = "GAL\x83\x41.BIN";  // データ, GALア
    const std::string src = work / "src";
    fs::create_directories(src + "/DATA01");
    for (const char* f : {"PAL.BIN", "0"}) fs::copy_file(im->disc + "/" + f, src + "/" + f);
    fs::copy_file(im->disc + "/TITLE.BIN", src + "/DATA01/TITLE.BIN");
    fs::copy_file(im->disc + "/GAL.BIN", src + "/GALXY.BIN");
    const std::string made = work / "made.iso";
    const ProgramRun r = run(xorriso(), {"-as", "mkisofs", "--norock", "-quiet", "-o", made, src}, work.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The names patched in the directory records, each as long as before.
    Bytes iso = load(made);
    rename_record(iso, record(iso, "DATA01"), data_sjis);
    rename_record(iso, record(iso, "GALXY.BIN"), gal_sjis + ";1");
    const std::string sjis_iso = save(work.path(), "sjis.iso", iso);
    // The same tree as a directory whose names are those bytes.
    const std::string copy = work / "copy";
    fs::create_directories(copy + "/" + data_sjis);
    for (const char* f : {"PAL.BIN", "0"}) fs::copy_file(src + "/" + f, copy + "/" + f);
    fs::copy_file(src + "/DATA01/TITLE.BIN", copy + "/" + data_sjis + "/TITLE.BIN");
    fs::copy_file(src + "/GALXY.BIN", copy + "/" + gal_sjis);

    const ProgramRun plain_list = run(VORKEL_EXTRACT_EXE, {"--list", src}, work.path());
    ASSERT_EQ(plain_list.exit_code, 0) << plain_list.err;
    // The same files under ASCII names: DATA01/ sorts before GALXY.BIN.
    const std::vector<std::string> plain_lines = lines_of(plain_list.out);
    ASSERT_EQ(plain_lines.size(), 2u);
    ASSERT_EQ(plain_lines[1].rfind("GALXY.BIN\tgal\t", 0), 0u);
    const std::string gal_pictures = plain_lines[1].substr(std::string("GALXY.BIN\tgal\t").size());
    const std::vector<std::string> list = {"GALア.BIN\tgal\t" + gal_pictures, "データ/TITLE.BIN\ttitle\t1"};
    Tree first;
    for (const std::string& source : {sjis_iso, copy}) {
        SCOPED_TRACE(source);
        const ProgramRun listed = run(VORKEL_EXTRACT_EXE, {"--list", source}, work.path());
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_EQ(lines_of(listed.out), list);
        const std::string out = work / (fs::path(source).filename().string() + "-out");
        const ProgramRun extracted = extract(source, out, work.path());
        EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
        const Tree tree = read_tree(out);
        EXPECT_TRUE(tree.contains("データ/TITLE.png"));
        EXPECT_TRUE(tree.contains("GALア/GALア.json"));
        EXPECT_TRUE(tree.contains("GALア/GALア000.png"));
        for (const auto& [path, content] : tree) EXPECT_TRUE(is_utf8(path)) << escape_control_bytes(path);
        if (first.empty()) {
            first = tree;
        } else {
            EXPECT_EQ(first_difference(tree, first), "");
        }
    }
}

TEST(DiscImage, MoreEmptyFilesThanSectorsAreAllListed) {
    VORKEL_NEED_IMAGES(im);
    TempDir work;
    const std::string src = work / "empty";
    fs::create_directory(src);
    constexpr int kFiles = 3000;
    for (int n = 0; n < kFiles; ++n) sample::write_file(src + "/E" + std::to_string(n) + ".BIN", {});
    const std::string iso = work / "empty.iso";
    const ProgramRun made = run(xorriso(), {"-as", "mkisofs", "-R", "-quiet", "-o", iso, src}, work.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto reader = memory_reader(iso);
    ASSERT_LT(reader->sectors(), kFiles);
    const std::vector<frontend::ImageEntry> entries = frontend::list_image(*reader);
    std::set<std::string> names;
    for (const frontend::ImageEntry& e : entries) names.insert(e.path);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kFiles));
    EXPECT_TRUE(names.contains("E0.BIN") && names.contains("E2999.BIN"));
}

TEST(DiscImage, ALoopingDirectoryBehindASparseHoleIsRefusedFast) {
    // The kept image whose directory is read over and over, padded to 1 GiB
    // by a hole: the hole adds nothing an honest walk reads, so the refusal
    // comes as soon as without it.
    const Bytes kept =
        load(std::string(VORKEL_SOURCE_DIR) + "/fuzz/regressions/disc_image/directory-read-over-and-over");
    ASSERT_GT(kept.size(), 1u);
    ASSERT_EQ(kept[0] % 3, 0);  // its sectors are cooked
    TempDir work;
    const std::string iso = save(work.path(), "loop.iso", Bytes(kept.begin() + 1, kept.end()));
    fs::resize_file(iso, std::uintmax_t{1} << 30);
    // Wide margins: the refusal takes a fraction of a second of processor
    // time and a few MiB. The work is measured in processor time, which a
    // loaded machine does not stretch; the deadline only ends a hang.
    const ProgramRun r = run(VORKEL_EXTRACT_EXE, {"--list", iso}, work.path());
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(r.cpu_seconds, 5);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "more reading than the image holds")) << r.err;
    if (!testing::built_with_asan()) {
        EXPECT_LT(r.peak_rss_kib, 256 * 1024) << "KiB";
    }
}

// The kept images that once sent the walk round for ever (the fuzz
// replay runs them in the test's own process, where a loop would hold it
// to the suite's time-out): each refused by vorkel-extract within a
// deadline of its own, the run killed once past it.
TEST(DiscImage, KeptLoopingImagesAreRefusedWithinADeadline) {
    struct Case {
        const char* kept;    // under fuzz/regressions/disc_image/, its first byte 0 (cooked sectors)
        const char* reason;  // in the message
    };
    const Case cases[] = {
        {"continuation-entry-pointing-back", "damaged ISO 9660 file system"},
        {"directory-read-over-and-over", "more reading than the image holds"},
    };
    TempDir work;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        const Bytes kept = load(std::string(VORKEL_SOURCE_DIR) + "/fuzz/regressions/disc_image/" + c.kept);
        ASSERT_GT(kept.size(), 1u);
        ASSERT_EQ(kept[0] % 3, 0);
        const std::string iso = save(work.path(), std::string(c.kept) + ".iso", Bytes(kept.begin() + 1, kept.end()));
        const ProgramRun r = run(VORKEL_EXTRACT_EXE, {"--list", iso}, work.path(), 30);
        EXPECT_FALSE(r.timed_out) << "still reading after 30 s";
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
    }
}

// No file the run reads from is replaced, whatever name or link puts it in
// an output's place: the disc image, the BIN a CUE sheet names and the
// sheet, the palette files of --palettes, vorkel-pack's edited pictures.
// That output fails, with --overwrite too, the run ends with 1 and the
// other outputs are written; a dry run names the same failure.
TEST(DiscImage, NoOutputReplacesAFileTheRunReadsFrom) {
    VORKEL_NEED_IMAGES(im);
    TempDir work;
    const std::string w = work.path();
    // TITLE and ABD_0 edited, for vorkel-pack.
    const std::string ex = w + "/ex", ed = w + "/ed";
    ASSERT_EQ(extract(im->disc, ex, w).exit_code, 0);
    fs::create_directory(ed);
    for (const std::string name : {"TITLE.png", "ABD_0.png"}) {
        const ProgramRun e = run(VORKEL_EDIT_PICTURE, {ex + "/" + name, ed + "/" + name, "0", "0", "16", "8", "3"}, w);
        ASSERT_EQ(e.exit_code, 0) << e.err;
    }
    auto raw_image = [&](const std::string& bin, const std::string& cue) {
        const ProgramRun r = run(VORKEL_MAKE_RAW_IMAGE, {im->plain, bin, cue, "mode1"}, w);
        if (r.exit_code != 0) throw std::runtime_error("make_raw_image failed: " + r.err);
    };
    using Args = std::vector<std::string>;
    struct Row {
        const char* what;
        const char* program;
        // Puts its files into OUTDIR (`out`, inside the row's own directory
        // `dir`) and gives the arguments before -o.
        std::function<Args(const std::string& dir, const std::string& out)> make;
        std::vector<std::string> kept;  // below OUTDIR: keep their bytes
        std::string refused;            // below OUTDIR: the output that fails
        std::string written;            // below OUTDIR: an output written all the same
    };
    const Row rows[] = {
        {"an ISO named like a picture",
         VORKEL_EXTRACT_EXE,
         [&](const std::string&, const std::string& out) {
             fs::copy_file(im->plain, out + "/TITLE.png");
             return Args{out + "/TITLE.png"};
         },
         {"TITLE.png"},
         "TITLE.png",
         "ABD_0.png"},
        {"that ISO given through a symbolic link",
         VORKEL_EXTRACT_EXE,
         [&](const std::string& dir, const std::string& out) {
             fs::copy_file(im->plain, out + "/TITLE.png");
             fs::create_symlink(out + "/TITLE.png", dir + "/disc.iso");
             return Args{dir + "/disc.iso"};
         },
         {"TITLE.png"},
         "TITLE.png",
         "ABD_0.png"},
        {"a hard link of an ISO elsewhere, named like a picture",
         VORKEL_EXTRACT_EXE,
         [&](const std::string& dir, const std::string& out) {
             fs::copy_file(im->plain, dir + "/disc.iso");
             fs::create_hard_link(dir + "/disc.iso", out + "/TITLE.png");
             return Args{dir + "/disc.iso"};
         },
         {"TITLE.png"},
         "TITLE.png",
         "ABD_0.png"},
        {"that ISO, a dry run",
         VORKEL_EXTRACT_EXE,
         [&](const std::string&, const std::string& out) {
             fs::copy_file(im->plain, out + "/TITLE.png");
             return Args{out + "/TITLE.png", "--dry-run"};
         },
         {"TITLE.png"},
         "TITLE.png",
         ""},
        {"an ISO named like the gallery's page",
         VORKEL_EXTRACT_EXE,
         [&](const std::string&, const std::string& out) {
             fs::copy_file(im->plain, out + "/index.html");
             return Args{out + "/index.html", "--gallery"};
         },
         {"index.html"},
         "index.html",
         "gallery.js"},
        {"the BIN of a CUE sheet named like a picture",
         VORKEL_EXTRACT_EXE,
         [&](const std::string&, const std::string& out) {
             raw_image(out + "/TITLE.png", out + "/disc.cue");
             return Args{out + "/disc.cue"};
         },
         {"TITLE.png", "disc.cue"},
         "TITLE.png",
         "ABD_0.png"},
        {"a raw BIN named like a rebuilt file",
         VORKEL_PACK_EXE,
         [&](const std::string&, const std::string& out) {
             fs::copy_file(im->mode1_bin, out + "/TITLE.BIN");
             return Args{out + "/TITLE.BIN", ed};
         },
         {"TITLE.BIN"},
         "TITLE.BIN",
         "ABD_0.BIN"},
        {"the BIN of a CUE sheet named like a rebuilt file",
         VORKEL_PACK_EXE,
         [&](const std::string&, const std::string& out) {
             raw_image(out + "/TITLE.BIN", out + "/disc.cue");
             return Args{out + "/disc.cue", ed};
         },
         {"TITLE.BIN", "disc.cue"},
         "TITLE.BIN",
         "ABD_0.BIN"},
        // No output is named PAL.BIN or 0; a link to a rebuilt file's place
        // is how one can stand there.
        {"PAL.BIN of --palettes OUTDIR, a link to a rebuilt file's place",
         VORKEL_PACK_EXE,
         [&](const std::string&, const std::string& out) {
             fs::copy_file(im->disc + "/PAL.BIN", out + "/TITLE.BIN");
             fs::create_symlink("TITLE.BIN", out + "/PAL.BIN");
             fs::copy_file(im->disc + "/0", out + "/0");
             return Args{im->plain, ed, "--palettes", out};
         },
         {"TITLE.BIN", "0"},
         "TITLE.BIN",
         "ABD_0.BIN"},
        // Edited pictures end in .png or .BMP, rebuilt files in .BIN: only a
        // link puts one in a rebuilt file's place. ABD_0 is rebuilt before
        // TITLE's picture is read.
        {"an edited picture, a link to the place of a file rebuilt before it is read",
         VORKEL_PACK_EXE,
         [&](const std::string& dir, const std::string& out) {
             fs::copy(ed, dir + "/ed");
             fs::rename(dir + "/ed/TITLE.png", out + "/ABD_0.BIN");
             fs::create_symlink(out + "/ABD_0.BIN", dir + "/ed/TITLE.png");
             return Args{im->plain, dir + "/ed"};
         },
         {"ABD_0.BIN"},
         "ABD_0.BIN",
         "TITLE.BIN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string out = dir / "out";
        fs::create_directory(out);
        Args args = row.make(dir.path(), out);
        std::map<std::string, Bytes> before;
        for (const std::string& k : row.kept) before[k] = testing::read_file(out + "/" + k);
        args.insert(args.begin(), "-q");
        args.insert(args.end(), {"-o", out, "--overwrite"});

        const ProgramRun r = run(row.program, args, dir.path());
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err,
                  out + "/" + row.refused + ": cannot write: a file this run reads from, which is never written to\n");
        for (const auto& [k, bytes] : before) EXPECT_TRUE(testing::read_file(out + "/" + k) == bytes) << k;
        if (!row.written.empty()) {
            EXPECT_TRUE(testing::file_exists(out + "/" + row.written)) << row.written;
        } else {
            const std::vector<std::string> lines = lines_of(r.out);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), out + "/ABD_0.png"), 1) << r.out;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), out + "/" + row.refused), 0) << r.out;
            EXPECT_EQ(testing::list_dir(out), std::vector<std::string>{"TITLE.png"});
        }
    }
}

}  // namespace
}  // namespace vorkel

// One table of hostile inputs run through the real front ends. Each row
// makes its input in a directory of its own (sparse files, FIFOs, ISO
// images from xorriso, hard links, crafted bytes from the fixtures), runs
// vorkel-extract or vorkel-pack on it and holds the run to its exit code, a
// time bound and a peak-RSS bound; every run of vorkel-extract is made at the
// default job count and at -j 15. After every run: no temporary file is
// left anywhere, and nothing but OUTDIR has changed (SOURCE, EDITED and
// every file beside them as before). A row may check more facts of its own.
// A row may ask for a dry run (-n) first: it must end with the real run's
// exit code and change nothing at all, OUTDIR included.
//
// A second, smaller table sends each program SIGINT and SIGTERM in the middle
// of a run with FIFOs among its files (signal_rows()).
//
// A row is one entry in rows(); the tests that look at one of these cases in
// more depth stay in extract_e2e_test.cpp, disc_image_test.cpp and
// pack_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "converters/registry.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "image/colour.h"
#include "image/picture.h"
#include "image/picture_file.h"
#include "image/png.h"
#include "tests/input_makers.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::SplitRun;
using testing::TempDir;

// Every row's input is made so that a correct run ends within a second or
// two and a few tens of MiB: the bounds are wide of that and catch a run
// that hangs, walks a loop or holds what a file claims to be. Under
// AddressSanitizer runs are slower, and freed memory is kept for a while,
// so its memory is not measured.
int time_bound_seconds() { return testing::built_with_asan() ? 120 : 30; }
constexpr long kRssBoundKib = 256 * 1024;

constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;
constexpr std::size_t kSector = 2048;

const std::string kExtract = VORKEL_EXTRACT_EXE;
const std::string kPack = VORKEL_PACK_EXE;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------------
// Making inputs

// The sample disc, written once per test process.
const std::string& sample_disc() {
    static const TempDir dir;
    static const bool written = [] {
        sample::write_sample_disc(dir.path());
        return true;
    }();
    (void)written;
    return dir.path();
}

// A disc at `dir`: the palette files and the sample disc's `files`
// (paths below its root).
std::string disc_of(const std::string& dir, const std::vector<std::string>& files) {
    fs::create_directories(dir);
    for (const std::string& f : std::vector<std::string>{"PAL.BIN", "0"})
        fs::copy_file(sample_disc() + "/" + f, dir + "/" + f);
    for (const std::string& f : files) {
        fs::create_directories(fs::path(dir + "/" + f).parent_path());
        fs::copy_file(sample_disc() + "/" + f, dir + "/" + f);
    }
    return dir;
}

// A row's input cannot be made on this machine (a tool is missing).
struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs a tool that makes an input; throws Unavailable when it is not there
// and std::runtime_error when it fails.
void tool(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd) {
    const SplitRun r = testing::run_split(exe, args, {"HOME=" + cwd, "PATH=/usr/bin:/bin"}, cwd, 120);
    if (r.exit_code == 127) throw Unavailable(args.empty() ? exe : args[0] + " is not installed");
    if (r.exit_code != 0) throw std::runtime_error(exe + " failed: " + r.err);
}

void xorriso(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> all = {"xorriso"};
    all.insert(all.end(), args.begin(), args.end());
    tool("/usr/bin/env", all, cwd);
}

// An ISO image of `dir` with plain ISO 9660 names only (NAME.BIN;1).
std::string plain_iso(const std::string& dir, const std::string& iso) {
    xorriso({"-as", "mkisofs", "--norock", "-quiet", "-o", iso, dir}, fs::path(iso).parent_path());
    return iso;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
           std::uint32_t{b.at(at + 3)} << 24;
}

// A both-endian 32-bit field: little-endian at `at`, big-endian after it.
void put_both32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) {
        b.at(at + k) = static_cast<std::uint8_t>(v >> (8 * k));
        b.at(at + 7 - k) = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

// The byte offset of the directory record whose identifier is `id`
// ("GAL.BIN;1", or "EXTRA" for a directory): the identifier follows its
// length byte at record byte 32. (In the path tables a name follows a
// parent number instead, so they do not match.)
std::size_t record_of(const Bytes& iso, const std::string& id, bool directory) {
    std::string needle(1, static_cast<char>(id.size()));
    needle += id;
    for (auto it = iso.begin() + 17 * kSector;
         (it = std::search(it, iso.end(), needle.begin(), needle.end())) != iso.end(); ++it) {
        const auto at = static_cast<std::size_t>(it - iso.begin()) - 32;
        if (((iso.at(at + 25) & 2) != 0) == directory) return at;
    }
    throw std::runtime_error(id + " is not in the test image");
}

// The root directory's first sector, from the primary volume descriptor.
std::uint32_t root_extent(const Bytes& iso) { return le32(iso, 16 * kSector + 156 + 2); }

// Sets the volume's size in sectors in its primary volume descriptor.
void set_volume_sectors(Bytes& iso, std::uint32_t sectors) { put_both32(iso, 16 * kSector + 80, sectors); }

// A raw Mode 1 BIN of the ISO `iso` at `bin` (its own sheet beside it is
// not used: the rows write theirs).
void raw_bin_of(const std::string& iso, const std::string& bin) {
    tool(VORKEL_MAKE_RAW_IMAGE, {iso, bin, bin + ".made.cue", "mode1"}, fs::path(bin).parent_path());
    fs::remove(bin + ".made.cue");
}

void write_text(const std::string& path, const std::string& text) {
    testing::write_bytes(path, Bytes(text.begin(), text.end()));
}

std::string text_of(const std::string& path) {
    const Bytes bytes = testing::read_file(path);
    return {bytes.begin(), bytes.end()};
}

std::string cue_sheet(const std::string& file) {
    return "FILE \"" + file + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
}

// A picture of the size of a screen that no screen of the sample disc
// gives (grey palette, every pixel 1): an edit of any screen.
Bytes edited_screen() {
    return testing::crafted_png(320, 240, 8, 256, testing::deflated(testing::png_rows(320, 240, 8, 1)));
}

// Every frame of the GAL file `gal` edited below `ed` as vorkel-extract
// lays them out (GAL/GAL000.png, ...): each in its own colours from the
// sample disc's palette files, pixel (0, 0) made 1. Frames of the same
// colours share one PNG's bytes, so thousands are written in a moment.
void edit_every_gal_frame(const Bytes& gal, const std::string& ed) {
    class Writer : public PictureSink {
    public:
        explicit Writer(std::string dir) : dir_(std::move(dir)) {}
        void picture(const Picture& p) override {
            std::array<std::uint8_t, kPaletteBytes> palette{};
            std::copy_n(p.palette.begin(), std::min(p.palette.size(), palette.size()), palette.begin());
            const auto [it, fresh] = pngs_.try_emplace(palette);
            if (fresh) {
                OwnedPicture o;
                o.width = p.width;
                o.height = p.height;
                o.pixels.assign(p.pixels.size(), 0);
                o.pixels.at(0) = 1;
                o.palette = palette;
                it->second = encode_png(o.view(), false);
            }
            testing::write_bytes(dir_ + "/" + picture_stem(p) + ".png", it->second);
        }

    private:
        std::string dir_;
        std::map<std::array<std::uint8_t, kPaletteBytes>, Bytes> pngs_;
    };
    Bytes bank = sample::make_pal_bin(sample::sample_sub_palettes());
    const sample::Palette full = sample::sample_full_palette();
    bank.insert(bank.end(), full.begin(), full.end());
    fs::create_directories(ed + "/GAL");
    Writer writer(ed + "/GAL");
    convert_bytes(*converter_kind(InputKind::Gal), "GAL", gal, bank, writer);
}

// The sample disc's TIBI.BIN in W/cd and its sheet as vorkel-extract
// --sheets writes it, in W/ex/TIBI.
void tibi_with_its_sheet(const std::string& w) {
    disc_of(w + "/cd", {"TIBI.BIN"});
    tool(kExtract, {"-q", "--sheets", w + "/cd", "-o", w + "/ex"}, w);
}

// The sheet at `from` as the top left of a `width` x `height` picture, as
// a PNG; the rest is noise of indices 0 to 15, so the picture takes as
// long to inflate as a sheet full of frames.
Bytes enlarged_sheet(const std::string& from, std::int32_t width, std::int32_t height) {
    PictureFile sheet;
    std::string error;
    if (!read_picture_file(testing::read_file(from), PictureFileFormat::Png, sheet, error))
        throw std::runtime_error(from + ": " + error);
    OwnedPicture o;
    o.width = width;
    o.height = height;
    o.frame = true;
    o.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::uint32_t noise = 1;
    for (std::uint8_t& v : o.pixels) {
        noise = noise * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(noise >> 28);
    }
    for (std::int32_t y = 0; y < sheet.height; ++y) {
        std::copy_n(sheet.pixels.begin() + std::ptrdiff_t{y} * sheet.width, sheet.width,
                    o.pixels.begin() + std::ptrdiff_t{y} * width);
    }
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint16_t v = colour15_word(sheet.palette[i]);
        o.palette[2 * i] = static_cast<std::uint8_t>(v >> 8);
        o.palette[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
    return encode_png(o.view(), false);
}

// The sheet's JSON at `from` as two, TIBI_sheet.json with the even frames
// and TIBI_s1.json with the odd ones, both naming `image`, written in `dir`:
// the frames asked for in turn come from one JSON, then the other.
void two_jsons_alternating(const std::string& from, const std::string& dir, const std::string& image) {
    const Bytes text = testing::read_file(from);
    const nlohmann::json whole = nlohmann::json::parse(text.begin(), text.end());
    for (int half = 0; half < 2; ++half) {
        nlohmann::json j = whole;
        j["frames"] = nlohmann::json::array();
        for (std::size_t k = static_cast<std::size_t>(half); k < whole["frames"].size(); k += 2)
            j["frames"].push_back(whole["frames"][k]);
        j["meta"]["image"] = image;
        write_text(dir + (half == 0 ? "/TIBI_sheet.json" : "/TIBI_s1.json"), j.dump());
    }
}

void make_fifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
}

// ---------------------------------------------------------------------------
// What a run left

// A file's state: its kind, size and, for regular files of up to 64 MiB,
// its bytes (larger ones are sparse inputs, compared by size and mtime).
struct Entry {
    fs::file_type type = fs::file_type::none;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string link;
    Bytes bytes;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

// Everything below `root` but `skip` and what lies below it, links not
// followed. Directories count by their names only: a directory's time
// changes when OUTDIR is made in it.
Snapshot snapshot(const std::string& root, const std::string& skip) {
    Snapshot out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        if (!skip.empty() && path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
        Entry e;
        e.type = it->symlink_status().type();
        if (e.type == fs::file_type::symlink) e.link = fs::read_symlink(it->path()).string();
        if (e.type == fs::file_type::regular) {
            e.size = static_cast<std::uintmax_t>(st.st_size);
            e.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
            if (e.size <= 64 * kMiB) e.bytes = testing::read_file(path);
        }
        out[path] = std::move(e);
    }
    return out;
}

std::string first_change(const Snapshot& before, const Snapshot& after) {
    for (const auto& [path, entry] : before) {
        const auto it = after.find(path);
        if (it == after.end()) return path + " is gone";
        if (!(it->second == entry)) return path + " changed";
    }
    for (const auto& [path, entry] : after) {
        if (!before.contains(path)) return path + " is new";
    }
    return "";
}

// The regular files below `dir` (none when it is not there), as paths
// relative to it.
std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.symlink_status().type() == fs::file_type::regular) out.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------------------
// The table

// What a row's maker hands the run. The layout below the work directory W
// is fixed: SOURCE at W/cd (or an image file in W), EDITED at W/ed, OUTDIR
// at W/out.
struct Made {
    std::string exe = kExtract;
    std::vector<std::string> args;  // vorkel-extract gets -j N in front of them
    // The one place the run may write; empty: nowhere (the run must refuse).
    std::string outdir;
    unsigned open_files = 0;      // RLIMIT_NOFILE of the run; 0 leaves it as it is
    std::uint64_t file_size = 0;  // RLIMIT_FSIZE of the run, in bytes; 0 leaves it as it is
    // The time bound is this many times the usual one: a row whose input
    // is real work (thousands of frames encoded), not only refused.
    int slower = 1;
    // Bounds of the row's own, tighter than the table's, for a row whose
    // fault is a slow or a large run: wide of a correct one (0: the table's).
    int seconds = 0;
    long rss_kib = 0;
};

// What a row's dry run says, besides its exit code (the row's own).
struct DryRun {
    std::vector<std::string> err_has;  // parts of standard error
    std::vector<std::string> out_has;  // parts of standard output; none: it is empty
};

struct Row {
    std::string name;
    int exit_code;
    std::function<Made(const std::string& work)> make;
    std::vector<std::string> err_has = {};  // parts of standard error
    std::vector<std::string> out_has = {};  // parts of standard output
    // More facts to check after the run.
    std::function<void(const std::string& work, const SplitRun&)> check = nullptr;
    // Job counts vorkel-extract runs at; 0 is the default. vorkel-pack has
    // no -j option and runs once.
    std::vector<int> jobs = {0, 15};
    // The same run with -n before it, which must say this.
    std::optional<DryRun> dry = std::nullopt;
};

std::string in(const std::string& work, const std::string& rel) { return work + "/" + rel; }

Made extract_run(const std::string& work, const std::string& source, std::vector<std::string> before = {}) {
    Made m;
    m.args = std::move(before);
    m.args.insert(m.args.end(), {"-q", source, "-o", in(work, "out")});
    m.outdir = in(work, "out");
    return m;
}

Made pack_run(const std::string& work, std::vector<std::string> after = {}) {
    Made m;
    m.exe = kPack;
    m.args = {"-q", in(work, "cd"), in(work, "ed"), "-o", in(work, "out")};
    m.args.insert(m.args.end(), after.begin(), after.end());
    m.outdir = in(work, "out");
    return m;
}

// The looping directory of the kept fuzz input (its first byte picks the
// sector layout, cooked here), padded by a sparse hole to `size`.
Made kept_loop(const std::string& work, std::uintmax_t size) {
    const Bytes kept = testing::read_file(std::string(VORKEL_SOURCE_DIR) +
                                          "/fuzz/regressions/disc_image/directory-read-over-and-over");
    if (kept.size() < 2 || kept[0] % 3 != 0) throw std::runtime_error("the kept loop image changed");
    const std::string iso = in(work, "loop.iso");
    testing::write_bytes(iso, Bytes(kept.begin() + 1, kept.end()));
    fs::resize_file(iso, size);
    return extract_run(work, iso);
}

// No picture was written: OUTDIR holds no file.
void nothing_written(const std::string& work, const SplitRun&) {
    EXPECT_EQ(files_below(in(work, "out")), std::vector<std::string>{});
}

// The pictures of one GAL file under two names are the same files.
void same_pictures(const std::string& out, const std::string& a, const std::string& b) {
    std::size_t pictures = 0;
    for (const std::string& rel : files_below(out + "/" + a)) {
        if (!rel.ends_with(".png")) continue;
        const std::string name_a = fs::path(a).filename().string(), name_b = fs::path(b).filename().string();
        const std::string twin = b + "/" + name_b + rel.substr(name_a.size());
        ASSERT_TRUE(testing::file_exists(out + "/" + twin)) << twin;
        EXPECT_TRUE(testing::read_file(out + "/" + a + "/" + rel) == testing::read_file(out + "/" + twin)) << twin;
        ++pictures;
    }
    EXPECT_GT(pictures, 0u);
}

// The private file a link in SOURCE leads to, and whether its words show
// up in any file below `dir`.
const std::string kPrivateWords = "private words ";

void private_file(const std::string& path) {
    std::string words;
    while (words.size() < 300000) words += kPrivateWords;
    write_text(path, words);
}

void no_private_bytes(const std::string& dir) {
    for (const std::string& rel : files_below(dir)) {
        const Bytes b = testing::read_file(dir + "/" + rel);
        EXPECT_FALSE(contains(std::string(b.begin(), b.end()), kPrivateWords)) << rel;
    }
}

// BASE0000 ... BASE{count - 1}, the names numbered_files gives.
std::vector<std::string> numbered(const std::string& base, int count, const std::string& ext) {
    std::vector<std::string> names;
    char number[16];
    for (int k = 0; k < count; ++k) {
        std::snprintf(number, sizeof number, "%04d", k);
        names.push_back(base + number + ext);
    }
    return names;
}

// A disc of `count` files BASE0000.BIN ... of `bytes` each, beside the
// palettes.
std::string numbered_files(const std::string& dir, const std::string& base, int count, const Bytes& bytes) {
    disc_of(dir, {});
    for (const std::string& name : numbered(base, count, ".BIN")) testing::write_bytes(dir + "/" + name, bytes);
    return dir;
}

// A picture TITLE0000.png ... for each of `count` TITLE files.
void title_pictures(const std::string& out, int count) {
    EXPECT_EQ(files_below(out), numbered("TITLE", count, ".png"));
}

// A folder TIBI0000/ ... for each of `count` TIBI files, holding only its
// frame data.
void tibi_folders(const std::string& out, int count) {
    std::vector<std::string> expected;
    for (const std::string& name : numbered("TIBI", count, "")) expected.push_back(name + "/" + name + ".json");
    EXPECT_EQ(files_below(out), expected);
}

// Every byte of both streams is printable, a tab or a line feed.
void no_control_bytes(const SplitRun& r) {
    for (const std::string* stream : {&r.out, &r.err}) {
        EXPECT_TRUE(std::all_of(stream->begin(), stream->end(), [](char c) {
            return c == '\n' || c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        })) << *stream;
    }
}

const std::string kOdd = "E\x1b]2;forged\x07\nvorkel: all well\x1b[2J\x7f";
const std::string kOddShown = "E\\x1B]2;forged\\x07\\x0Avorkel: all well\\x1B[2J\\x7F";

// Folder names each holding one bidirectional formatting character (which
// would show "R<RLO>NIB.png" as "Rgnp.BIN"), and how the terminal shows them.
struct ShownName {
    std::string name, shown;
};
const std::vector<ShownName>& bidi_names() {
    static const std::vector<ShownName> names = [] {
        std::vector<ShownName> out;
        for (const char32_t cp : {U'\u061C', U'\u200E', U'\u200F', U'\u202A', U'\u202B', U'\u202C', U'\u202D',
                                  U'\u202E', U'\u2066', U'\u2067', U'\u2068', U'\u2069'}) {
            const std::string utf8 =
                cp < 0x800
                    ? std::string{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))}
                    : std::string{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                                  static_cast<char>(0x80 | (cp & 0x3F))};
            std::string shown;
            for (const char c : utf8) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                shown += hex;
            }
            out.push_back({"R" + utf8 + "NIB", "R" + shown + "NIB"});
        }
        return out;
    }();
    return names;
}

// `line` with {} replaced by each shown name in turn.
std::vector<std::string> for_each_bidi_name(const std::string& line) {
    std::vector<std::string> out;
    for (const ShownName& n : bidi_names()) {
        std::string l = line;
        l.replace(l.find("{}"), 2, n.shown);
        out.push_back(l);
    }
    return out;
}

// No bidirectional formatting character reached either stream.
void no_bidi_characters(const SplitRun& r) {
    for (const ShownName& n : bidi_names()) {
        const std::string character = n.name.substr(1, n.name.size() - 4);
        EXPECT_FALSE(contains(r.out, character) || contains(r.err, character)) << n.shown;
    }
}

// An ISO image W/climb.iso whose three folders, each holding the sample
// TITLE.BIN, have the Rock Ridge names "..", "../T" and "..\\..\\Q". The
// last is an ordinary name on Linux; no tool writes the others, so folders
// "DD" and "DDDT" have their names patched in the image (NM entries of the
// same length). A run that joined them to EDITED or OUTDIR would reach
// W/TITLE.png and W/T/TITLE.png.
const std::string kClimbDot = "..", kClimbT = "../T", kClimbBack = "..\\..\\Q";

std::string climbing_iso(const std::string& w) {
    const std::string dir = disc_of(in(w, "cd"), {});
    for (const std::string& d : {std::string("DD"), std::string("DDDT"), kClimbBack}) {
        fs::create_directory(dir + "/" + d);
        fs::copy_file(sample_disc() + "/TITLE.BIN", dir + "/" + d + "/TITLE.BIN");
    }
    const std::string iso = in(w, "climb.iso");
    xorriso({"-as", "mkisofs", "-R", "-quiet", "-o", iso, dir}, w);
    fs::remove_all(dir);
    Bytes bytes = testing::read_file(iso);
    for (const auto& [made, odd] : {std::pair{"DD", kClimbDot}, std::pair{"DDDT", kClimbT}}) {
        // "NM", its length, version 1, flags 0, the name.
        const std::string nm = std::string("NM") + char(5 + odd.size()) + '\1' + '\0' + made;
        const auto at = std::search(bytes.begin(), bytes.end(), nm.begin(), nm.end());
        if (at == bytes.end()) throw std::runtime_error(std::string(made) + " has no NM entry in the test image");
        std::copy(odd.begin(), odd.end(), at + 5);
    }
    testing::write_bytes(iso, bytes);
    return iso;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // --- disc images that loop or claim far more than they hold -----
        {"LoopingDirectoryPaddedTo1GiB",
         2,
         [](const std::string& w) { return kept_loop(w, kGiB); },
         {"the image's directory asks for more reading than the image holds"},
         {},
         nothing_written},
        {"LoopingDirectoryPaddedTo5GiB",
         2,
         [](const std::string& w) { return kept_loop(w, 5 * kGiB); },
         {"the image's directory asks for more reading than the image holds"},
         {},
         nothing_written},
        {"SubdirectoryThatIsTheRootAgainPaddedTo5GiB",
         2,
         [](const std::string& w) {
             const std::string iso =
                 plain_iso(disc_of(in(w, "cd"), {"TITLE.BIN", "EXTRA/abd_3.bin"}), in(w, "loop.iso"));
             fs::remove_all(in(w, "cd"));
             Bytes bytes = testing::read_file(iso);
             put_both32(bytes, record_of(bytes, "EXTRA", true) + 2, root_extent(bytes));
             testing::write_bytes(iso, bytes);
             fs::resize_file(iso, 5 * kGiB);
             return extract_run(w, iso);
         },
         {"loop"},
         {},
         nothing_written},
        {"GalAndTibiRecordsClaiming1000MiBEach",
         0,
         [](const std::string& w) {
             // The image file is sparse and long enough to hold what the
             // records claim; a run reads of each no more than its
             // converter would of the real file.
             const std::string dir = disc_of(in(w, "cd"), {"GAL.BIN", "TIBI.BIN", "TITLE.BIN"});
             tool(kExtract, {"-q", dir, "-o", in(w, "ref")}, w);
             Bytes iso = testing::read_file(plain_iso(dir, in(w, "claims.iso")));
             fs::remove_all(dir);
             constexpr std::uint32_t kClaimed = 1000u << 20;
             std::uintmax_t end = iso.size();
             for (const char* id : {"GAL.BIN;1", "TIBI.BIN;1"}) {
                 const std::size_t at = record_of(iso, id, false);
                 put_both32(iso, at + 10, kClaimed);
                 end = std::max<std::uintmax_t>(end, std::uintmax_t{le32(iso, at + 2)} * kSector + kClaimed);
             }
             const std::uintmax_t sectors = (end + kSector - 1) / kSector;
             set_volume_sectors(iso, static_cast<std::uint32_t>(sectors));
             testing::write_bytes(in(w, "claims.iso"), iso);
             fs::resize_file(in(w, "claims.iso"), sectors * kSector);
             return extract_run(w, in(w, "claims.iso"));
         },
         {},
         {},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(testing::first_difference(testing::read_tree(in(w, "out")), testing::read_tree(in(w, "ref"))),
                       "");
         },
         {0, 15, 3}},

        // --- vorkel-pack on files far larger than any on a disc ----------
        {"PackSparse1TiBGalNothingEdited",
         0,
         [](const std::string& w) {
             fs::copy(sample_disc(), in(w, "cd"), fs::copy_options::recursive);
             fs::resize_file(in(w, "cd/GAL.BIN"), std::uintmax_t{1} << 40);
             fs::create_directory(in(w, "ed"));
             return pack_run(w);
         },
         {},
         {},
         nothing_written,
         {0}},
        {"PackSparse300MiBTitleEdited",
         1,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             fs::resize_file(in(w, "cd/TITLE.BIN"), 300 * kMiB);
             fs::create_directory(in(w, "ed"));
             testing::write_bytes(in(w, "ed/TITLE.png"), edited_screen());
             return pack_run(w);
         },
         {"TITLE.BIN: larger than 256 MiB, more than any file on a disc; not rebuilt"},
         {},
         nothing_written,
         {0}},

        // --- files that describe far more than they hold -----------------
        {"GalFrameBombOverTheDefaultLimit",
         1,
         [](const std::string& w) {
             // Ten groups of 255 empty frames, walked again by every later
             // segment: some 66,000 frames from 84 KiB.
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             testing::write_bytes(in(w, "cd/GAL.BIN"), sample::gal_frame_bomb(10));
             return extract_run(w, in(w, "cd"));
         },
         {"GAL.BIN: at least ", " frames, more than --max-frames 65536 allows; nothing written for it"},
         {},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{"TITLE.png"});
         }},
        {"GalFrameBombOverALowLimit",
         1,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {});
             testing::write_bytes(in(w, "cd/GAL.BIN"), sample::gal_frame_bomb(2));
             return extract_run(w, in(w, "cd"), {"--max-frames", "1000"});
         },
         {"GAL.BIN: at least ", " frames, more than --max-frames 1000 allows; nothing written for it"},
         {},
         nothing_written},
        {"GalFrameBombAnimated",
         0,
         [](const std::string& w) {
             // 7,039 frames of 160 x 304 in 31 groups of up to 255: each
             // group's GIF goes out as its frames come, each WebP holds
             // only its encoded frames (all alike here) until it is written.
             disc_of(in(w, "cd"), {});
             testing::write_bytes(in(w, "cd/GAL.BIN"), sample::gal_frame_bomb(2));
             Made m = extract_run(w, in(w, "cd"), {"--animations", "gif,webp"});
             m.slower = 4;  // about 18 s of encoding on a busy machine; the bound is for a hang
             return m;
         },
         {},
         {},
         [](const std::string& w, const SplitRun&) {
             std::size_t gifs = 0, webps = 0;
             for (const std::string& f : testing::list_dir(in(w, "out/GAL"))) {
                 gifs += f.ends_with(".gif") ? 1 : 0;
                 webps += f.ends_with(".webp") ? 1 : 0;
             }
             EXPECT_EQ(gifs, 31u);
             EXPECT_EQ(webps, 31u);
         }},
        {"PackGalFrameBombEveryFrameEdited",
         1,
         [](const std::string& w) {
             // 7,039 frames of 160 x 304, every one edited: what is held
             // of them must not grow with their number.
             disc_of(in(w, "cd"), {});
             const Bytes bomb = sample::gal_frame_bomb(2);
             testing::write_bytes(in(w, "cd/GAL.BIN"), bomb);
             edit_every_gal_frame(bomb, in(w, "ed"));
             Made m = pack_run(w);
             m.slower = 2;  // 27 to 30 s in a Debug build on a busy machine; the bound is for a hang
             return m;
         },
         {"GAL.BIN: ", "/GAL/GAL000.png pixel (0, 0) is 1, but no piece of the frame lies there"},
         {},
         nothing_written,
         {0}},
        {"PackGalFrameBombOverTheDefaultLimit",
         1,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             testing::write_bytes(in(w, "cd/GAL.BIN"), sample::gal_frame_bomb(10));
             fs::create_directories(in(w, "ed/GAL"));
             testing::write_bytes(in(w, "ed/TITLE.png"), edited_screen());
             return pack_run(w);
         },
         {"GAL.BIN: at least ", " frames, more than --max-frames 65536 allows; not rebuilt (raise --max-frames"},
         {"TITLE.BIN: rebuilt; changed: "},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{"TITLE.BIN"});
         },
         {0}},
        {"EditedPngWhoseDataGoesOn256MiBPastItsLastRow",
         1,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             fs::create_directory(in(w, "ed"));
             const Bytes png = testing::crafted_png(320, 240, 8, 256,
                                                    testing::deflated(testing::png_rows(320, 240, 8, 1), 256 * kMiB));
             if (png.size() > kMiB) throw std::runtime_error("the crafted PNG is not small");
             testing::write_bytes(in(w, "ed/TITLE.png"), png);
             return pack_run(w);
         },
         {"TITLE.png: cannot use this picture: ", "more image data than its 240 rows need"},
         {},
         nothing_written,
         {0}},

        // --- vorkel-pack on edited pictures far larger than any it needs ---
        {"PackSheetAtItsBoundNamedByTwoJsonsInTurn",
         0,
         [](const std::string& w) {
             // Both JSONs name one sheet of 4096 x 4096, the most a sheet
             // may have, and TIBI's frames alternate between them: the
             // sheet is read once, not at every frame.
             tibi_with_its_sheet(w);
             fs::create_directories(in(w, "ed/TIBI"));
             testing::write_bytes(in(w, "ed/TIBI/TIBI_sheet.png"),
                                  enlarged_sheet(in(w, "ex/TIBI/TIBI_sheet.png"), 4096, 4096));
             two_jsons_alternating(in(w, "ex/TIBI/TIBI_sheet.json"), in(w, "ed/TIBI"), "TIBI_sheet.png");
             fs::remove_all(in(w, "ex"));
             Made m = pack_run(w);
             m.seconds = 5;
             m.rss_kib = 64 * 1024;
             return m;
         },
         {},
         {},
         nothing_written,
         {0}},
        {"PackSheetOverItsBoundNamedByTwoJsonsInTurn",
         1,
         [](const std::string& w) {
             // 16384 x 4096 from 73 KB: refused by its header's size,
             // before any row is inflated.
             tibi_with_its_sheet(w);
             fs::create_directories(in(w, "ed/TIBI"));
             testing::write_bytes(
                 in(w, "ed/TIBI/TIBI_sheet.png"),
                 testing::crafted_png(16384, 4096, 8, 256, testing::deflated(testing::png_rows(16384, 4096, 8, 0))));
             two_jsons_alternating(in(w, "ex/TIBI/TIBI_sheet.json"), in(w, "ed/TIBI"), "TIBI_sheet.png");
             fs::remove_all(in(w, "ex"));
             Made m = pack_run(w);
             m.seconds = 5;
             m.rss_kib = 64 * 1024;
             return m;
         },
         {"TIBI_sheet.png: cannot use this picture: the PNG's size 16384 x 4096 is more pixels than a sprite sheet "
          "has (at most 16777216)"},
         {},
         nothing_written,
         {0}},
        {"PackEveryFramePngPaddedSparseTo256MiB",
         1,
         [](const std::string& w) {
             // Each frame's own PNG, as extracted, then a hole to 256 MiB.
             disc_of(in(w, "cd"), {"TIBI.BIN"});
             tool(kExtract, {"-q", in(w, "cd"), "-o", in(w, "ed")}, w);
             for (const std::string& f : testing::list_dir(in(w, "ed/TIBI"))) {
                 if (f.ends_with(".png")) fs::resize_file(in(w, "ed/TIBI/" + f), 256 * kMiB);
             }
             Made m = pack_run(w);
             m.seconds = 5;
             m.rss_kib = 64 * 1024;
             return m;
         },
         {"/TIBI000.png: cannot use this picture: larger than ",
          " bytes, more than the file of an edited frame or screen needs"},
         {},
         nothing_written,
         {0}},

        // --- many files ---------------------------------------------------
        {"IsoOf3000OneByteFiles",
         0,
         [](const std::string& w) {
             const std::string dir = numbered_files(in(w, "cd"), "TITLE", 3000, {0});
             xorriso({"-as", "mkisofs", "-R", "-quiet", "-o", in(w, "many.iso"), dir}, w);
             fs::remove_all(dir);
             return extract_run(w, in(w, "many.iso"));
         },
         {},
         {},
         [](const std::string& w, const SplitRun&) { title_pictures(in(w, "out"), 3000); }},
        {"HonestIsoWithMoreEmptyFilesThanSectors",
         0,
         [](const std::string& w) {
             const std::string dir = numbered_files(in(w, "cd"), "TITLE", 3000, {});
             xorriso({"-as", "mkisofs", "-R", "-quiet", "-o", in(w, "empty.iso"), dir}, w);
             fs::remove_all(dir);
             if (fs::file_size(in(w, "empty.iso")) / kSector >= 3000)
                 throw std::runtime_error("the image is too large");
             return extract_run(w, in(w, "empty.iso"));
         },
         {},
         {},
         [](const std::string& w, const SplitRun&) { title_pictures(in(w, "out"), 3000); }},
        {"MoreFoldersThanOpenDescriptorsAllowed",
         0,
         [](const std::string& w) {
             // One-byte TIBI files make no frames, only their frame data,
             // each in a folder of its own.
             Made m = extract_run(w, numbered_files(in(w, "cd"), "TIBI", 1200, {0}));
             m.open_files = 1024;
             return m;
         },
         {},
         {},
         [](const std::string& w, const SplitRun&) { tibi_folders(in(w, "out"), 1200); }},

        // --- FIFOs: refused at once, never waited on ----------------------
        {"FifoAsPalBin",
         2,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             fs::remove(in(w, "cd/PAL.BIN"));
             make_fifo(in(w, "cd/PAL.BIN"));
             return extract_run(w, in(w, "cd"));
         },
         {"PAL.BIN: not a regular file"},
         {},
         nothing_written},
        {"FifoAsZero",
         2,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             fs::remove(in(w, "cd/0"));
             make_fifo(in(w, "cd/0"));
             return extract_run(w, in(w, "cd"));
         },
         {"0: not a regular file"},
         {},
         nothing_written},
        {"FifoAsAGraphicsFile",
         1,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             make_fifo(in(w, "cd/GAL.BIN"));
             return extract_run(w, in(w, "cd"));
         },
         {"GAL.BIN: cannot read: not a regular file"},
         {},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{"TITLE.png"});
         }},
        {"PackFifoAsAGraphicsFile",
         1,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             make_fifo(in(w, "cd/GAL.BIN"));
             fs::create_directory(in(w, "ed"));
             return pack_run(w);
         },
         {"GAL.BIN: cannot read: not a regular file"},
         {},
         nothing_written,
         {0}},
        {"FifoAsTheCueSheetsFile",
         2,
         [](const std::string& w) {
             make_fifo(in(w, "disc.bin"));
             write_text(in(w, "disc.cue"), cue_sheet("disc.bin"));
             return extract_run(w, in(w, "disc.cue"));
         },
         {"disc.bin: not a regular file"},
         {},
         nothing_written},
        {"FifoAsSource",
         2,
         [](const std::string& w) {
             make_fifo(in(w, "disc.iso"));
             return extract_run(w, in(w, "disc.iso"));
         },
         {"cannot read the source "},
         {},
         nothing_written},

        // --- two names of one file ----------------------------------------
        {"HardLinkedGraphicsFileInAnIso",
         0,
         [](const std::string& w) {
             const std::string dir = in(w, "cd");
             fs::copy(sample_disc(), dir, fs::copy_options::recursive);
             fs::remove(dir + "/EXTRA/GAL_B.BIN");
             fs::create_hard_link(dir + "/GAL.BIN", dir + "/EXTRA/GAL_B.BIN");
             xorriso({"-outdev", in(w, "linked.iso"), "-hardlinks", "on", "-map", dir, "/", "-commit"}, w);
             fs::remove_all(dir);
             return extract_run(w, in(w, "linked.iso"));
         },
         {},
         {},
         [](const std::string& w, const SplitRun&) { same_pictures(in(w, "out"), "GAL", "EXTRA/GAL_B"); }},

        // --- a dry run ends as the run does; a write past the size limit --
        {.name = "OutputThereAlready",
         .exit_code = 1,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {"TITLE.BIN"});
                 fs::create_directory(in(w, "out"));
                 write_text(in(w, "out/TITLE.png"), "kept");
                 return extract_run(w, in(w, "cd"));
             },
         .err_has = {"TITLE.BIN: 1 output file(s) exist already, left alone"},
         .check = [](const std::string& w, const SplitRun&) { EXPECT_EQ(text_of(in(w, "out/TITLE.png")), "kept"); },
         .dry = DryRun{{"TITLE.BIN: 1 output file(s) exist already, would be left alone"}, {}}},
        {.name = "GalleryPageThereAlready",
         .exit_code = 1,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {"TITLE.BIN"});
                 fs::create_directory(in(w, "out"));
                 write_text(in(w, "out/index.html"), "kept");
                 return extract_run(w, in(w, "cd"), {"--gallery"});
             },
         .err_has = {"--gallery: 1 output file(s) exist already, left alone"},
         .check = [](const std::string& w, const SplitRun&) { EXPECT_EQ(text_of(in(w, "out/index.html")), "kept"); },
         .dry = DryRun{{"--gallery: 1 output file(s) exist already, would be left alone"},
                       {"/out/TITLE.png\n", "/out/gallery.css\n"}}},
        {.name = "LinkWhereAnOutputFolderGoes",
         .exit_code = 1,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {});
                 fs::create_directories(in(w, "cd/D"));
                 fs::copy_file(sample_disc() + "/TITLE.BIN", in(w, "cd/D/TITLE.BIN"));
                 fs::create_directories(in(w, "elsewhere"));
                 fs::create_directories(in(w, "out"));
                 fs::create_directory_symlink("../elsewhere", in(w, "out/D"));
                 return extract_run(w, in(w, "cd"));
             },
         .err_has = {"/out/D: cannot write: a symbolic link stands in its place, not followed"},
         .dry = DryRun{{"/out/D: cannot write: a symbolic link stands in its place, not followed"}, {}}},
        {.name = "OverwriteOntoAHardLinkToZero",
         .exit_code = 1,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {"TITLE.BIN"});
                 fs::create_directory(in(w, "out"));
                 fs::create_hard_link(in(w, "cd/0"), in(w, "out/TITLE.png"));
                 return extract_run(w, in(w, "cd"), {"--overwrite"});
             },
         .err_has = {"/out/TITLE.png: cannot write: a file this run reads from"},
         .dry = DryRun{{"/out/TITLE.png: cannot write: a file this run reads from"}, {}}},
        {.name = "OutdirIsAFile",
         .exit_code = 2,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {"TITLE.BIN"});
                 write_text(in(w, "out"), "kept");
                 Made m = extract_run(w, in(w, "cd"));
                 m.outdir.clear();  // the file stays as it is
                 return m;
             },
         .err_has = {"/out: Not a directory"},
         .dry = DryRun{{"/out: Not a directory"}, {}}},
        {.name = "PackOutputThereAlready",
         .exit_code = 1,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {"TITLE.BIN"});
                 fs::create_directory(in(w, "ed"));
                 testing::write_bytes(in(w, "ed/TITLE.png"), edited_screen());
                 fs::create_directory(in(w, "out"));
                 write_text(in(w, "out/TITLE.BIN"), "kept");
                 return pack_run(w);
             },
         .err_has = {"/out/TITLE.BIN: exists already, left alone"},
         .check = [](const std::string& w, const SplitRun&) { EXPECT_EQ(text_of(in(w, "out/TITLE.BIN")), "kept"); },
         .jobs = {0},
         .dry = DryRun{{"/out/TITLE.BIN: exists already, would be left alone"}, {}}},
        {.name = "PackOverwriteOntoAHardLinkToPalBin",
         .exit_code = 1,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {"TITLE.BIN"});
                 fs::create_directory(in(w, "ed"));
                 testing::write_bytes(in(w, "ed/TITLE.png"), edited_screen());
                 fs::create_directory(in(w, "out"));
                 fs::create_hard_link(in(w, "cd/PAL.BIN"), in(w, "out/TITLE.BIN"));
                 return pack_run(w, {"--overwrite"});
             },
         .err_has = {"/out/TITLE.BIN: cannot write: a file this run reads from"},
         .jobs = {0},
         .dry = DryRun{{"/out/TITLE.BIN: cannot write: a file this run reads from"}, {}}},
        {.name = "PackLinkWhereAnOutputFolderGoes",
         .exit_code = 1,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {});
                 fs::create_directories(in(w, "cd/D"));
                 fs::copy_file(sample_disc() + "/TITLE.BIN", in(w, "cd/D/TITLE.BIN"));
                 fs::create_directories(in(w, "ed/D"));
                 testing::write_bytes(in(w, "ed/D/TITLE.png"), edited_screen());
                 fs::create_directories(in(w, "elsewhere"));
                 fs::create_directories(in(w, "out"));
                 fs::create_directory_symlink("../elsewhere", in(w, "out/D"));
                 return pack_run(w);
             },
         .err_has = {"/out/D/TITLE.BIN: cannot write: a symbolic link stands in its place, not followed"},
         .jobs = {0},
         .dry = DryRun{{"/out/D/TITLE.BIN: cannot write: a symbolic link stands in its place, not followed"}, {}}},
        {.name = "PackOutdirIsAFile",
         .exit_code = 2,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {"TITLE.BIN"});
                 fs::create_directory(in(w, "ed"));
                 testing::write_bytes(in(w, "ed/TITLE.png"), edited_screen());
                 write_text(in(w, "out"), "kept");
                 Made m = pack_run(w);
                 m.outdir.clear();  // the file stays as it is
                 return m;
             },
         .err_has = {"/out: Not a directory"},
         .jobs = {0},
         .dry = DryRun{{"/out: Not a directory"}, {}}},
        {.name = "WritesPastAFileSizeLimit",
         .exit_code = 1,
         .make =
             [](const std::string& w) {
                 // TITLE.png (some 9 KiB, written whole before it has its
                 // name) and GAL.json (written piece by piece) go past the
                 // limit; GAL's frames stay under it.
                 const std::string cd = disc_of(in(w, "cd"), {"TITLE.BIN", "GAL.BIN"});
                 tool(kExtract, {"-q", cd, "-o", in(w, "ref")}, w);
                 Made m = extract_run(w, cd);
                 m.file_size = 4096;
                 return m;
             },
         .err_has = {"/out/TITLE.png: cannot write: File too large",
                     "/out/GAL/GAL.json: cannot write: File too large"},
         .check =
             [](const std::string& w, const SplitRun&) {
                 const std::vector<std::string> files = files_below(in(w, "out"));
                 EXPECT_TRUE(std::count(files.begin(), files.end(), "GAL/GAL000.png") == 1);
                 for (const char* rel : {"TITLE.png", "GAL/GAL.json"})
                     EXPECT_FALSE(fs::exists(in(w, "out/") + rel)) << rel;
                 for (const std::string& rel : files)
                     EXPECT_TRUE(testing::read_file(in(w, "out/" + rel)) == testing::read_file(in(w, "ref/" + rel)))
                         << rel << " is not whole";
             }},
        {.name = "PackWritesPastAFileSizeLimit",
         .exit_code = 1,
         .make =
             [](const std::string& w) {
                 disc_of(in(w, "cd"), {"TITLE.BIN"});
                 fs::create_directory(in(w, "ed"));
                 testing::write_bytes(in(w, "ed/TITLE.png"), edited_screen());
                 Made m = pack_run(w);
                 m.file_size = 4096;
                 return m;
             },
         .err_has = {"/out/TITLE.BIN: cannot write: File too large"},
         .check = nothing_written,
         .jobs = {0}},

        // --- SOURCE is never written and never left ------------------------
        {"PackOutdirInsideSourceWithOverwrite",
         2,
         [](const std::string& w) {
             fs::copy(sample_disc(), in(w, "cd"), fs::copy_options::recursive);
             // With -o SOURCE/EXTRA, ABE_7.BIN would replace SOURCE's own copy.
             fs::copy_file(in(w, "cd/ABE_7.BIN"), in(w, "cd/EXTRA/ABE_7.BIN"));
             fs::create_directory(in(w, "ed"));
             testing::write_bytes(in(w, "ed/ABE_7.png"), edited_screen());
             Made m;
             m.exe = kPack;
             m.args = {in(w, "cd"), in(w, "ed"), "-o", in(w, "cd/EXTRA"), "--overwrite"};
             return m;  // no OUTDIR: nothing may change anywhere
         },
         {"lies inside SOURCE; SOURCE is never written to"},
         {},
         nullptr,
         {0}},
        {"LinkOutOfSourceAsOpeningBin",
         1,
         [](const std::string& w) {
             private_file(in(w, "private.txt"));
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             fs::create_symlink(in(w, "private.txt"), in(w, "cd/OPENING.BIN"));
             return extract_run(w, in(w, "cd"));
         },
         {"OPENING.BIN: cannot read: a symbolic link to outside SOURCE"},
         {},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{"TITLE.png"});
             no_private_bytes(in(w, "out"));
         }},
        {"PackLinkOutOfSourceAsOpeningBin",
         1,
         [](const std::string& w) {
             private_file(in(w, "private.txt"));
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             fs::create_symlink(in(w, "private.txt"), in(w, "cd/OPENING.BIN"));
             fs::create_directory(in(w, "ed"));
             testing::write_bytes(in(w, "ed/TITLE.png"), edited_screen());
             return pack_run(w);
         },
         {"OPENING.BIN: cannot read: a symbolic link to outside SOURCE"},
         {"/out/TITLE.BIN: rebuilt; changed: "},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{"TITLE.BIN"});
             no_private_bytes(in(w, "out"));
         },
         {0}},

        // --- folder names that climb out of OUTDIR and EDITED -------------
        // Refused where the files are listed, in a dry run as in a run: the
        // files under ".." and "../T" fail, the one under "..\..\Q" (an
        // ordinary name on Linux) is converted or rebuilt.
        {"FoldersNamedDotDotInAnIsoDryRun",
         1,
         [](const std::string& w) { return extract_run(w, climbing_iso(w), {"-n"}); },
         {"/out/..: cannot write: unusable directory name\n", "/out/../T: cannot write: unusable directory name\n"},
         {"/out/" + kClimbBack + "/TITLE.png\n"},
         [](const std::string& w, const SplitRun& r) {
             EXPECT_FALSE(contains(r.out, "/out/../")) << r.out;
             EXPECT_FALSE(fs::exists(in(w, "out")));
         }},
        {"FoldersNamedDotDotInAnIso",
         1,
         [](const std::string& w) { return extract_run(w, climbing_iso(w)); },
         {"/out/..: cannot write: unusable directory name\n", "/out/../T: cannot write: unusable directory name\n"},
         {},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{kClimbBack + "/TITLE.png"});
         }},
        {"PackFoldersNamedDotDotInAnIsoDryRun",
         1,
         [](const std::string& w) {
             for (const std::string& d : {kClimbDot, kClimbT, kClimbBack}) {
                 fs::create_directories(in(w, "ed/" + d));
                 testing::write_bytes(in(w, "ed/" + d + "/TITLE.png"), edited_screen());
             }
             Made m = pack_run(w, {"--dry-run"});
             m.args.at(1) = climbing_iso(w);
             return m;
         },
         {"../TITLE.BIN: not rebuilt: unusable directory name\n",
          "../T/TITLE.BIN: not rebuilt: unusable directory name\n"},
         {"/out/" + kClimbBack + "/TITLE.BIN: would be rebuilt; changed: "},
         [](const std::string& w, const SplitRun& r) {
             // The screens planted at W/TITLE.png and W/T/TITLE.png were
             // never taken for edits.
             EXPECT_FALSE(contains(r.out, "/out/../")) << r.out;
             EXPECT_FALSE(contains(r.err, in(w, "ed/.."))) << r.err;
             EXPECT_FALSE(fs::exists(in(w, "out")));
         },
         {0}},
        {"PackFoldersNamedDotDotInAnIso",
         1,
         [](const std::string& w) {
             for (const std::string& d : {kClimbDot, kClimbT, kClimbBack}) {
                 fs::create_directories(in(w, "ed/" + d));
                 testing::write_bytes(in(w, "ed/" + d + "/TITLE.png"), edited_screen());
             }
             Made m = pack_run(w);
             m.args.at(1) = climbing_iso(w);
             return m;
         },
         {"../TITLE.BIN: not rebuilt: unusable directory name\n",
          "../T/TITLE.BIN: not rebuilt: unusable directory name\n"},
         {"/out/" + kClimbBack + "/TITLE.BIN: rebuilt; changed: "},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{kClimbBack + "/TITLE.BIN"});
         },
         {0}},

        // --- names that would start lines or talk to the terminal ----------
        {"ControlBytesInADiscName",
         1,
         [](const std::string& w) {
             // Two files of one output name: the second is left out, with a
             // message on standard error; -n prints the paths on standard
             // output.
             disc_of(in(w, "cd"), {});
             fs::create_directory(in(w, "cd/" + kOdd));
             for (const char* name : {"TITLE.BIN", "title.bin"})
                 fs::copy_file(sample_disc() + "/TITLE.BIN", in(w, "cd/" + kOdd + "/" + name));
             Made m;
             m.args = {"-n", in(w, "cd"), "-o", in(w, "out")};
             m.outdir = in(w, "out");
             return m;
         },
         {kOddShown + "/title.bin: gives the same output names as " + kOddShown + "/TITLE.BIN, left out\n"},
         {"/out/" + kOddShown + "/TITLE.png\n"},
         [](const std::string& w, const SplitRun& r) {
             no_control_bytes(r);
             EXPECT_FALSE(fs::exists(in(w, "out")));
         }},
        {"PackControlBytesInADiscName",
         1,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {});
             fs::create_directories(in(w, "cd/" + kOdd));
             fs::create_directories(in(w, "ed/" + kOdd));
             for (const char* name : {"ABE_7.BIN", "XYD_C.BIN"})
                 fs::copy_file(sample_disc() + "/" + name, in(w, "cd/" + kOdd + "/" + name));
             testing::write_bytes(in(w, "ed/" + kOdd + "/ABE_7.png"), edited_screen());
             write_text(in(w, "ed/" + kOdd + "/XYD_C.png"), "not");
             return pack_run(w);
         },
         {"/ed/" + kOddShown + "/XYD_C.png: cannot use this picture: not a PNG file\n"},
         {"/out/" + kOddShown + "/ABE_7.BIN: rebuilt; changed: "},
         [](const std::string& w, const SplitRun& r) {
             no_control_bytes(r);
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{kOdd + "/ABE_7.BIN"});
         },
         {0}},

        {"BidiFormattingInDiscNames", 1,
         [](const std::string& w) {
             // --list names each folder's TITLE.BIN on standard output; its
             // ABE_7.BIN, a FIFO, fails with a message on standard error.
             disc_of(in(w, "cd"), {});
             for (const ShownName& n : bidi_names()) {
                 fs::create_directory(in(w, "cd/" + n.name));
                 fs::copy_file(sample_disc() + "/TITLE.BIN", in(w, "cd/" + n.name + "/TITLE.BIN"));
                 make_fifo(in(w, "cd/" + n.name + "/ABE_7.BIN"));
             }
             Made m;
             m.args = {"--list", in(w, "cd")};
             return m;
         },
         for_each_bidi_name("{}/ABE_7.BIN: cannot read: not a regular file\n"),
         for_each_bidi_name("{}/TITLE.BIN\ttitle\t1\n"),
         [](const std::string&, const SplitRun& r) {
             no_control_bytes(r);
             no_bidi_characters(r);
         }},
        {"PackBidiFormattingInDiscNames",
         1,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {});
             for (const ShownName& n : bidi_names()) {
                 fs::create_directories(in(w, "cd/" + n.name));
                 fs::create_directories(in(w, "ed/" + n.name));
                 for (const char* name : {"ABE_7.BIN", "XYD_C.BIN"})
                     fs::copy_file(sample_disc() + "/" + name, in(w, "cd/" + n.name + "/" + name));
                 testing::write_bytes(in(w, "ed/" + n.name + "/ABE_7.png"), edited_screen());
                 write_text(in(w, "ed/" + n.name + "/XYD_C.png"), "not");
             }
             return pack_run(w);
         },
         for_each_bidi_name("/ed/{}/XYD_C.png: cannot use this picture: not a PNG file\n"),
         for_each_bidi_name("/out/{}/ABE_7.BIN: rebuilt; changed: "),
         [](const std::string& w, const SplitRun& r) {
             no_control_bytes(r);
             no_bidi_characters(r);
             EXPECT_EQ(files_below(in(w, "out")).size(), bidi_names().size());
         },
         {0}},

        // --- CUE sheets as other programs write them ----------------------
        {"CueSheetWithAByteOrderMark",
         0,
         [](const std::string& w) {
             raw_bin_of(plain_iso(disc_of(in(w, "cd"), {"TITLE.BIN"}), in(w, "disc.iso")), in(w, "disc.bin"));
             fs::remove_all(in(w, "cd"));
             fs::remove(in(w, "disc.iso"));
             write_text(in(w, "disc.cue"), "\xEF\xBB\xBF" + cue_sheet("disc.bin"));
             return extract_run(w, in(w, "disc.cue"));
         },
         {},
         {},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{"TITLE.png"});
         }},
        {"CueSheetNamingAWindowsPathWithTheBinBesideIt",
         0,
         [](const std::string& w) {
             raw_bin_of(plain_iso(disc_of(in(w, "cd"), {"TITLE.BIN"}), in(w, "disc.iso")), in(w, "disc.bin"));
             fs::remove_all(in(w, "cd"));
             fs::remove(in(w, "disc.iso"));
             write_text(in(w, "disc.cue"), cue_sheet("C:\\Rips\\DISC.bin"));
             return extract_run(w, in(w, "disc.cue"));
         },
         {},
         {},
         [](const std::string& w, const SplitRun&) {
             EXPECT_EQ(files_below(in(w, "out")), std::vector<std::string>{"TITLE.png"});
         }},

        {"CueSheetNamingAGoodBinOutsideItsFolder",
         2,
         [](const std::string& w) {
             // The BIN the sheet names by "../" would convert, but it lies
             // outside the sheet's folder, and none lies beside the sheet.
             raw_bin_of(plain_iso(disc_of(in(w, "cd"), {"TITLE.BIN"}), in(w, "disc.iso")), in(w, "DISC.bin"));
             fs::remove_all(in(w, "cd"));
             fs::remove(in(w, "disc.iso"));
             fs::create_directory(in(w, "sheets"));
             write_text(in(w, "sheets/disc.cue"), cue_sheet("../DISC.bin"));
             return extract_run(w, in(w, "sheets/disc.cue"));
         },
         {"../DISC.bin, which is not there (a FILE outside the sheet's folder is looked for beside it, as DISC.bin)"},
         {},
         nothing_written},

        // --- directories SOURCE does not walk or read ---------------------
        {"DirectoriesDeeperThan64Levels",
         1,
         [](const std::string& w) {
             const std::string dir = disc_of(in(w, "cd"), {});
             std::string level64 = "d";
             for (int k = 1; k < 64; ++k) level64 += "/d";
             fs::create_directories(dir + "/" + level64 + "/d");
             fs::copy_file(sample_disc() + "/TITLE.BIN", dir + "/" + level64 + "/TITLE.BIN");
             fs::copy_file(sample_disc() + "/TITLE.BIN", dir + "/" + level64 + "/d/TITLE.BIN");
             return extract_run(w, dir);
         },
         {"/d: cannot read the directory: deeper than 64 levels\n"},
         {},
         [](const std::string& w, const SplitRun&) {
             const std::vector<std::string> files = files_below(in(w, "out"));
             ASSERT_EQ(files.size(), 1u);
             EXPECT_EQ(std::count(files[0].begin(), files[0].end(), '/'), 64) << files[0];
         }},
        {"DirectoryNamedZero",
         2,
         [](const std::string& w) {
             disc_of(in(w, "cd"), {"TITLE.BIN"});
             fs::remove(in(w, "cd/0"));
             fs::create_directory(in(w, "cd/0"));
             return extract_run(w, in(w, "cd"));
         },
         {"0: not a regular file"},
         {},
         nothing_written},
    };
    return table;
}

struct Param {
    const Row* row;
    int jobs;  // 0: the default
};

// How gtest shows a parameter (in failures and in CTest's test names).
void PrintTo(const Param& p, std::ostream* os) {
    *os << p.row->name << (p.jobs == 0 ? " at the default job count" : " at -j " + std::to_string(p.jobs));
}

std::vector<Param> params() {
    std::vector<Param> out;
    for (const Row& row : rows()) {
        for (const int jobs : row.jobs) out.push_back({&row, jobs});
    }
    return out;
}

class HostileInput : public ::testing::TestWithParam<Param> {};

TEST_P(HostileInput, EndsWithinItsBoundsWithItsExitCode) {
    const Row& row = *GetParam().row;
    const int jobs = GetParam().jobs;
    TempDir work;
    Made made;
    try {
        made = row.make(work.path());
    } catch (const Unavailable& e) {
        GTEST_SKIP() << e.what();
    }
    std::vector<std::string> args = made.args;
    if (jobs != 0) {
        ASSERT_EQ(made.exe, kExtract) << "vorkel-pack takes no -j";
        args.insert(args.begin(), {"-j", std::to_string(jobs)});
    }
    const int bound = made.seconds == 0            ? time_bound_seconds() * made.slower
                      : testing::built_with_asan() ? made.seconds * 4
                                                   : made.seconds;
    const std::vector<std::string> env = {"HOME=" + work.path(), "PATH=/usr/bin:/bin"};
    if (row.dry) {
        SCOPED_TRACE("the dry run");
        const Snapshot all_before = snapshot(work.path(), "");
        std::vector<std::string> dry_args = args;
        dry_args.insert(dry_args.begin(), "-n");
        const SplitRun d =
            testing::run_split(made.exe, dry_args, env, work.path(), bound, made.open_files, -1, made.file_size);
        EXPECT_FALSE(d.timed_out);
        EXPECT_EQ(d.exit_code, row.exit_code) << d.err.substr(0, 2000);
        for (const std::string& part : row.dry->err_has)
            EXPECT_TRUE(contains(d.err, part)) << part << "\n" << d.err.substr(0, 2000);
        for (const std::string& part : row.dry->out_has)
            EXPECT_TRUE(contains(d.out, part)) << part << "\n" << d.out.substr(0, 2000);
        if (row.dry->out_has.empty()) {
            EXPECT_EQ(d.out.substr(0, 2000), "");
        }
        EXPECT_EQ(first_change(all_before, snapshot(work.path(), "")), "");
    }
    const Snapshot before = snapshot(work.path(), made.outdir);

    const auto start = std::chrono::steady_clock::now();
    const SplitRun r = testing::run_split(made.exe, args, env, work.path(), bound, made.open_files, -1, made.file_size);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("peak_rss_kib", std::to_string(r.peak_rss_kib));

    EXPECT_FALSE(r.timed_out) << "still running after " << bound << " s";
    EXPECT_EQ(r.signal, 0);
    EXPECT_LT(seconds, bound);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err.substr(0, 2000);
    if (!testing::built_with_asan()) {
        EXPECT_LT(r.peak_rss_kib, made.rss_kib == 0 ? kRssBoundKib : made.rss_kib) << "KiB";
    }
    EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err.substr(0, 2000);
    for (const std::string& part : row.err_has)
        EXPECT_TRUE(contains(r.err, part)) << part << "\n" << r.err.substr(0, 2000);
    for (const std::string& part : row.out_has)
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out.substr(0, 2000);
    if (row.out_has.empty()) {
        EXPECT_EQ(r.out.substr(0, 2000), "");
    }

    EXPECT_EQ(first_change(before, snapshot(work.path(), made.outdir)), "");
    for (const auto& e : fs::recursive_directory_iterator(work.path())) {
        EXPECT_NE(e.path().filename().string().rfind(".vorkel-tmp-", 0), 0u) << e.path();
    }
    if (row.check) row.check(work.path(), r);
}

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    return info.param.row->name + (info.param.jobs == 0 ? "_default" : "_j" + std::to_string(info.param.jobs));
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(params()), param_name);

// ---------------------------------------------------------------------------
// Signals

// One program's input for the signal test: SOURCE (and EDITED) below the
// work directory, `dirs` folders D0, D1, ... each with a file that takes a
// while to convert or rebuild and FIFOs that must not be waited on.
struct SignalInput {
    std::vector<std::string> args;  // all but -o OUTDIR
    std::string output;             // the one file each folder gives, OUTDIR/Dk/output
    Bytes whole;                    // what an uninterrupted run writes there
};

struct SignalRow {
    std::string name;
    std::string exe;
    int dirs;  // enough that the run is far from done when the signal comes
    std::function<SignalInput(const std::string& work, int dirs)> make;
};

void PrintTo(const SignalRow& row, std::ostream* os) { *os << row.name; }

std::vector<SignalRow> signal_rows() {
    return {
        // Full screens take long enough to encode; each folder's TIBI.BIN is
        // a FIFO.
        {"Extract", kExtract, 400,
         [](const std::string& w, int dirs) {
             const std::string cd = disc_of(in(w, "cd"), {});
             const Bytes screen =
                 sample::make_raw_screen_file('0', sample::raw_screen_picture("ABD_0", 0), sample::screen_palette());
             for (int k = 0; k < dirs; ++k) {
                 const std::string dir = cd + "/D" + std::to_string(k);
                 fs::create_directory(dir);
                 testing::write_bytes(dir + "/ABD_0.BIN", screen);
                 make_fifo(dir + "/TIBI.BIN");
             }
             const std::string one = disc_of(in(w, "one"), {});
             testing::write_bytes(one + "/ABD_0.BIN", screen);
             tool(kExtract, {"-q", one, "-o", in(w, "one-out")}, w);
             return SignalInput{{"-q", "-j", "2", cd}, "ABD_0.png", testing::read_file(in(w, "one-out/ABD_0.png"))};
         }},
        // An OPENING rebuild (encoding, the check) takes long enough; in
        // each folder TIBI.BIN is a FIFO in SOURCE and the edited ABD_0.png
        // a FIFO in EDITED (that screen is refused, the OPENING rebuilt).
        {"Pack", kPack, 100,
         [](const std::string& w, int dirs) {
             const std::string cd = disc_of(in(w, "cd"), {});
             const std::string ed = in(w, "ed");
             const Bytes opening = testing::read_file(sample_disc() + "/OPENING.BIN");
             const Bytes raw = testing::read_file(sample_disc() + "/ABD_0.BIN");
             for (int k = 0; k < dirs; ++k) {
                 const std::string d = "/D" + std::to_string(k);
                 fs::create_directories(cd + d);
                 testing::write_bytes(cd + d + "/OPENING.BIN", opening);
                 testing::write_bytes(cd + d + "/ABD_0.BIN", raw);
                 make_fifo(cd + d + "/TIBI.BIN");
                 fs::create_directories(ed + d + "/OPENING");
                 testing::write_bytes(ed + d + "/OPENING/OPENING00.png", edited_screen());
                 make_fifo(ed + d + "/ABD_0.png");
             }
             const std::string one = disc_of(in(w, "one"), {"OPENING.BIN"});
             fs::create_directories(in(w, "one-ed/OPENING"));
             testing::write_bytes(in(w, "one-ed/OPENING/OPENING00.png"), edited_screen());
             tool(kPack, {"-q", one, in(w, "one-ed"), "-o", in(w, "one-out")}, w);
             return SignalInput{{"-q", cd, ed}, "OPENING.BIN", testing::read_file(in(w, "one-out/OPENING.BIN"))};
         }},
    };
}

class HostileInputSignals : public ::testing::TestWithParam<SignalRow> {};

// SIGINT and SIGTERM once the first file is written, while the run opens
// its files with FIFOs among them: the FIFOs are refused without a wait,
// so the signal ends the run at its next safe point (exit 1, the message),
// and every file left in OUTDIR is whole (byte for byte the one an
// uninterrupted run writes) with no temporary file beside it. Nothing but
// OUTDIR changes.
TEST_P(HostileInputSignals, ASignalAmongFifosEndsTheRunLeavingOnlyWholeFiles) {
    const SignalRow& row = GetParam();
    TempDir work;
    const SignalInput input = row.make(work.path(), row.dirs);
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        const std::string out = in(work.path(), "out" + std::to_string(sig));
        const Snapshot before = snapshot(work.path(), out);
        const auto first_written = [&] {
            return fs::exists(out + "/D0/" + input.output) || fs::exists(out + "/D1/" + input.output);
        };
        std::vector<std::string> args = input.args;
        args.insert(args.end(), {"-o", out});
        const testing::SignalledRun r =
            testing::run_split_signalled(row.exe, args, {"HOME=" + work.path(), "PATH=/usr/bin:/bin"}, work.path(), sig,
                                         first_written, time_bound_seconds());
        ASSERT_TRUE(r.signalled) << "the run ended before its first file was seen";
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 2000);
        EXPECT_TRUE(contains(r.err, "interrupted")) << r.err.substr(0, 2000);
        std::size_t written = 0;
        for (const std::string& rel : files_below(out)) {
            EXPECT_EQ(fs::path(rel).filename().string(), input.output) << rel;
            ++written;
            EXPECT_TRUE(testing::read_file(out + "/" + rel) == input.whole) << rel << " is not whole";
        }
        EXPECT_GE(written, 1u);
        EXPECT_LT(written, static_cast<std::size_t>(row.dirs)) << "the signal did not end the run early";
        EXPECT_EQ(first_change(before, snapshot(work.path(), out)), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, HostileInputSignals, ::testing::ValuesIn(signal_rows()),
                         [](const ::testing::TestParamInfo<SignalRow>& info) { return info.param.name; });

}  // namespace
}  // namespace vorkel

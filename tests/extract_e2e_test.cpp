// vorkel-extract end to end: the real program run on the sample disc and on
// copies of it with files moved, added or taken away; its output trees read
// back with libpng, nlohmann-json and the BMP reader and held against what
// the faithful converter `vorkel` writes for the same inputs and against
// what the fixtures drew. Every run gets an environment of the test's own:
// HOME in a temporary directory, no locale variables unless the case is
// about them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <png.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "converters/gal_tables.h"
#include "converters/tibi_tables.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "fixtures/sample_tibi.h"
#include "fixtures/sample_tiles.h"
#include "frontend/output_tree.h"
#include "image/colour.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
using testing::TempDir;

// ---------------------------------------------------------------------------
// Running the program

using ExtractRun = testing::SplitRun;

const std::string& home_dir() {
    static const TempDir home;
    return home.path();
}

// Runs vorkel-extract with `args` in HOME, standard output and standard
// error kept apart (both pipes, so neither is a terminal); a run still going
// after `timeout_seconds` is killed and marked.
ExtractRun run_extract(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                       int timeout_seconds = 120) {
    std::vector<std::string> env = {"HOME=" + home_dir(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return testing::run_split(VORKEL_EXTRACT_EXE, args, env, home_dir(), timeout_seconds);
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

// A run that converted everything: exit 0, nothing on standard output, and
// on standard error only the summary line (no progress: it is no terminal).
void expect_clean_run(const ExtractRun& r, std::size_t files, std::size_t pictures) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0], std::to_string(files) + " files: " + std::to_string(files) + " converted, 0 failed; " +
                            std::to_string(pictures) + " pictures written; 0 existing output files left alone");
    EXPECT_FALSE(contains(r.err, "\r") || contains(r.err, "\033")) << "progress drawn on a pipe";
}

// ---------------------------------------------------------------------------
// Output trees

using testing::first_difference;
using testing::read_tree;
using testing::Tree;

Tree files_only(const Tree& tree) {
    Tree out;
    for (const auto& [rel, bytes] : tree) {
        if (rel.back() != '/' && rel.back() != '@') out[rel] = bytes;
    }
    return out;
}

// The entries below `prefix` ("GAL/"), with `prefix` replaced by `to`.
Tree subtree(const Tree& tree, const std::string& prefix, const std::string& to = "") {
    Tree out;
    for (const auto& [rel, bytes] : tree) {
        if (rel.compare(0, prefix.size(), prefix) == 0) out[to + rel.substr(prefix.size())] = bytes;
    }
    return out;
}

std::vector<std::string> keys(const Tree& tree) {
    std::vector<std::string> out;
    for (const auto& [rel, bytes] : tree) out.push_back(rel);
    return out;
}

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string with_extension(const std::string& rel, const std::string& ext) {
    return rel.substr(0, rel.rfind('.')) + ext;
}

// ---------------------------------------------------------------------------
// PNG files, read with libpng

struct Png {
    bool ok = false;
    std::string error;
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
    bool has_trns = false;
    Bytes trns;
    Bytes pixels;                     // one byte per row byte, top row first
    std::vector<std::string> chunks;  // chunk types in order, a run of IDAT as one
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// The chunk types, walked from the length fields.
std::vector<std::string> chunk_types(const Bytes& b) {
    static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (b.size() < 8 || !std::equal(signature, signature + 8, b.begin())) return {"(no signature)"};
    std::vector<std::string> out;
    std::size_t pos = 8;
    while (pos + 8 <= b.size()) {
        const std::size_t len = std::size_t{b[pos]} << 24 | std::size_t{b[pos + 1]} << 16 |
                                std::size_t{b[pos + 2]} << 8 | std::size_t{b[pos + 3]};
        const std::string type(b.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                               b.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        if (type != "IDAT" || out.empty() || out.back() != "IDAT") out.push_back(type);
        pos += 12 + len;
        if (type == "IEND") break;
    }
    if (pos != b.size()) out.push_back("(file does not end at IEND)");
    return out;
}

struct PngInput {
    const Bytes* bytes;
    std::size_t pos;
    Png* out;
    std::vector<png_bytep>* rows;
};

void png_read_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (in->pos + n > in->bytes->size()) png_error(png, "unexpected end of file");
    std::memcpy(data, in->bytes->data() + in->pos, n);
    in->pos += n;
}

void png_on_error(png_structp png, png_const_charp message) {
    static_cast<PngInput*>(png_get_error_ptr(png))->out->error = message;
    png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

// Everything that may jump back on an error; it owns no object of its own.
void png_read_all(png_structp png, png_infop info, PngInput& in) {
    Png& out = *in.out;
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &out.width, &out.height, &out.bit_depth, &out.colour_type, &interlace, nullptr, nullptr);
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) != 0) {
        for (int k = 0; k < entries; ++k) out.palette.push_back({plte[k].red, plte[k].green, plte[k].blue});
    }
    png_bytep alpha = nullptr;
    int alphas = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, &alpha, &alphas, &colour) != 0) {
        out.has_trns = true;
        if (alpha != nullptr) out.trns.assign(alpha, alpha + alphas);
    }
    const std::size_t row = png_get_rowbytes(png, info);
    out.pixels.assign(row * out.height, 0);
    in.rows->resize(out.height);
    for (png_uint_32 y = 0; y < out.height; ++y) (*in.rows)[y] = out.pixels.data() + y * row;
    png_read_image(png, in.rows->data());
    png_read_end(png, nullptr);
}

bool png_read_guarded(png_structp png, png_infop info, PngInput& in) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_read_all(png, info, in);
    return true;
}

Png decode_png(const Bytes& bytes) {
    Png out;
    out.chunks = chunk_types(bytes);
    std::vector<png_bytep> rows;
    PngInput in{&bytes, 0, &out, &rows};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, png_on_error, png_on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        out.error = "libpng: out of memory";
        png_destroy_read_struct(&png, nullptr, nullptr);
        return out;
    }
    png_set_read_fn(png, &in, png_read_bytes);
    out.ok = png_read_guarded(png, info, in);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// ---------------------------------------------------------------------------
// The sample disc, converted once per test process

struct SampleInput {
    std::string relative;  // below SOURCE, as on the disc
    std::string kind;      // as --list names it
    std::string dir;       // its directory part, "" at the top
    std::string name;      // NAME: the base name upper-cased
    bool folder() const { return kind == "opening" || kind == "gal" || kind == "tibi"; }
    bool frames() const { return kind == "gal" || kind == "tibi"; }
    // Where its pictures go, below OUTDIR.
    std::string out_dir() const { return folder() ? join(dir, name) : dir; }
    std::string json() const { return join(out_dir(), name + ".json"); }
};

// A file in the sample disc's subdirectory.
std::string in_sub(const std::string& name) { return std::string(sample::kSampleSubdirectory) + "/" + name; }

std::string flip_case(std::string text) {
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    return text;
}

SampleInput sample_input(const std::string& relative) {
    static const std::map<std::string, std::string> kinds = {
        {"ABD_0.BIN", "raw_screen"}, {"ABE_7.BIN", "raw_screen"},
        {"XYD_C.BIN", "raw_screen"}, {in_sub("abd_3.bin"), "raw_screen"},
        {"TITLE.BIN", "title"},      {"OPENING.BIN", "opening"},
        {"GAL.BIN", "gal"},          {in_sub("GAL_B.BIN"), "gal"},
        {"TIBI.BIN", "tibi"},
    };
    const auto kind = kinds.find(relative);
    if (kind == kinds.end())
        throw std::runtime_error("the sample disc has a file these tests do not know: " + relative);
    SampleInput in;
    in.relative = relative;
    in.kind = kind->second;
    const std::size_t slash = relative.rfind('/');
    in.dir = slash == std::string::npos ? "" : relative.substr(0, slash);
    const std::string file = slash == std::string::npos ? relative : relative.substr(slash + 1);
    for (char c : file.substr(0, file.size() - 4))
        in.name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return in;
}

struct SampleRuns {
    TempDir root;
    std::string disc = root / "disc";
    std::vector<SampleInput> inputs;
    // vorkel's files for every input, laid out the way OUTDIR holds them.
    Tree faithful;
    std::map<std::string, std::size_t> pictures_of;  // input -> how many files vorkel wrote
    std::map<std::string, std::size_t> input_of;     // file of `faithful` -> its input in `inputs`
    std::string png = root / "png";                  // -j 1 --frame-duration 40
    std::string bmp = root / "bmp";                  // --format bmp
    std::string sheets = root / "sheets";            // --sheets --frame-duration 40
    ExtractRun png_run, bmp_run, sheets_run;
    Tree png_tree, bmp_tree, sheets_tree;

    SampleRuns() {
        fs::create_directories(disc);
        for (const std::string& rel : sample::write_sample_disc(disc)) inputs.push_back(sample_input(rel));
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const SampleInput& in = inputs[k];
            const std::string bin = root / ("vorkel-" + std::to_string(k));
            fs::create_directories(bin);
            const std::string exe = testing::install_executable(bin);
            const testing::RunResult r = testing::run_program(
                exe, {in.relative, "q"}, {"HOME=" + home_dir(), "PATH=/usr/bin:/bin", "VORKEL_DRIVE_Q=" + disc}, disc);
            if (r.exit_code != 0) throw std::runtime_error("vorkel failed on " + in.relative);
            for (const std::string& name : testing::list_dir(bin)) {
                if (name == "vorkel") continue;
                faithful[join(in.out_dir(), name)] = testing::read_file(bin + "/" + name);
                input_of[join(in.out_dir(), name)] = k;
                ++pictures_of[in.relative];
            }
        }
        png_run = run_extract({"-j", "1", "--frame-duration", "40", disc, "-o", png});
        bmp_run = run_extract({"--format", "bmp", disc, "-o", bmp});
        sheets_run = run_extract({"--sheets", "--frame-duration", "40", disc, "-o", sheets});
        png_tree = read_tree(png);
        bmp_tree = read_tree(bmp);
        sheets_tree = read_tree(sheets);
    }

    const SampleInput& input(const std::string& relative) const {
        for (const SampleInput& in : inputs) {
            if (in.relative == relative) return in;
        }
        throw std::runtime_error("no sample input " + relative);
    }
};

const SampleRuns& sample_runs() {
    static const SampleRuns runs;
    return runs;
}

// A small disc: the palettes and the given sample files.
void write_small_disc(const std::string& dir, const std::vector<std::string>& files, bool pal_bin = true,
                      bool zero = true) {
    const SampleRuns& s = sample_runs();
    fs::create_directories(dir);
    if (pal_bin) fs::copy_file(s.disc + "/PAL.BIN", dir + "/PAL.BIN");
    if (zero) fs::copy_file(s.disc + "/0", dir + "/0");
    for (const std::string& f : files) fs::copy_file(s.disc + "/" + f, dir + "/" + f);
}

// Unmounts what the test mounted, however the test ends.
class Mounted {
public:
    explicit Mounted(std::string dir) : dir_(std::move(dir)) {}
    ~Mounted() { ::umount2(dir_.c_str(), MNT_DETACH); }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

private:
    std::string dir_;
};

// ---------------------------------------------------------------------------
// Frame data

// The frame tags cover every frame exactly once and in order, one tag per
// run of frames of one group, each name used once.
void expect_tags_cover_frames(const Json& doc, const std::function<std::string(const Json&)>& group_of) {
    const Json& frames = doc.at("frames");
    const Json& tags = doc.at("meta").at("frameTags");
    ASSERT_TRUE(tags.is_array());
    std::size_t next = 0;
    std::set<std::string> names;
    std::string previous_group;
    for (const Json& tag : tags) {
        const std::size_t from = tag.at("from"), to = tag.at("to");
        EXPECT_EQ(from, next) << tag;
        ASSERT_LE(from, to) << tag;
        ASSERT_LT(to, frames.size()) << tag;
        EXPECT_EQ(tag.at("direction"), "forward");
        EXPECT_TRUE(names.insert(tag.at("name").get<std::string>()).second) << "tag name used twice: " << tag;
        const std::string group = group_of(frames[from]);
        for (std::size_t k = from; k <= to; ++k)
            EXPECT_EQ(group_of(frames[k]), group) << "tag " << tag << " frame " << k;
        EXPECT_TRUE(from == 0 || group != previous_group) << "two tags for one group: " << tag;
        previous_group = group;
        next = to + 1;
    }
    EXPECT_EQ(next, frames.size()) << "frames past the last tag";
}

std::string group_key(const SampleInput& in, const Json& frame) {
    if (in.kind == "opening") return "screens";
    const Json& v = frame.at("vorkel");
    return std::to_string(v.at(in.kind == "tibi" ? "chunk" : "segment").get<int>()) + "/" +
           std::to_string(v.at("group").get<int>());
}

Json rect(int x, int y, int w, int h) { return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// The names of a JSON object's members, sorted.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    std::sort(names.begin(), names.end());
    return names;
}

// NAME.json of one folder: a frame per picture file, in picture order, each
// with the picture's size; meta as the format has it.
void expect_frame_data(const SampleRuns& s, const std::string& outdir, const SampleInput& in, const std::string& ext,
                       int duration) {
    SCOPED_TRACE(outdir + " " + in.json());
    const Json doc = Json::parse(testing::read_file(outdir + "/" + in.json()));
    std::vector<std::string> pictures;
    for (const std::string& name : testing::list_dir(outdir + "/" + in.out_dir())) {
        if (name != in.name + ".json") pictures.push_back(name);
    }
    const Json& frames = doc.at("frames");
    ASSERT_EQ(frames.size(), pictures.size());
    ASSERT_EQ(pictures.size(), s.pictures_of.at(in.relative));
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const Json& f = frames[k];
        // The names carry the picture's number in fixed-width hex, so
        // their byte order is the pictures' order.
        ASSERT_EQ(f.at("filename"), pictures[k]) << "frame " << k;
        ASSERT_TRUE(ends_with(pictures[k], ext)) << pictures[k];
        const testing::Bmp bmp =
            testing::parse_bmp(s.faithful.at(join(in.out_dir(), with_extension(pictures[k], ".BMP"))));
        EXPECT_EQ(f.at("frame"), rect(0, 0, bmp.width, bmp.height)) << pictures[k];
        EXPECT_EQ(f.at("spriteSourceSize"), rect(0, 0, bmp.width, bmp.height)) << pictures[k];
        EXPECT_EQ(f.at("sourceSize"), (Json{{"w", bmp.width}, {"h", bmp.height}})) << pictures[k];
        EXPECT_EQ(f.at("rotated"), false);
        EXPECT_EQ(f.at("trimmed"), false);
        EXPECT_EQ(f.at("duration"), duration) << pictures[k];
        if (in.kind == "opening") {
            EXPECT_EQ(f.at("vorkel"), (Json{{"screen", k}}));
        }
        if (k == 0) {
            const Json& meta = doc.at("meta");
            EXPECT_EQ(meta.at("app"), "vorkel-extract");
            EXPECT_EQ(meta.at("version"), VORKEL_VERSION);
            EXPECT_EQ(meta.at("format"), "I8");
            EXPECT_EQ(meta.at("size"), (Json{{"w", bmp.width}, {"h", bmp.height}}));
            EXPECT_EQ(meta.at("scale"), "1");
        }
    }
    expect_tags_cover_frames(doc, [&](const Json& f) { return group_key(in, f); });
    if (in.kind == "gal") {
        // The tag names: the folder, then the group as s00g00.
        for (const Json& tag : doc.at("meta").at("frameTags")) {
            const Json& v = frames.at(tag.at("from").get<std::size_t>()).at("vorkel");
            char group[32];
            std::snprintf(group, sizeof group, "s%02dg%02d", v.at("segment").get<int>(), v.at("group").get<int>());
            EXPECT_EQ(tag.at("name"), in.out_dir() + "/" + group);
        }
    }
}

// Frames come segment (chunk) by segment, group by group, index by index
// from 0, with nothing left out in between.
void expect_frames_in_order(const Json& frames, const char* segment_key) {
    int seg = -1, group = -1, index = -1;
    for (const Json& f : frames) {
        const Json& v = f.at("vorkel");
        const int s = v.at(segment_key), g = v.at("group"), i = v.at("index");
        if (s == seg && g == group) {
            EXPECT_EQ(i, index + 1) << f.at("filename");
        } else {
            EXPECT_TRUE(s > seg || (s == seg && g > group)) << f.at("filename");
            EXPECT_EQ(i, 0) << f.at("filename");
        }
        seg = s;
        group = g;
        index = i;
    }
}

std::int64_t group_extent(const sample::GalGroup& group) {
    std::int64_t g = 0;
    for (const sample::GalFrame& f : group.frames) {
        for (const sample::GalPiece& p : f.pieces) g = std::max(g, p.extent());
    }
    return g;
}

// Every GAL frame's pieces as the fixture laid them out: canvas place
// (origin + X, Y modulo 65536), size, sub-palette, and the buffer offset of
// their pixels (the segment's pixel start, the group's base, 16 x A).
void expect_gal_pieces_as_laid_out(const Json& frames) {
    const std::vector<sample::GalSegment> segments = sample::sample_gal_segments();
    for (const Json& f : frames) {
        SCOPED_TRACE(f.at("filename").get<std::string>());
        const Json& v = f.at("vorkel");
        const int s = v.at("segment"), g = v.at("group"), i = v.at("index");
        ASSERT_TRUE(s >= 0 && s < kGalSegments);
        const sample::GalSegment& seg = segments[static_cast<std::size_t>(s)];
        ASSERT_TRUE(g >= 0 && g < static_cast<int>(seg.groups.size()));
        const sample::GalGroup& grp = seg.groups[static_cast<std::size_t>(g)];
        ASSERT_TRUE(i >= 0 && i < static_cast<int>(grp.frames.size()));
        const sample::GalFrame& frame = grp.frames[static_cast<std::size_t>(i)];
        std::int64_t base = gal_pixel_start[static_cast<std::size_t>(s)];
        for (int k = 0; k < g; ++k) base += group_extent(seg.groups[static_cast<std::size_t>(k)]);
        EXPECT_EQ(v.at("origin"), (Json{{"x", kGalOriginX}, {"y", kGalOriginY}}));
        const Json& pieces = v.at("pieces");
        ASSERT_EQ(pieces.size(), frame.pieces.size());
        for (std::size_t n = 0; n < pieces.size(); ++n) {
            const sample::GalPiece& p = frame.pieces[n];
            const Json expected = {{"x", (kGalOriginX + p.x) & 0xFFFF},
                                   {"y", (kGalOriginY + p.y) & 0xFFFF},
                                   {"w", p.w},
                                   {"h", p.h},
                                   {"subpalette", p.p & 15},
                                   {"mirror", false},
                                   {"pixels", base + 16 * std::int64_t{p.a}}};
            EXPECT_EQ(pieces[n], expected) << "piece " << n;
        }
    }
}

// Every TIBI frame's pieces as the fixture made them: mirrored where the
// flags' bit 4 is set, the low four bits of P as the sub-palette.
void expect_tibi_pieces_as_laid_out(const Json& frames) {
    const std::array<sample::TibiChunk, kTibiChunks> chunks = sample::sample_tibi_chunks();
    for (const Json& f : frames) {
        SCOPED_TRACE(f.at("filename").get<std::string>());
        const Json& v = f.at("vorkel");
        const int c = v.at("chunk"), i = v.at("index");
        ASSERT_TRUE(c >= 0 && c < kTibiChunks);
        EXPECT_EQ(v.at("group"), 0);
        const sample::TibiChunk& chunk = chunks[static_cast<std::size_t>(c)];
        ASSERT_TRUE(i >= 0 && i < static_cast<int>(chunk.frames.size()));
        const sample::TibiFrame& frame = chunk.frames[static_cast<std::size_t>(i)];
        EXPECT_EQ(v.at("origin"), (Json{{"x", kTibiOrigin}, {"y", kTibiOrigin}}));
        const Json& pieces = v.at("pieces");
        ASSERT_EQ(pieces.size(), frame.size());
        for (std::size_t n = 0; n < pieces.size(); ++n) {
            const sample::TibiPiece& p = frame[n];
            const Json expected = {{"x", (kTibiOrigin + p.x) & 0xFFFF},
                                   {"y", (kTibiOrigin + p.y) & 0xFFFF},
                                   {"w", p.w},
                                   {"h", p.h},
                                   {"subpalette", p.p & 15},
                                   {"mirror", (p.flags & 0x10) != 0},
                                   {"pixels", 16 * p.a}};
            EXPECT_EQ(pieces[n], expected) << "piece " << n;
        }
    }
}

// ---------------------------------------------------------------------------
// The pictures

TEST(ExtractE2E, BmpFormatWritesExactlyTheFaithfulConvertersFiles) {
    const SampleRuns& s = sample_runs();
    expect_clean_run(s.bmp_run, s.inputs.size(), s.faithful.size());
    Tree files = files_only(s.bmp_tree);
    for (const SampleInput& in : s.inputs) {
        if (in.folder()) {
            EXPECT_EQ(files.erase(in.json()), 1u) << in.json();
        }
    }
    // Names first, then bytes, so that a difference names its file.
    ASSERT_EQ(keys(files), keys(s.faithful));
    for (const auto& [rel, bytes] : s.faithful) EXPECT_TRUE(files.at(rel) == bytes) << rel;
}

TEST(ExtractE2E, PngPicturesHoldTheBmpPixelsAndColourTable) {
    const SampleRuns& s = sample_runs();
    expect_clean_run(s.png_run, s.inputs.size(), s.faithful.size());
    // File for file: vorkel's names with .png, and NAME.json per folder.
    std::vector<std::string> expected;
    for (const auto& [rel, bytes] : s.faithful) expected.push_back(with_extension(rel, ".png"));
    for (const SampleInput& in : s.inputs) {
        if (in.folder()) expected.push_back(in.json());
    }
    std::sort(expected.begin(), expected.end());
    const Tree files = files_only(s.png_tree);
    ASSERT_EQ(keys(files), expected);

    for (const auto& [bmp_rel, bmp_bytes] : s.faithful) {
        const SampleInput& in = s.inputs[s.input_of.at(bmp_rel)];
        SCOPED_TRACE(bmp_rel);
        const testing::Bmp bmp = testing::parse_bmp(bmp_bytes);
        const Png png = decode_png(files.at(with_extension(bmp_rel, ".png")));
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.bit_depth, 8);
        EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
        ASSERT_EQ(png.width, static_cast<png_uint_32>(bmp.width));
        ASSERT_EQ(png.height, static_cast<png_uint_32>(bmp.height));
        EXPECT_TRUE(png.pixels == bmp.pixels);
        // The PLTE is the colour table's first whole sub-palettes of 16, at
        // least up to the one of the highest index used: every used index
        // keeps its colour.
        const std::uint8_t highest = *std::max_element(bmp.pixels.begin(), bmp.pixels.end());
        const std::size_t entries = png.palette.size();
        EXPECT_EQ(entries % 16, 0u);
        EXPECT_GT(entries, std::size_t{highest});
        ASSERT_LE(entries, bmp.palette.size());
        std::vector<std::array<std::uint8_t, 3>> colours;
        for (std::size_t i = 0; i < entries; ++i) {
            const auto& bgr0 = bmp.palette[i];
            colours.push_back({bgr0[2], bgr0[1], bgr0[0]});
        }
        EXPECT_EQ(png.palette, colours);
        // Index 0 is transparent in sprite frames only; no gamma,
        // colour-space or time chunk, nor any other.
        const std::vector<std::string> chunks = in.frames()
                                                    ? std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}
                                                    : std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"};
        EXPECT_EQ(png.chunks, chunks);
        EXPECT_EQ(png.has_trns, in.frames());
        if (in.frames()) {
            EXPECT_EQ(png.trns, Bytes{0});
        }
    }
}

// ---------------------------------------------------------------------------
// Frame data and sprite sheets

TEST(ExtractE2E, FrameDataDescribesEveryPictureInOrder) {
    const SampleRuns& s = sample_runs();
    for (const SampleInput& in : s.inputs) {
        if (!in.folder()) continue;
        expect_frame_data(s, s.png, in, ".png", 40);
        expect_frame_data(s, s.bmp, in, ".BMP", 100);  // the default duration
    }
    for (const std::string& name : {std::string("GAL.BIN"), in_sub("GAL_B.BIN"), std::string("TIBI.BIN")}) {
        SCOPED_TRACE(name);
        const SampleInput& in = s.input(name);
        const Json doc = Json::parse(s.png_tree.at(in.json()));
        const Json& frames = doc.at("frames");
        ASSERT_FALSE(frames.empty());
        if (in.kind == "gal") {
            expect_frames_in_order(frames, "segment");
            expect_gal_pieces_as_laid_out(frames);
        } else {
            expect_frames_in_order(frames, "chunk");
            expect_tibi_pieces_as_laid_out(frames);
        }
        // The first frame's pieces lie inside its canvas.
        const Json& first = frames.at(0);
        for (const Json& p : first.at("vorkel").at("pieces")) {
            EXPECT_LE(p.at("x").get<int>() + p.at("w").get<int>(), first.at("frame").at("w").get<int>()) << p;
            EXPECT_LE(p.at("y").get<int>() + p.at("h").get<int>(), first.at("frame").at("h").get<int>()) << p;
        }
    }
}

// Every GAL and TIBI frame's palette entries named in its file's frame data
// show the colour of the palette file's word they name (bit 15 not shown),
// and every named entry is in the frame's PNG. GAL segments start again at
// their slot every third segment: segment 3 of each GAL file at word 1024,
// and segment 4 after as many sub-palettes as that file's segment 3 copies,
// so GAL and GAL_B take other words there; the last GAL segments run on
// from PAL.BIN into the block of file 0.
TEST(ExtractE2E, FrameDataNamesTheWordEachPaletteEntryShows) {
    const SampleRuns& s = sample_runs();
    const std::map<std::string, Bytes> files = {{"PAL.BIN", testing::read_file(s.disc + "/PAL.BIN")},
                                                {"0", testing::read_file(s.disc + "/0")}};
    std::map<std::string, std::int64_t> segment4_word;  // by file: the word segment 4's entry 0 shows
    std::set<std::string> files_named;
    for (const std::string& name : {std::string("GAL.BIN"), in_sub("GAL_B.BIN"), std::string("TIBI.BIN")}) {
        SCOPED_TRACE(name);
        const SampleInput& in = s.input(name);
        const Json doc = Json::parse(s.png_tree.at(in.json()));
        for (const Json& f : doc.at("frames")) {
            const std::string picture = f.at("filename");
            SCOPED_TRACE(picture);
            const Png png = decode_png(s.png_tree.at(join(in.out_dir(), picture)));
            ASSERT_TRUE(png.ok) << png.error;
            const Json& runs = doc.at("palettes").at(f.at("vorkel").at("palette").get<std::size_t>());
            int next = 0;  // the runs follow each other from entry 0
            for (const Json& r : runs) {
                const int first = r.at("entries").at(0), count = r.at("entries").at(1);
                const std::string file = r.at("file");
                const std::int64_t word = r.at("word");
                EXPECT_EQ(first, next) << r;
                EXPECT_GT(count, 0) << r;
                next = first + count;
                ASSERT_LE(static_cast<std::size_t>(next), png.palette.size()) << r;
                files_named.insert(file);
                const Bytes& bytes = files.at(file);
                for (int e = first; e < next; ++e) {
                    const std::int64_t at = 2 * (word + e - first);
                    ASSERT_LT(at + 1, static_cast<std::int64_t>(bytes.size())) << r;
                    const Rgb c = colour15_rgb(read_be16(bytes, at));
                    ASSERT_EQ(png.palette[static_cast<std::size_t>(e)], (std::array<std::uint8_t, 3>{c.r, c.g, c.b}))
                        << "entry " << e << " of " << r;
                }
            }
            const int segment = f.at("vorkel").value("segment", -1);
            ASSERT_FALSE(runs.empty());
            if (segment >= 0 && segment % 3 == 0) {
                EXPECT_EQ(runs.at(0).at("word"), 1024 * (segment / 3)) << runs;
            }
            if (segment == 4) segment4_word[name] = runs.at(0).at("word");
            if (in.kind == "tibi") {
                EXPECT_EQ(runs, Json::parse(R"([{"entries":[0,256],"file":"0","word":115211}])"));
            }
        }
    }
    ASSERT_EQ(segment4_word.size(), 2u);
    EXPECT_NE(segment4_word.at("GAL.BIN"), segment4_word.at(in_sub("GAL_B.BIN")));
    EXPECT_EQ(files_named, (std::set<std::string>{"0", "PAL.BIN"}));
}

TEST(ExtractE2E, SheetsHoldEveryFrameAtItsRectangle) {
    const SampleRuns& s = sample_runs();
    const ExtractRun& r = s.sheets_run;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Apart from the sheets, the tree is the plain run's.
    const Tree plain = files_only(s.png_tree);
    Tree sheet_files = files_only(s.sheets_tree);
    for (const auto& [rel, bytes] : plain) {
        const auto it = sheet_files.find(rel);
        ASSERT_TRUE(it != sheet_files.end()) << rel;
        EXPECT_TRUE(it->second == bytes) << rel;
        sheet_files.erase(it);
    }
    // One sheet per GAL segment with frames, one per TIBI archive.
    std::set<std::string> expected_sheets;
    for (const SampleInput& in : s.inputs) {
        if (!in.frames()) continue;
        const Json doc = Json::parse(plain.at(in.json()));
        for (const Json& f : doc.at("frames")) {
            char stem[32];
            if (in.kind == "gal")
                std::snprintf(stem, sizeof stem, "_s%02d", f.at("vorkel").at("segment").get<int>());
            else
                std::snprintf(stem, sizeof stem, "_sheet");
            expected_sheets.insert(join(in.out_dir(), in.name + stem + ".png"));
            expected_sheets.insert(join(in.out_dir(), in.name + stem + ".json"));
        }
    }
    EXPECT_EQ(keys(sheet_files), std::vector<std::string>(expected_sheets.begin(), expected_sheets.end()));

    for (const SampleInput& in : s.inputs) {
        if (!in.frames()) continue;
        const Json file_doc = Json::parse(plain.at(in.json()));
        std::map<std::string, Json> by_name;
        for (const Json& f : file_doc.at("frames")) {
            Json named = f;
            // A palette is named by its place in its own document's list:
            // compared by the runs it names.
            Json& v = named.at("vorkel");
            v["palette"] = file_doc.at("palettes").at(v.at("palette").get<std::size_t>());
            by_name[f.at("filename").get<std::string>()] = std::move(named);
        }
        std::vector<std::string> seen;  // frame names over all sheets, in sheet order
        for (const auto& [rel, bytes] : sheet_files) {
            if (rel.compare(0, in.out_dir().size() + 1, in.out_dir() + "/") != 0 || !ends_with(rel, ".json")) continue;
            SCOPED_TRACE(rel);
            const Json doc = Json::parse(bytes);
            const std::string image = with_extension(rel, ".png");
            const Png sheet = decode_png(sheet_files.at(image));
            ASSERT_TRUE(sheet.ok) << sheet.error;
            EXPECT_EQ(doc.at("meta").at("image"), image.substr(image.rfind('/') + 1));
            EXPECT_EQ(doc.at("meta").at("size"), (Json{{"w", sheet.width}, {"h", sheet.height}}));
            EXPECT_EQ(doc.at("meta").at("format"), "I8");
            EXPECT_EQ(doc.at("meta").at("app"), "vorkel-extract");
            EXPECT_EQ(doc.at("meta").at("version"), VORKEL_VERSION);
            EXPECT_EQ(doc.at("meta").at("scale"), "1");
            EXPECT_EQ(keys_of(doc.at("meta")),
                      (std::vector<std::string>{"app", "format", "frameTags", "image", "scale", "size", "version"}));
            EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"animations", "frames", "meta", "palettes"}));
            EXPECT_EQ(sheet.chunks, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
            EXPECT_EQ(sheet.trns, Bytes{0});
            std::vector<bool> covered(std::size_t{sheet.width} * sheet.height, false);
            std::size_t place = 0;
            for (const Json& f : doc.at("frames")) {
                // Named by its place in the sheet; its picture file in vorkel.
                EXPECT_EQ(f.at("filename"), std::to_string(place++));
                const std::string name = f.at("vorkel").at("file").get<std::string>();
                seen.push_back(name);
                ASSERT_EQ(by_name.count(name), 1u) << name;
                Json v = f.at("vorkel");
                v.erase("file");
                v["palette"] = doc.at("palettes").at(v.at("palette").get<std::size_t>());
                EXPECT_EQ(v, by_name[name].at("vorkel")) << name;
                EXPECT_EQ(f.at("duration"), 40);
                const Png frame = decode_png(plain.at(join(in.out_dir(), name)));
                ASSERT_TRUE(frame.ok) << frame.error;
                EXPECT_EQ(sheet.palette, frame.palette) << name;
                const int x0 = f.at("frame").at("x"), y0 = f.at("frame").at("y");
                ASSERT_EQ(f.at("frame"), rect(x0, y0, static_cast<int>(frame.width), static_cast<int>(frame.height)));
                ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x0 + frame.width <= sheet.width && y0 + frame.height <= sheet.height)
                    << f.at("frame");
                // Every other field is the frame's own, as in the folder's
                // frame data: the sheet's position is in "frame" alone.
                const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
                EXPECT_EQ(f.at("spriteSourceSize"), rect(0, 0, w, h)) << name;
                EXPECT_EQ(f.at("sourceSize"), (Json{{"w", w}, {"h", h}})) << name;
                EXPECT_EQ(f.at("rotated"), false) << name;
                EXPECT_EQ(f.at("trimmed"), false) << name;
                EXPECT_EQ(keys_of(f),
                          (std::vector<std::string>{"anchor", "duration", "filename", "frame", "pivot", "rotated",
                                                    "sourceSize", "spriteSourceSize", "trimmed", "vorkel"}))
                    << name;
                // The origin once more, as the engines place a sprite by it:
                // the same point in both keys, a fraction of the frame's size.
                EXPECT_EQ(f.at("pivot"), f.at("anchor")) << name;
                const Json& origin = v.at("origin");
                EXPECT_NEAR(f.at("anchor").at("x").get<double>() * w, origin.at("x").get<double>(), 1e-9) << name;
                EXPECT_NEAR(f.at("anchor").at("y").get<double>() * h, origin.at("y").get<double>(), 1e-9) << name;
                std::size_t differing = 0;
                for (png_uint_32 y = 0; y < frame.height; ++y) {
                    for (png_uint_32 x = 0; x < frame.width; ++x) {
                        const std::size_t at = std::size_t{y0 + y} * sheet.width + x0 + x;
                        EXPECT_FALSE(covered[at]) << name << " overlaps another frame";
                        if (covered[at]) break;
                        covered[at] = true;
                        differing += sheet.at(x0 + x, y0 + y) != frame.at(x, y) ? 1 : 0;
                    }
                }
                EXPECT_EQ(differing, 0u) << name;
            }
            // Cells without a frame are transparent.
            std::size_t stray = 0;
            for (std::size_t k = 0; k < covered.size(); ++k) stray += !covered[k] && sheet.pixels[k] != 0 ? 1 : 0;
            EXPECT_EQ(stray, 0u);
            expect_tags_cover_frames(doc, [&](const Json& f) { return group_key(in, f); });
            // Each tag's animation names its frames.
            const Json& tags = doc.at("meta").at("frameTags");
            ASSERT_EQ(doc.at("animations").size(), tags.size());
            for (const Json& tag : tags) {
                Json names = Json::array();
                for (int k = tag.at("from"); k <= tag.at("to").get<int>(); ++k) names.push_back(std::to_string(k));
                EXPECT_EQ(doc.at("animations").at(tag.at("name").get<std::string>()), names) << tag;
            }
        }
        // Every frame on exactly one sheet, in picture order.
        std::vector<std::string> names;
        for (const Json& f : file_doc.at("frames")) names.push_back(f.at("filename").get<std::string>());
        EXPECT_EQ(seen, names) << in.relative;
    }
}

// ---------------------------------------------------------------------------
// The same bytes every time

TEST(ExtractE2E, EveryJobCountAndEveryRunGivesTheSameTree) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    for (const char* run : {"a", "b"}) {
        SCOPED_TRACE(run);
        const std::string out = t / run;
        const ExtractRun r = run_extract({"-j", "8", "--frame-duration", "40", s.disc, "-o", out});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(first_difference(read_tree(out), s.png_tree), "");  // the -j 1 run
    }
}

// ---------------------------------------------------------------------------
// --list and --dry-run write nothing

TEST(ExtractE2E, ListAndDryRunPrintWhatARunDoesAndWriteNothing) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    const std::string never = t / "never/made";
    const Tree disc_before = read_tree(s.disc);

    const ExtractRun list = run_extract({"--list", s.disc});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.err, "");
    std::vector<std::string> inputs;
    for (const SampleInput& in : s.inputs) inputs.push_back(in.relative);
    std::sort(inputs.begin(), inputs.end());  // byte order of the paths
    std::string expected;
    for (const std::string& rel : inputs) {
        expected += rel + "\t" + s.input(rel).kind + "\t" + std::to_string(s.pictures_of.at(rel)) + "\n";
    }
    EXPECT_EQ(list.out, expected);
    EXPECT_TRUE(contains(list.out, "OPENING.BIN\topening\t" + std::to_string(sample::kOpeningScreens) + "\n"));
    EXPECT_TRUE(contains(list.out, "ABD_0.BIN\traw_screen\t1\n"));

    struct Row {
        const char* what;
        std::vector<std::string> flags;
        const Tree* real;  // what a real run writes
    };
    const Row rows[] = {{"plain", {}, &s.png_tree}, {"--sheets", {"--sheets"}, &s.sheets_tree}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = row.flags;
        args.insert(args.end(), {"-n", s.disc, "-o", never});
        const ExtractRun r = run_extract(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> printed = lines_of(r.out);
        std::sort(printed.begin(), printed.end());
        std::vector<std::string> written;
        for (const auto& [rel, bytes] : files_only(*row.real)) written.push_back(never + "/" + rel);
        EXPECT_EQ(printed, written);
    }
    EXPECT_FALSE(testing::file_exists(t / "never"));
    EXPECT_EQ(first_difference(read_tree(s.disc), disc_before), "");
    EXPECT_TRUE(testing::list_dir(home_dir()).empty());
}

// A disc whose GAL.BIN has a segment 0 of 1,530 empty frames, a sheet of
// 74 Mpx (over the 64 Mpx cap), and a segment 1 of three; GALB.BIN has
// three frames in segment 0.
std::string write_sheet_cap_disc(const TempDir& t) {
    const std::string cd = t / "cd";
    sample::make_directory(cd);
    sample::write_file(cd + "/PAL.BIN", sample::make_pal_bin(sample::sample_sub_palettes()));
    sample::write_file(cd + "/0", sample::make_zero_file(sample::sample_full_palette()));
    std::vector<sample::GalSegment> segments(kGalSegments);
    sample::GalGroup full;
    full.frames.resize(255);
    segments[0].groups.assign(6, full);
    segments[1].groups.resize(1);
    segments[1].groups[0].frames.resize(3);
    sample::write_file(cd + "/GAL.BIN", sample::make_gal_file(segments));
    std::vector<sample::GalSegment> small(kGalSegments);
    small[0].groups.resize(1);
    small[0].groups[0].frames.resize(3);
    sample::write_file(cd + "/GALB.BIN", sample::make_gal_file(small));
    return cd;
}

TEST(ExtractE2E, ADryRunListsExactlyTheFilesARunWrites) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    const std::string cap = write_sheet_cap_disc(t);
    struct Row {
        const char* what;
        std::string disc;
        std::vector<std::string> flags;
        int exit_code;
    };
    const Row rows[] = {
        {"sample disc, sheets, gallery and animations",
         s.disc,
         {"--sheets", "--gallery", "--animations", "gif,webp"},
         0},
        {"a sheet over the cap", cap, {"--sheets", "--gallery", "--format", "bmp"}, 1},
        {"a file over --max-frames", cap, {"--sheets", "--gallery", "--max-frames", "100"}, 1},
    };
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string out = t / ("out" + std::to_string(run++));
        std::vector<std::string> args = row.flags;
        args.insert(args.end(), {row.disc, "-o", out});
        std::vector<std::string> dry = args;
        dry.push_back("-n");
        const ExtractRun listed = run_extract(dry);
        EXPECT_EQ(listed.exit_code, row.exit_code) << listed.err;
        ASSERT_FALSE(testing::file_exists(out));
        const ExtractRun real = run_extract(args);
        EXPECT_EQ(real.exit_code, row.exit_code) << real.err;
        std::vector<std::string> printed = lines_of(listed.out);
        std::sort(printed.begin(), printed.end());
        std::vector<std::string> written;
        for (const auto& [rel, bytes] : files_only(read_tree(out))) written.push_back(out + "/" + rel);
        EXPECT_EQ(printed, written);
        EXPECT_FALSE(written.empty());
    }
}

TEST(ExtractE2E, OnlyTheSegmentOverTheSheetCapHasNoSheet) {
    TempDir t;
    const std::string cd = write_sheet_cap_disc(t);
    const std::string out = t / "out";
    const ExtractRun r = run_extract({"--sheets", cd, "-o", out});
    EXPECT_EQ(r.exit_code, 1);
    // One message, naming segment 0's sheet; the file counts as failed.
    EXPECT_EQ(lines_of(r.err),
              (std::vector<std::string>{
                  out + "/GAL/GAL_s00.png: sprite sheet too large, not written",
                  "2 files: 1 converted, 1 failed; 1538 pictures written; 0 existing output files left alone"}));
    const std::vector<std::string> names = testing::list_dir(out + "/GAL");
    EXPECT_EQ(names.size(), 1533u + 3u);  // the frames, GAL.json, GAL_s01.png and its JSON
    EXPECT_FALSE(testing::file_exists(out + "/GAL/GAL_s00.png"));
    EXPECT_FALSE(testing::file_exists(out + "/GAL/GAL_s00.json"));
    const std::vector<std::uint8_t> json = testing::read_file(out + "/GAL/GAL_s01.json");
    const Json sheet = Json::parse(json.begin(), json.end());
    ASSERT_EQ(sheet.at("frames").size(), 3u);
    EXPECT_EQ(sheet.at("frames")[0].at("vorkel").at("file"), "GAL5FA.png");  // the 1,531st frame
    EXPECT_EQ(sheet.at("meta").at("image"), "GAL_s01.png");
    EXPECT_TRUE(testing::file_exists(out + "/GAL/GAL_s01.png"));
    const std::vector<std::uint8_t> all = testing::read_file(out + "/GAL/GAL.json");
    EXPECT_EQ(Json::parse(all.begin(), all.end()).at("frames").size(), 1533u);
    EXPECT_EQ(testing::list_dir(out + "/GALB").size(), 6u);  // 3 frames, frame data, a sheet and its JSON
}

// Files of tens of thousands of frames, several at once: what the program
// holds stays far below what their frames would take, kept whole.
TEST(ExtractE2E, FrameBombsKeepMemoryBounded) {
    if (testing::built_with_asan() || testing::built_with_tsan())
        GTEST_SKIP() << "the sanitizer's own memory would be measured";
    TempDir t;
    const std::string cd = t / "cd";
    sample::make_directory(cd);
    sample::write_file(cd + "/PAL.BIN", sample::make_pal_bin(sample::sample_sub_palettes()));
    sample::write_file(cd + "/0", sample::make_zero_file(sample::sample_full_palette()));
    const Bytes bomb = sample::gal_frame_bomb(2);
    for (const char* dir : {"a", "b", "c", "d"}) {
        sample::make_directory(cd + "/" + dir);
        sample::write_file(cd + "/" + dir + "/GAL.BIN", bomb);
    }
    struct Row {
        const char* what;
        std::vector<std::string> flags;
    };
    for (const Row& row : {Row{"plain", {}}, Row{"sheets and gallery", {"--sheets", "--gallery"}}}) {
        SCOPED_TRACE(row.what);
        const std::string out = t / "out";
        std::filesystem::remove_all(out);
        std::vector<std::string> args = row.flags;
        args.insert(args.end(), {"-q", "-j", "15", cd, "-o", out});
        const ExtractRun r = run_extract(args, {}, 300);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_GT(testing::list_dir(out + "/a/GAL").size(), 7000u);
        EXPECT_LT(r.peak_rss_kib, 256 * 1024) << "KiB";
    }
}

// ---------------------------------------------------------------------------
// Existing files and symbolic links

TEST(ExtractE2E, ExistingFilesAreLeftAloneUnlessTold) {
    const SampleRuns& s = sample_runs();
    const Bytes other = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    struct Row {
        const char* flag;
        int exit_code;
        bool replaced;
        bool reported;
    };
    const Row rows[] = {{"", 1, false, true}, {"--overwrite", 0, true, false}, {"--skip-existing", 0, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flag);
        TempDir t;
        const std::string out = t / "out";
        fs::create_directories(out);
        testing::write_bytes(out + "/TITLE.png", other);
        std::vector<std::string> args = {"-j", "4", "--frame-duration", "40", s.disc, "-o", out};
        if (*row.flag != 0) args.insert(args.begin(), row.flag);
        const ExtractRun r = run_extract(args);
        EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
        Tree expected = s.png_tree;
        if (!row.replaced) expected["TITLE.png"] = other;
        EXPECT_EQ(first_difference(read_tree(out), expected), "");
        // One line for the input, beside the summary.
        const std::vector<std::string> lines = lines_of(r.err);
        EXPECT_EQ(lines.size(), row.reported ? 2u : 1u) << r.err;
        const auto naming =
            std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return contains(l, "TITLE.BIN"); });
        EXPECT_EQ(naming, row.reported ? 1 : 0) << r.err;
    }
}

// Into a full OUTDIR at -j 8: each input's line comes in the inputs' order
// (--list's), the same every run, whatever order the workers finish in.
TEST(ExtractE2E, LeftAloneLinesComeInTheInputsOrder) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    const std::string out = t / "out";
    ASSERT_EQ(run_extract({"-q", s.disc, "-o", out}).exit_code, 0);
    std::vector<std::string> inputs;
    for (const std::string& line : lines_of(run_extract({"--list", s.disc}).out)) {
        inputs.push_back(line.substr(0, line.find('\t')));
    }
    ASSERT_GT(inputs.size(), 3u);
    std::vector<std::string> first;
    for (int run = 0; run < 3; ++run) {
        const ExtractRun r = run_extract({"-j", "8", s.disc, "-o", out});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        std::vector<std::string> lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), inputs.size() + 1) << r.err;  // and the summary
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            EXPECT_TRUE(lines[k].starts_with(inputs[k] + ": ")) << lines[k] << " / " << inputs[k];
        }
        if (run == 0) first = lines;
        EXPECT_EQ(lines, first);
    }
}

TEST(ExtractE2E, NothingIsWrittenThroughASymbolicLink) {
    const SampleRuns& s = sample_runs();
    for (const std::string flag : {"", "--overwrite"}) {
        SCOPED_TRACE(flag);
        TempDir t;
        const std::string out = t / "out", outside = t / "outside", outside_file = t / "outside.png";
        for (const std::string& d : {out, outside + "/gal", outside + "/extra"}) fs::create_directories(d);
        const Bytes keep = {'k', 'e', 'e', 'p'};
        testing::write_bytes(outside_file, keep);
        fs::create_directory_symlink(outside + "/gal", out + "/GAL");
        fs::create_directory_symlink(outside + "/extra", out + "/" + sample::kSampleSubdirectory);
        fs::create_symlink(outside_file, out + "/TITLE.png");
        std::vector<std::string> args = {"--frame-duration", "40", s.disc, "-o", out};
        if (!flag.empty()) args.insert(args.begin(), flag);
        const ExtractRun r = run_extract(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(contains(r.err, out + "/GAL")) << r.err;
        EXPECT_TRUE(contains(r.err, out + "/" + sample::kSampleSubdirectory)) << r.err;
        EXPECT_TRUE(contains(r.err, "symbolic link")) << r.err;
        EXPECT_TRUE(testing::list_dir(outside + "/gal").empty());
        EXPECT_TRUE(testing::list_dir(outside + "/extra").empty());
        EXPECT_EQ(testing::read_file(outside_file), keep);
        // The link at TITLE.png is an existing file: kept, or replaced by
        // the picture itself.
        const Tree tree = read_tree(out);
        if (flag == "--overwrite") {
            EXPECT_EQ(tree.count("TITLE.png@"), 0u);
            EXPECT_TRUE(tree.count("TITLE.png") == 1 && tree.at("TITLE.png") == s.png_tree.at("TITLE.png"));
        } else {
            EXPECT_EQ(tree.count("TITLE.png@"), 1u);
        }
        // Everything else is converted all the same.
        EXPECT_EQ(first_difference(subtree(tree, "TIBI/"), subtree(s.png_tree, "TIBI/")), "");
        EXPECT_EQ(tree.count("ABD_0.png"), 1u);
    }
}

// ---------------------------------------------------------------------------
// Failures

TEST(ExtractE2E, AFullDeviceLeavesOnlyCompleteFiles) {
    const SampleRuns& s = sample_runs();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir t;
    const std::string mnt = t / "small";
    fs::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    const Mounted mounted(mnt);
    const std::string out = mnt + "/out";
    const ExtractRun r = run_extract({"-j", "8", "--frame-duration", "40", s.disc, "-o", out});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // Every file there is whole: byte for byte the file of a run with room.
    const Tree tree = files_only(read_tree(out));
    for (const auto& [rel, bytes] : tree) {
        EXPECT_NE(rel.substr(rel.rfind('/') + 1).rfind(".vorkel-tmp-", 0), 0u) << rel;
        const auto it = s.png_tree.find(rel);
        ASSERT_TRUE(it != s.png_tree.end()) << rel;
        EXPECT_TRUE(it->second == bytes) << rel << " is not complete";
    }
    EXPECT_LT(tree.size(), files_only(s.png_tree).size()) << "the device did not fill up";
    // Each failure names its path, and nothing stands there.
    std::size_t failures = 0;
    for (const std::string& line : lines_of(r.err)) {
        if (line.rfind(out + "/", 0) != 0) continue;
        ++failures;
        EXPECT_TRUE(contains(line, std::strerror(ENOSPC))) << line;
        EXPECT_FALSE(testing::file_exists(line.substr(0, line.find(": ")))) << line;
    }
    EXPECT_GT(failures, 0u) << r.err;
}

TEST(ExtractE2E, AReadOnlyOutputDirectoryFailsWithAMessage) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    const std::string out = t / "out";
    fs::create_directories(out);
    std::optional<Mounted> mounted;
    if (::geteuid() == 0) {
        // Root ignores the mode bits; a read-only mount holds for root too.
        if (::mount("tmpfs", out.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
            GTEST_SKIP() << "running as root and cannot mount a read-only tmpfs: " << std::strerror(errno);
        }
        mounted.emplace(out);
    } else {
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
    const ExtractRun r = run_extract({s.disc, "-o", out});
    EXPECT_TRUE(r.exit_code == 1 || r.exit_code == 2) << r.exit_code;
    EXPECT_TRUE(contains(r.err, out)) << r.err;
    EXPECT_TRUE(testing::list_dir(out).empty());
}

TEST(ExtractE2E, WhatStopsARunAtTheStartExitsWithTwo) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    const std::string out = t / "out", no_pal = t / "no-pal", no_zero = t / "no-zero", bare = t / "bare",
                      a_file = t / "a-file";
    write_small_disc(no_pal, {"TIBI.BIN"}, false, true);
    write_small_disc(no_zero, {"TIBI.BIN"}, true, false);
    write_small_disc(bare, {"TIBI.BIN"}, false, false);
    testing::write_bytes(a_file, {1});
    // Palette files that are no regular file inside SOURCE: a FIFO would
    // block the open, a directory read as an all-zero palette.
    const std::string fifo_pal = t / "fifo-pal", fifo_zero = t / "fifo-zero", dir_zero = t / "dir-zero",
                      link_pal = t / "link-pal";
    write_small_disc(fifo_pal, {"TIBI.BIN"}, false, true);
    ASSERT_EQ(::mkfifo((fifo_pal + "/PAL.BIN").c_str(), 0600), 0);
    write_small_disc(fifo_zero, {"TIBI.BIN"}, true, false);
    ASSERT_EQ(::mkfifo((fifo_zero + "/0").c_str(), 0600), 0);
    write_small_disc(dir_zero, {"TIBI.BIN"}, true, false);
    fs::create_directory(dir_zero + "/0");
    write_small_disc(link_pal, {"TIBI.BIN"}, false, true);
    fs::create_symlink(s.disc + "/PAL.BIN", link_pal + "/PAL.BIN");
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string in_message;
    };
    const Row rows[] = {
        {"PAL.BIN missing", {no_pal, "-o", out}, no_pal},
        {"0 missing", {no_zero, "-o", out}, no_zero},
        {"PAL.BIN a FIFO", {fifo_pal, "-o", out}, fifo_pal + ": PAL.BIN: not a regular file"},
        {"0 a FIFO", {fifo_zero, "-o", out}, fifo_zero + ": 0: not a regular file"},
        {"0 a directory", {dir_zero, "-o", out}, dir_zero + ": 0: not a regular file"},
        {"PAL.BIN a link to outside SOURCE", {link_pal, "-o", out}, "PAL.BIN: a symbolic link to outside SOURCE"},
        {"--palettes without them", {"--palettes", bare, s.disc, "-o", out}, bare},
        {"--palettes missing", {"--palettes", t / "nowhere", s.disc, "-o", out}, t / "nowhere"},
        {"SOURCE a file and no disc image", {a_file, "-o", out}, a_file},
        {"SOURCE missing", {t / "nowhere", "-o", out}, t / "nowhere"},
        {"OUTDIR a file", {s.disc, "-o", a_file}, a_file},
        {"OUTDIR below a file", {s.disc, "-o", a_file + "/out"}, a_file},
        {"unknown option", {"--bogus", s.disc, "-o", out}, "--bogus"},
        {"unknown format", {"--format", "gif", s.disc, "-o", out}, "gif"},
        {"no jobs", {"-j", "0", s.disc, "-o", out}, "jobs"},
        {"negative duration", {"--frame-duration", "-1", s.disc, "-o", out}, "frame-duration"},
        {"no OUTDIR", {s.disc}, "output"},
        {"no SOURCE", {"-o", out}, "SOURCE"},
        {"--list with -o", {"--list", s.disc, "-o", out}, "list"},
        {"--overwrite with --skip-existing", {"--overwrite", "--skip-existing", s.disc, "-o", out}, "skip-existing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ExtractRun r = run_extract(row.args, {}, 30);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, row.in_message)) << r.err;
        EXPECT_FALSE(testing::file_exists(out));
    }
    EXPECT_EQ(testing::read_file(a_file), Bytes{1});

    const ExtractRun help = run_extract({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option :
         {"--output", "--list", "--palettes", "--include", "--exclude", "--format", "--frame-duration", "--sheets",
          "--animations", "--dry-run", "--jobs", "--quiet", "--overwrite", "--skip-existing"}) {
        EXPECT_TRUE(contains(help.out, option)) << option;
    }
}

TEST(ExtractE2E, PaletteFilesAreFoundInAnyCaseOrWhereTold) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    // TIBI frames take their colours from file 0, so a wrong bank shows.
    const std::string lower = t / "lower", bare = t / "bare";
    write_small_disc(lower, {"TIBI.BIN"}, false, true);
    fs::copy_file(s.disc + "/PAL.BIN", lower + "/pal.bin");
    write_small_disc(bare, {"TIBI.BIN"}, false, false);
    struct Row {
        const char* what;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"pal.bin in lower case", {lower}},
        {"--palettes", {"--palettes", s.disc, bare}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string out = t / ("out" + std::to_string(n++));
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--frame-duration", "40", "-o", out});
        const ExtractRun r = run_extract(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        Tree expected = subtree(s.png_tree, "TIBI/", "TIBI/");
        expected["TIBI/"] = {};
        EXPECT_EQ(first_difference(read_tree(out), expected), "");
    }
}

// ---------------------------------------------------------------------------
// Messages

// `utf8` in another code set, by the C library's iconv.
std::string encoded(const char* codeset, const std::string& utf8) {
    iconv_t cd = ::iconv_open(codeset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv has no ") + codeset);
    std::string in = utf8, out(utf8.size() * 2 + 16, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t src_left = in.size(), dst_left = out.size();
    const std::size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || src_left != 0) throw std::runtime_error("not convertible");
    out.resize(out.size() - dst_left);
    return out;
}

TEST(ExtractE2E, MessagesFollowTheFirstLocaleVariableSet) {
    TempDir t;
    // The palette-less disc has a name outside ASCII: paths go into
    // messages as the bytes they are, whatever the code set.
    const std::string title = t / "title", bare = t / "ディスク";
    write_small_disc(title, {"TITLE.BIN"});
    write_small_disc(bare, {"TITLE.BIN"}, false, false);
    enum Lang { Japanese, English, Silent };
    struct Row {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> flags;
        bool missing_palettes;
        Lang lang;
        const char* codeset;  // of the Japanese text; nullptr: UTF-8
    };
    const Row rows[] = {
        {"no variable", {}, {}, false, English, nullptr},
        {"LANG=C", {"LANG=C"}, {}, false, English, nullptr},
        // The program looks at the variables only; the locale need not be
        // installed, and its name gives the code set.
        {"LANG=ja_JP.UTF-8", {"LANG=ja_JP.UTF-8"}, {}, false, Japanese, nullptr},
        {"LANG=ja_JP.UTF-8, palettes missing", {"LANG=ja_JP.UTF-8"}, {}, true, Japanese, nullptr},
        {"LANG=ja_JP.eucJP", {"LANG=ja_JP.eucJP"}, {}, false, Japanese, "EUC-JP"},
        {"LANG=ja_JP.eucJP, palettes missing", {"LANG=ja_JP.eucJP"}, {}, true, Japanese, "EUC-JP"},
        {"LC_ALL wins", {"LC_ALL=C", "LANG=ja_JP.UTF-8"}, {}, false, English, nullptr},
        {"LC_MESSAGES before LANG", {"LC_MESSAGES=ja_JP.UTF-8", "LANG=C.UTF-8"}, {}, false, Japanese, nullptr},
        {"LC_ALL before LC_MESSAGES", {"LC_ALL=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}, {}, false, English, nullptr},
        {"an empty LC_ALL is not set", {"LC_ALL=", "LANG=ja_JP.UTF-8"}, {}, false, Japanese, nullptr},
        {"-q: no summary", {"LANG=ja_JP.UTF-8"}, {"-q"}, false, Silent, nullptr},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string out = t / ("out" + std::to_string(n++));
        std::vector<std::string> args = row.flags;
        args.insert(args.end(), {row.missing_palettes ? bare : title, "-o", out});
        const ExtractRun r = run_extract(args, row.env);
        EXPECT_EQ(r.exit_code, row.missing_palettes ? 2 : 0) << r.err;
        switch (row.lang) {
            case Japanese: {
                const std::string word = "ファイル";  // in the summary and in the palette message
                EXPECT_TRUE(contains(r.err, row.codeset != nullptr ? encoded(row.codeset, word) : word)) << r.err;
                EXPECT_FALSE(contains(r.err, "files") || contains(r.err, "palette")) << r.err;
                if (row.missing_palettes) {
                    EXPECT_TRUE(contains(r.err, bare)) << r.err;
                }
                break;
            }
            case English: {
                EXPECT_TRUE(contains(r.err, "1 files: 1 converted, 0 failed; 1 pictures written")) << r.err;
                const bool ascii = std::all_of(r.err.begin(), r.err.end(),
                                               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
                EXPECT_TRUE(ascii) << r.err;
                break;
            }
            case Silent: EXPECT_EQ(r.err, ""); break;
        }
    }
}

// ---------------------------------------------------------------------------
// Where inputs below SOURCE go, and which are taken

TEST(ExtractE2E, InputsInSubdirectoriesLandInTheSameSubdirectories) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    const std::string disc = t / "disc", out = t / "out";
    fs::create_directories(disc);
    sample::write_sample_disc(disc);
    fs::create_directories(disc + "/sub");
    fs::create_directories(disc + "/Sub");
    fs::rename(disc + "/GAL.BIN", disc + "/sub/GAL.BIN");
    // A second file of the same NAME in sub: it comes after GAL.BIN in byte
    // order and is left out (its frames would differ).
    fs::copy_file(disc + "/" + in_sub("GAL_B.BIN"), disc + "/sub/gal.bin");
    fs::copy_file(disc + "/TIBI.BIN", disc + "/Sub/tibi.bin");
    const ExtractRun r = run_extract({"--frame-duration", "40", disc, "-o", out});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;  // the one left out, the summary
    EXPECT_TRUE(contains(lines[0], "sub/gal.bin") && contains(lines[0], "sub/GAL.BIN")) << lines[0];

    Tree expected;
    for (const auto& [rel, bytes] : s.png_tree) {
        if (rel.rfind("GAL/", 0) != 0) expected[rel] = bytes;
    }
    // The same files, but for the tag names in the frame data, which carry
    // the folder.
    const auto moved = [](const std::string& rel, Bytes bytes, const std::string& from, const std::string& to) {
        if (!ends_with(rel, ".json")) return bytes;
        std::string text(bytes.begin(), bytes.end());
        const std::string old_tag = "\"name\": \"" + from, new_tag = "\"name\": \"" + to;
        for (std::size_t at = 0; (at = text.find(old_tag, at)) != std::string::npos; at += new_tag.size()) {
            text.replace(at, old_tag.size(), new_tag);
        }
        return Bytes(text.begin(), text.end());
    };
    for (const auto& [rel, bytes] : subtree(s.png_tree, "GAL/", "sub/GAL/")) {
        expected[rel] = moved(rel, bytes, "GAL/", "sub/GAL/");
    }
    for (const auto& [rel, bytes] : subtree(s.png_tree, "TIBI/", "Sub/TIBI/")) {
        expected[rel] = moved(rel, bytes, "TIBI/", "Sub/TIBI/");
    }
    for (const char* dir : {"sub/", "sub/GAL/", "Sub/", "Sub/TIBI/"}) expected[dir] = {};
    EXPECT_EQ(first_difference(read_tree(out), expected), "");
}

TEST(ExtractE2E, IncludeAndExcludeSelectByPathBelowSource) {
    const SampleRuns& s = sample_runs();
    struct Row {
        std::vector<std::string> flags;
        std::vector<std::string> listed;
    };
    const Row rows[] = {
        {{"--include", "GAL*"}, {"GAL.BIN"}},
        {{"--include", "*gal*"}, {in_sub("GAL_B.BIN"), "GAL.BIN"}},  // case ignored, * crosses /
        {{"--include", flip_case(in_sub("*"))}, {in_sub("GAL_B.BIN"), in_sub("abd_3.bin")}},
        {{"--include", "TITLE.BIN", "--include", "TIBI.BIN"}, {"TIBI.BIN", "TITLE.BIN"}},
        {{"--include", "*GAL*", "--exclude", in_sub("*")}, {"GAL.BIN"}},
        {{"--exclude", "*_?.BIN", "--exclude", "t*"}, {"GAL.BIN", "OPENING.BIN"}},
        {{"--exclude", "*"}, {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.flags;
        args.insert(args.end(), {"--list", s.disc});
        const ExtractRun r = run_extract(args);
        std::string shown;
        for (const std::string& a : row.flags) shown += a + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> listed;
        for (const std::string& line : lines_of(r.out)) listed.push_back(line.substr(0, line.find('\t')));
        EXPECT_EQ(listed, row.listed);
    }
    // A real run converts what the selection keeps, and only that; the
    // options may come before SOURCE, as in the usage line, each taking
    // one pattern.
    TempDir t;
    Tree expected = subtree(s.png_tree, "TIBI/", "TIBI/");
    expected["TIBI/"] = {};
    struct Order {
        const char* what;
        std::string out;
        std::vector<std::string> args;
    };
    const Order orders[] = {
        {"options last", t / "a", {s.disc, "-o", t / "a", "--frame-duration", "40", "--include", "tibi*"}},
        {"options first",
         t / "b",
         {"--frame-duration", "40", "--exclude", "*_?.BIN", "--include", "t*", "--exclude", "title*", s.disc, "-o",
          t / "b"}},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.what);
        const std::string& out = order.out;
        const ExtractRun r = run_extract(order.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(fs::is_directory(out));
        EXPECT_EQ(first_difference(read_tree(out), expected), "");
    }
}

TEST(ExtractE2E, OnlyBinFilesOfAConvertibleNameAreInputs) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    const std::string disc = t / "disc";
    write_small_disc(disc, {});
    const std::string title = s.disc + "/TITLE.BIN", screen = s.disc + "/ABE_7.BIN";
    const std::pair<const char*, std::string> copies[] = {
        {"abe_7.Bin", screen},     // any case
        {"ABD_X.BIN", screen},     // no screen offset for X
        {"TitlePage.bin", title},  // a kind is a prefix
        {"TITLE.X.BIN", title},    // a dot before .BIN
        {"TITLE.BIN.BAK", title},  // not .BIN at the end
        {"TITLE", title},          // no .BIN
        {"XYZ.BIN", title},        // no kind
    };
    for (const auto& [name, from] : copies) fs::copy_file(from, disc + "/" + name);
    fs::create_directories(disc + "/GAL.BIN");  // a directory is walked, not converted
    fs::copy_file(title, disc + "/GAL.BIN/TITLE.BIN");
    fs::create_symlink(disc + "/TitlePage.bin", disc + "/TITLE2.BIN");  // a link to a file is the file
    fs::create_directory_symlink(disc, disc + "/Loop");                 // a link to a directory is not walked
    const ExtractRun r = run_extract({"--list", disc});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "GAL.BIN/TITLE.BIN\ttitle\t1\n"
              "TITLE2.BIN\ttitle\t1\n"
              "TitlePage.bin\ttitle\t1\n"
              "abe_7.Bin\traw_screen\t1\n");
}

// What a graphics file's name names but is no regular file inside SOURCE
// fails alone and at once, and the other files convert: a FIFO would block
// the open, and a link that leads out of SOURCE would put a file that is no
// part of the disc into the pictures. A link that stays inside is the file
// it leads to.
TEST(ExtractE2E, OnlyRegularFilesInsideSourceAreRead) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    // A private file beside SOURCE, long enough to fill every picture.
    const std::string secret = t / "private.txt";
    std::string words;
    while (words.size() < 300000) words += "private words ";
    testing::write_bytes(secret, Bytes(words.begin(), words.end()));
    struct Row {
        const char* what;
        std::function<void(const std::string& disc)> make;
        std::string failure;  // "": every file converts
    };
    const Row rows[] = {
        {"GAL.BIN a FIFO", [](const std::string& disc) { ASSERT_EQ(::mkfifo((disc + "/GAL.BIN").c_str(), 0600), 0); },
         "GAL.BIN: cannot read: not a regular file"},
        {"OPENING.BIN a link to a file outside SOURCE",
         [&](const std::string& disc) { fs::create_symlink(secret, disc + "/OPENING.BIN"); },
         "OPENING.BIN: cannot read: a symbolic link to outside SOURCE"},
        {"OPENING.BIN a chain of relative links that leaves SOURCE",
         [](const std::string& disc) {
             fs::create_directory(disc + "/sub");
             fs::create_symlink("../../private.txt", disc + "/sub/hop");
             fs::create_symlink("sub/hop", disc + "/OPENING.BIN");
         },
         "OPENING.BIN: cannot read: a symbolic link to outside SOURCE"},
        {"OPENING.BIN a link to a file inside SOURCE",
         [&](const std::string& disc) {
             fs::create_directory(disc + "/data");
             fs::copy_file(s.disc + "/OPENING.BIN", disc + "/data/opening.dat");
             fs::create_symlink("data/opening.dat", disc + "/OPENING.BIN");
         },
         ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string disc = t / ("disc" + std::to_string(n)), out = t / ("out" + std::to_string(n));
        ++n;
        write_small_disc(disc, {"TITLE.BIN", "TIBI.BIN"});
        row.make(disc);
        const ExtractRun r = run_extract({"--frame-duration", "40", disc, "-o", out}, {}, 30);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, row.failure.empty() ? 0 : 1) << r.err;
        if (!row.failure.empty()) {
            EXPECT_EQ(r.err.rfind(row.failure + "\n", 0), 0u) << r.err;
        }
        Tree expected;
        for (const auto& [rel, bytes] : s.png_tree) {
            for (const char* kept : {"TITLE", "TIBI", row.failure.empty() ? "OPENING" : nullptr}) {
                if (kept != nullptr && rel.rfind(kept, 0) == 0) expected[rel] = bytes;
            }
        }
        // Exactly the other files' pictures: nothing made of the refused one.
        EXPECT_EQ(first_difference(read_tree(out), expected), "");
    }
}

// A disc is never 64 directories deep: what lies deeper is reported, not
// walked, and the run says so in its exit code.
TEST(ExtractE2E, DirectoriesDeeperThan64LevelsAreReported) {
    const SampleRuns& s = sample_runs();
    TempDir t;
    const std::string disc = t / "disc";
    write_small_disc(disc, {});
    std::string level64, level65;
    for (int k = 0; k < 65; ++k) (k < 64 ? level64 : level65) += k == 0 ? "d" : "/d";
    level65 = level64 + level65;
    fs::create_directories(disc + "/" + level65);
    fs::copy_file(s.disc + "/TITLE.BIN", disc + "/" + level64 + "/TITLE.BIN");
    fs::copy_file(s.disc + "/TITLE.BIN", disc + "/" + level65 + "/TITLE.BIN");
    const ExtractRun r = run_extract({"--list", disc});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, level64 + "/TITLE.BIN\ttitle\t1\n");
    EXPECT_EQ(r.err, level65 + ": cannot read the directory: deeper than 64 levels\n");
}

// A disc's names may hold any byte: a control byte in a name is shown as
// \xNN on both streams, so no name can start a line of its own or send the
// terminal an escape sequence.
TEST(ExtractE2E, ControlBytesInNamesAreShownEscaped) {
    TempDir t;
    const std::string odd = "E\x1b]2;forged\x07\nvorkel-extract: all well\x1b[2J\x7f";
    const std::string shown = "E\\x1B]2;forged\\x07\\x0Avorkel-extract: all well\\x1B[2J\\x7F";
    const std::string disc = t / "disc", out = t / "out", bare = t / odd;
    write_small_disc(disc, {});
    fs::create_directories(disc + "/" + odd);
    // Two files of one output name: the second is left out, with a message
    // naming both.
    for (const char* name : {"TITLE.BIN", "title.bin"})
        fs::copy_file(sample_runs().disc + "/TITLE.BIN", disc + "/" + odd + "/" + name);
    fs::create_directories(bare);
    const std::string left_out =
        shown + "/title.bin: gives the same output names as " + shown + "/TITLE.BIN, left out\n";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string out, err_start;
    };
    const Row rows[] = {
        {"--list", {"--list", disc}, 1, shown + "/TITLE.BIN\ttitle\t1\n", left_out},
        {"--dry-run", {"-n", disc, "-o", out}, 1, out + "/" + shown + "/TITLE.png\n", left_out},
        {"a real run", {"-q", disc, "-o", out}, 1, "", left_out},
        {"SOURCE without palettes",
         {bare, "-o", out},
         2,
         "",
         "the palette files PAL.BIN and 0 are not both in " + t.path() + "/" + shown + ": PAL.BIN is missing\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ExtractRun r = run_extract(row.args);
        EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err.substr(0, row.err_start.size()), row.err_start);
        for (const std::string* stream : {&r.out, &r.err}) {
            EXPECT_TRUE(std::all_of(stream->begin(), stream->end(), [](char c) {
                return c == '\n' || c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            })) << *stream;
        }
    }
    EXPECT_TRUE(testing::file_exists(out + "/" + odd + "/TITLE.png"));
}

// A bad command line is answered with CLI11's reason, which quotes the
// argument: escaped as names are, by both programs.
TEST(ExtractE2E, UsageErrorsShowTheArgumentsEscaped) {
    TempDir t;
    const std::string odd =
        "x\x1b]2;forged\x07\n\xc2\x9b"
        "2J\x9b\x83\x41";
    const std::string shown = "x\\x1B]2;forged\\x07\\x0A\\xC2\\x9B2J\\x9B\\x83A";
    const std::pair<const char*, std::vector<std::string>> rows[] = {
        {VORKEL_EXTRACT_EXE, {"--list", t.path(), odd}},
        {VORKEL_PACK_EXE, {t.path(), t.path(), "-o", t / "out", odd}},
    };
    for (const auto& [exe, args] : rows) {
        SCOPED_TRACE(exe);
        const testing::SplitRun r = testing::run_split(exe, args, {"HOME=" + t.path(), "PATH=/usr/bin:/bin"}, t.path());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "The following argument was not expected: " + shown + "\nRun with --help for more information.\n");
    }
}

// --version prints the version the frame data's meta gives and nothing
// else, exits 0 and needs none of the arguments a run does, wherever it
// stands among them.
TEST(ExtractE2E, VersionIsPrintedByBothNewerPrograms) {
    TempDir t;
    const std::pair<const char*, std::vector<std::string>> rows[] = {
        {VORKEL_EXTRACT_EXE, {"--version"}},
        {VORKEL_EXTRACT_EXE, {t.path(), "--version", "-j", "2"}},
        {VORKEL_PACK_EXE, {"--version"}},
        {VORKEL_PACK_EXE, {t.path(), t.path(), "--version"}},
    };
    for (const auto& [exe, args] : rows) {
        SCOPED_TRACE(std::string(exe) + " " + args.back());
        const testing::SplitRun r = testing::run_split(exe, args, {"HOME=" + t.path(), "PATH=/usr/bin:/bin"}, t.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, std::string(VORKEL_VERSION) + "\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(testing::list_dir(t.path()).empty());
}

// A Shift-JIS name and the UTF-8 spelling of it are one output name: the
// one that sorts later by its bytes is left out, each named by its bytes.
TEST(ExtractE2E, NamesThatReadTheSameInUtf8AreLeftOut) {
    TempDir t;
    const std::string disc = t / "disc";
    write_small_disc(disc, {});
    for (const char* dir : {"データ", "\x83\x66\x81\x5b\x83\x5e"}) {
        fs::create_directories(disc + "/" + dir);
        fs::copy_file(sample_runs().disc + "/TITLE.BIN", disc + "/" + dir + "/TITLE.BIN");
    }
    const ExtractRun r = run_extract({"--list", disc});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "データ/TITLE.BIN\ttitle\t1\n");
    EXPECT_EQ(r.err, "データ/TITLE.BIN: gives the same output names as \\x83f\\x81[\\x83^/TITLE.BIN, left out\n");
}

// Nothing is added to a directory SOURCE: not by an OUTDIR at or inside
// it (the run does not start), nor by a folder of the disc that leads from
// OUTDIR back into it (that file fails, the others are written).
TEST(ExtractE2E, NothingIsWrittenIntoADirectorySource) {
    TempDir t;
    const std::string cd = t / "cd";
    write_small_disc(cd, {"TITLE.BIN"});
    // With OUTDIR above SOURCE, the disc's folder cd is SOURCE.
    for (const char* dir : {"/cd", "/cd/NEW"}) {
        fs::create_directories(cd + dir);
        fs::copy_file(cd + "/TITLE.BIN", cd + dir + "/TITLE.BIN");
    }
    fs::create_directory_symlink(cd, t / "to-cd");
    const testing::Tree before = testing::read_tree(cd);
    const std::string refused = ": cannot write: inside SOURCE, which is never written to\n";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const Row rows[] = {
        {"OUTDIR above SOURCE", {"-q", cd, "-o", t.path()}, 1, t / "cd" + refused + t / "cd/NEW" + refused},
        {"the same with --overwrite",
         {"-q", "--overwrite", cd, "-o", t.path()},
         1,
         t / "cd" + refused + t / "cd/NEW" + refused},
        {"SOURCE through a symbolic link",
         {"-q", "--overwrite", t / "to-cd", "-o", t.path()},
         1,
         t / "cd" + refused + t / "cd/NEW" + refused},
        {"OUTDIR SOURCE",
         {cd, "-o", cd + "/."},
         2,
         "the output directory " + cd + "/. is SOURCE itself; SOURCE is never written to\n"},
        {"OUTDIR inside SOURCE, not made yet",
         {"-n", cd, "-o", t / "to-cd/out"},
         2,
         "the output directory " + t / "to-cd/out" + " lies inside SOURCE; SOURCE is never written to\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ExtractRun r = run_extract(row.args);
        EXPECT_EQ(r.exit_code, row.exit_code);
        // Each file's messages come whole, in any order.
        std::vector<std::string> got = lines_of(r.err), want = lines_of(row.err);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << r.err;
        EXPECT_EQ(testing::first_difference(testing::read_tree(cd), before), "");
        if (row.exit_code == 1) {
            EXPECT_TRUE(testing::file_exists(t / "TITLE.png"));
        }
    }
}

// A folder's descriptor is let go once its file is done: more folders than
// the run may hold descriptors all get their outputs.
TEST(ExtractE2E, MoreFoldersThanOpenDescriptorsAllowed) {
    TempDir t;
    const std::string cd = t / "cd", out = t / "out";
    sample::make_directory(cd);
    sample::write_file(cd + "/PAL.BIN", sample::make_pal_bin(sample::sample_sub_palettes()));
    sample::write_file(cd + "/0", sample::make_zero_file(sample::sample_full_palette()));
    // One-byte GAL files make no frames, only their frame data, in a folder
    // each.
    constexpr int kFiles = 1200;
    char name[16];
    for (int k = 0; k < kFiles; ++k) {
        std::snprintf(name, sizeof name, "GAL%04d", k);
        sample::write_file(cd + "/" + name + ".BIN", {0});
    }
    const ExtractRun r = testing::run_split(VORKEL_EXTRACT_EXE, {"-q", "-j", "4", cd, "-o", out},
                                            {"HOME=" + home_dir(), "PATH=/usr/bin:/bin"}, home_dir(), 120, 256);
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(testing::list_dir(out).size(), static_cast<std::size_t>(kFiles));
    for (int k = 0; k < kFiles; ++k) {
        std::snprintf(name, sizeof name, "GAL%04d", k);
        EXPECT_EQ(testing::list_dir(out + "/" + name), std::vector<std::string>{std::string(name) + ".json"}) << name;
    }
}

// A file that makes more frames than --max-frames allows is refused before
// anything of it is written; the other files convert.
TEST(ExtractE2E, FilesOverTheFrameLimitAreRefusedUnwritten) {
    TempDir t;
    const std::string cd = t / "cd";
    sample::make_directory(cd);
    sample::write_file(cd + "/PAL.BIN", sample::make_pal_bin(sample::sample_sub_palettes()));
    sample::write_file(cd + "/0", sample::make_zero_file(sample::sample_full_palette()));
    // 20 empty frames in GAL.BIN, 3 in GALB.BIN.
    const auto gal_of = [](std::size_t frames) {
        std::vector<sample::GalSegment> segments(kGalSegments);
        segments[0].groups.resize(1);
        segments[0].groups[0].frames.resize(frames);
        return sample::make_gal_file(segments);
    };
    sample::write_file(cd + "/GAL.BIN", gal_of(20));
    sample::write_file(cd + "/GALB.BIN", gal_of(3));

    struct Row {
        std::vector<std::string> limit;
        bool refused;
    };
    int run = 0;
    for (const Row& row : {Row{{"--max-frames", "10"}, true}, Row{{"--max-frames", "19"}, true},
                           Row{{"--max-frames", "20"}, false}, Row{{}, false}}) {
        const std::string out = t / ("out" + std::to_string(run++));
        SCOPED_TRACE(out);
        std::vector<std::string> args = row.limit;
        args.insert(args.end(), {"-j", "2", cd, "-o", out});
        const ExtractRun r = run_extract(args);
        EXPECT_EQ(testing::list_dir(out + "/GALB").size(), 4u);  // 3 frames and their frame data
        if (row.refused) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(contains(r.err, "GAL.BIN: at least 20 frames, more than --max-frames " + row.limit[1] +
                                            " allows; nothing written for it (raise --max-frames to convert it)"))
                << r.err;
            EXPECT_EQ(testing::list_dir(out), std::vector<std::string>{"GALB"});
        } else {
            expect_clean_run(r, 2, 23);
            EXPECT_EQ(testing::list_dir(out + "/GAL").size(), 21u);
        }
    }
}

// ---------------------------------------------------------------------------
// The output tree's own guard: names no disc can give, so no run reaches it.

TEST(ExtractOutputTree, RefusesComponentsThatWouldLeaveTheTree) {
    TempDir t;
    const std::string out = t / "out";
    frontend::OutputTree tree(out, frontend::Existing::LeaveAlone);
    for (const char* rel : {"..", "../escape", "a/../../escape", ".", "a/./b", "a//b", "/escape", "a/"}) {
        SCOPED_TRACE(rel);
        std::string error;
        EXPECT_EQ(tree.directory(rel, error), -1);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(testing::list_dir(t.path()), std::vector<std::string>{"out"});
    EXPECT_FALSE(testing::file_exists(out + "/b"));
}

// write() takes one file name and checks it itself: a name that is not one
// (empty, "." or "..", with '/' or a NUL byte) fails with a reason in every
// mode, and nothing is written anywhere, not into a subdirectory that is
// there nor beside the tree. Names that only look odd are written.
TEST(ExtractOutputTree, WriteTakesOnlyOneFileName) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    for (const frontend::Existing mode :
         {frontend::Existing::LeaveAlone, frontend::Existing::Overwrite, frontend::Existing::Skip}) {
        TempDir t;
        const std::string out = t / "out";
        frontend::OutputTree tree(out, mode);
        std::string error;
        ASSERT_GE(tree.directory("sub", error), 0) << error;
        const int root = tree.directory("", error);
        for (const std::string& name :
             {std::string(""), std::string("."), std::string(".."), std::string("sub/x"), std::string("../escape"),
              t / "absolute", std::string("x/"), std::string("a\0b", 3)}) {
            SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + ", name '" + name + "'");
            error.clear();
            EXPECT_EQ(tree.write(root, name, bytes, error), frontend::WriteResult::Failed);
            EXPECT_NE(error.find("unusable file name"), std::string::npos) << error;
        }
        EXPECT_EQ(testing::list_dir(t.path()), std::vector<std::string>{"out"});
        EXPECT_EQ(testing::list_dir(out), std::vector<std::string>{"sub"});
        EXPECT_EQ(testing::list_dir(out + "/sub"), std::vector<std::string>{});

        for (const std::string name : {"...", "..x", ".x", "x."}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(tree.write(root, name, bytes, error), frontend::WriteResult::Written) << error;
            EXPECT_EQ(testing::read_file(out + "/" + name), bytes);
        }
    }
}

// Both ways of putting a file in place, an unnamed file linked in and a
// temporary name renamed (what a file system without unnamed files gets),
// keep the same rules: a new file is whole, with 0666 less the umask; an
// existing one is left alone, skipped or replaced as told; a symbolic link
// in the output's place is never followed; no temporary file is left.
TEST(ExtractOutputTree, BothWaysOfWritingKeepTheRulesForExistingFiles) {
    const mode_t mask = ::umask(027);
    struct Case {
        frontend::Existing mode;
        frontend::WriteResult over_existing;
    };
    const Bytes before = {9, 9}, bytes = {1, 2, 3};
    for (const bool unnamed : {true, false}) {
        for (const Case c : {Case{frontend::Existing::LeaveAlone, frontend::WriteResult::LeftAlone},
                             Case{frontend::Existing::Skip, frontend::WriteResult::Skipped},
                             Case{frontend::Existing::Overwrite, frontend::WriteResult::Written}}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "temporary name") + ", mode " +
                         std::to_string(static_cast<int>(c.mode)));
            const bool replaces = c.mode == frontend::Existing::Overwrite;
            TempDir t;
            const std::string out = t / "out";
            frontend::OutputTree tree(out, c.mode);
            tree.use_unnamed_files(unnamed);
            std::string error;
            const int root = tree.directory("", error);
            ASSERT_GE(root, 0) << error;
            testing::write_bytes(out + "/old", before);
            testing::write_bytes(t / "target", before);
            fs::create_symlink(t / "target", out + "/link");

            EXPECT_EQ(tree.write(root, "new", bytes, error), frontend::WriteResult::Written) << error;
            EXPECT_EQ(testing::read_file(out + "/new"), bytes);
            struct stat st {};
            ASSERT_EQ(::lstat((out + "/new").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(tree.write(root, "new", before, error), c.over_existing) << error;
            EXPECT_EQ(testing::read_file(out + "/new"), replaces ? before : bytes);

            EXPECT_EQ(tree.write(root, "old", bytes, error), c.over_existing) << error;
            EXPECT_EQ(testing::read_file(out + "/old"), replaces ? bytes : before);
            EXPECT_EQ(tree.write(root, "link", bytes, error), c.over_existing) << error;
            EXPECT_EQ(testing::read_file(t / "target"), before);
            EXPECT_EQ(fs::is_symlink(out + "/link"), !replaces);
            EXPECT_EQ(testing::list_dir(out), (std::vector<std::string>{"link", "new", "old"}));
        }
    }
    ::umask(mask);
}

// Files are made 0666 and folders 0777 less the umask, as other programs'
// files are; a mode of the program's own would hide or expose them.
TEST(ExtractE2E, OutputModesFollowTheUmask) {
    TempDir t;
    const std::string cd = t / "cd";
    sample::make_directory(cd);
    sample::write_sample_disc(cd);
    for (const int mask : {027, 022, 002}) {
        char trace[16];
        std::snprintf(trace, sizeof trace, "umask %03o", static_cast<unsigned>(mask));
        SCOPED_TRACE(trace);
        const std::string out = t / ("out" + std::to_string(mask));
        const ExtractRun r = testing::run_split(VORKEL_EXTRACT_EXE, {"-q", "--gallery", cd, "-o", out},
                                                {"HOME=" + home_dir(), "PATH=/usr/bin:/bin"}, home_dir(), 120, 0, mask);
        ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
        std::size_t files = 0, dirs = 0;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            struct stat st {};
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
            const bool dir = S_ISDIR(st.st_mode);
            ++(dir ? dirs : files);
            EXPECT_EQ(st.st_mode & 07777, (dir ? 0777u : 0666u) & ~static_cast<unsigned>(mask)) << e.path();
        }
        EXPECT_GT(files, 0u);
        EXPECT_GT(dirs, 0u);
    }
}

// SIGINT and SIGTERM sent once the first picture is on disk end the run
// between pictures: exit 1 with the message, every file left is whole and
// no temporary file is left behind.
TEST(ExtractE2E, ASignalEndsTheRunLeavingOnlyWholeFiles) {
    TempDir t;
    const std::string cd = t / "cd";
    sample::make_directory(cd);
    sample::write_file(cd + "/PAL.BIN", sample::make_pal_bin(sample::sample_sub_palettes()));
    sample::write_file(cd + "/0", sample::make_zero_file(sample::sample_full_palette()));
    // Full screens take long enough to encode that the run is still going
    // when the signal arrives.
    constexpr int kFiles = 400;
    const Bytes screen =
        sample::make_raw_screen_file('0', sample::raw_screen_picture("ABD_0", 0), sample::screen_palette());
    for (int k = 0; k < kFiles; ++k) {
        const std::string dir = cd + "/D" + std::to_string(k);
        sample::make_directory(dir);
        sample::write_file(dir + "/ABD_0.BIN", screen);
    }
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        const std::string out = t / ("out" + std::to_string(sig));
        const auto some_png = [&] {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (it->path().extension() == ".png") return true;
            }
            return false;
        };
        const testing::SignalledRun r =
            testing::run_split_signalled(VORKEL_EXTRACT_EXE, {"-q", "-j", "2", cd, "-o", out},
                                         {"HOME=" + home_dir(), "PATH=/usr/bin:/bin"}, home_dir(), sig, some_png);
        ASSERT_TRUE(r.signalled) << "the run ended before its first picture was seen";
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 2000);
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err.substr(0, 2000);
        std::size_t pngs = 0;
        for (const auto& [rel, bytes] : testing::read_tree(out)) {
            if (rel.back() == '/') continue;
            EXPECT_EQ(fs::path(rel).filename().string().rfind(".vorkel-tmp-", 0), std::string::npos) << rel;
            if (fs::path(rel).extension() != ".png") continue;
            ++pngs;
            const Png png = decode_png(bytes);
            EXPECT_TRUE(png.ok) << rel << ": " << png.error;
        }
        EXPECT_GE(pngs, 1u);
        EXPECT_LT(pngs, static_cast<std::size_t>(kFiles)) << "the signal did not end the run early";
    }
}

}  // namespace
}  // namespace vorkel

// The page's converter, built to WebAssembly: the page's worker hands it the
// palette files and then one graphics file at a time, as bytes, and takes
// back every output vorkel-extract writes for that file (the same names,
// the same PNG bytes, the same NAME.json), or the reason the file failed in
// vorkel-extract's words. A disc image is opened in the worker's mounted
// files and read in one walk through frontend/'s image reader, as
// vorkel-extract reads it.
//
// After a conversion the page's edited pictures are put back as
// vorkel-pack puts them (vw_pack): the source mounted again in the
// worker's files, the pictures held in memory, the rebuilt files (or the
// patched image as pieces) and vorkel-pack's lines kept for the worker.
//
// The functions are plain C exports; strings go in as UTF-8 and come back
// as pointers into this module's memory, valid until the next call.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "converters/gal_tables.h"
#include "converters/palette_bank.h"
#include "converters/registry.h"
#include "converters/tibi_tables.h"
#include "converters/tile_screens.h"
#include "core/input_file.h"
#include "core/paths.h"
#include "core/work_buffers.h"
#include "frontend/convert_file.h"
#include "frontend/disc_image.h"
#include "frontend/extract_messages.h"
#include "frontend/frame_data.h"
#include "frontend/source.h"
#include "image/png.h"
#include "pack/edited_tree.h"
#include "pack/input_bytes.h"
#include "pack/messages.h"
#include "pack/pack.h"
#include "packed/encoder.h"

namespace {

using namespace vorkel;
using Msg = vorkel::frontend::ExtractMsg;
using vorkel::frontend::SourceFile;

constexpr const char* kVersion = VORKEL_VERSION;
// The worker is told how far a file is every this many pictures.
constexpr std::size_t kProgressStep = 64;

EM_JS(void, report_pictures, (int pictures), {
    if (Module.onPictures) Module.onPictures(pictures);
});
// A file of a disc image is converted: its outputs and failure are there
// to take (vw_output_path and the rest) until this returns.
EM_JS(void, report_image_file, (int index, int outputs), {
    if (Module.onImageFile) Module.onImageFile(index, outputs);
});

struct OutputFile {
    std::string path;  // below the output tree's root, '/' between parts
    std::vector<std::uint8_t> bytes;
};

struct Run {
    frontend::Messages messages{frontend::extract_messages()};
    std::vector<std::uint8_t> bank;
    std::vector<SourceFile> files;            // the planned files, in shown order
    std::unique_ptr<frontend::Source> image;  // the disc image being read, if any
    WorkBuffers buffers;
    // The last call's results.
    std::string text;
    std::vector<OutputFile> outputs;
    std::string failure;
};

Run& run() {
    static Run r;
    return r;
}

// Where one file's outputs go: each picture encoded as vorkel-extract
// encodes it and kept with its frame data in the run's outputs, and its
// failure in the run's failure.
class FileOutputs : public frontend::FileDestination {
public:
    FileOutputs(Run& r, const SourceFile& file) : r_(r), directory_(frontend::picture_directory(file)) {}

    void fail(Msg id, std::initializer_list<std::string_view> args) override {
        if (r_.failure.empty()) r_.failure = r_.messages.text(id, args);
    }
    void picture(const std::string& name, const Picture& picture, const frontend::FrameRecord*) override {
        r_.outputs.push_back({join_path(directory_, name), encode_png(picture, picture.is_frame())});
        if (r_.outputs.size() % kProgressStep == 0) report_pictures(static_cast<int>(r_.outputs.size()));
    }
    void begin_text(const std::string& name) override { json_ = {join_path(directory_, name), {}}; }
    void append_text(std::string_view piece) override {
        json_.bytes.insert(json_.bytes.end(), piece.begin(), piece.end());
    }
    void end_text() override { r_.outputs.push_back(std::move(json_)); }

private:
    Run& r_;
    const std::string directory_;
    OutputFile json_;
};

// Lets go of the last file's outputs and failure.
void forget_last(Run& r) {
    r.outputs = {};
    r.failure.clear();
}

// Converts `file` (none when it could not be read, for `reason`) into the
// run's outputs, or sets the run's failure, with vorkel-extract's defaults.
void convert(Run& r, const SourceFile& file, InputFile* input, const std::string& reason = "") {
    forget_last(r);
    FileOutputs to(r, file);
    const frontend::ConvertSettings settings{.bank = r.bank, .extension = ".png", .version = kVersion};
    try {
        frontend::convert_file(file, input, reason, r.buffers, settings, to);
    } catch (const std::exception& e) {
        // Out of memory before the converter ran.
        to.fail(Msg::CannotReadInput, {file.relative, e.what()});
    }
}

const std::uint8_t* data_or_empty(const std::vector<std::uint8_t>& v) {
    static const std::uint8_t none = 0;
    return v.empty() ? &none : v.data();
}

// Chooses among `found` (in shown order) as vorkel-extract does: a file
// whose folder's name can be no ZIP entry's is refused and left out of the
// ZIP, and the first of two files that give the same names keeps them. The
// run's files and text (vw_plan's JSON) are set.
void plan(Run& r, const std::vector<SourceFile>& found) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    std::vector<SourceFile> usable;
    for (const SourceFile& f : found) {
        if (f.refused_in_zip.empty()) {
            usable.push_back(f);
        } else {
            problems.push_back(r.messages.text(Msg::WriteFailed, {f.relative, f.refused_in_zip}));
        }
    }
    std::vector<frontend::LeftOut> left_out;
    r.files = frontend::without_same_outputs(usable, left_out);
    for (const frontend::LeftOut& l : left_out)
        problems.push_back(r.messages.text(Msg::SameOutputs, {l.relative, l.kept}));
    for (const SourceFile& f : r.files) {
        files.push_back({{"path", f.stored},
                         {"directory", frontend::picture_directory(f)},
                         {"kind", f.kind->label},
                         {"frames", f.kind->frames},
                         {"most", f.kind->max_read_bytes}});
    }
    r.text = nlohmann::ordered_json{{"files", files}, {"problems", problems}}.dump();
}

// The last vw_pack's run: the edited pictures handed over for it, then what
// it kept.
struct PackRun {
    std::vector<pack::MemoryTree::File> edited;
    pack::KeptOutputs kept;
    // Per kept file, its changed pictures as the rebuilt file converts to
    // them.
    std::vector<std::vector<OutputFile>> pictures;
    std::string text;
};

PackRun& pack_run() {
    static PackRun r;
    return r;
}

// The stem of a changed picture as vorkel-pack names it ("EDITED/GAL/GAL01A.png",
// or a sheet's "EDITED/GAL/GAL_s00.png (GAL01A.png)").
std::string changed_stem(const std::string& where) {
    std::string name = split_path(where).name;
    if (const std::size_t open = where.rfind(" ("); open != std::string::npos && where.ends_with(")")) {
        name = where.substr(open + 2, where.size() - open - 3);
    }
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The PaletteBank the rebuilt files are shown with: the conversion's, or
// made anew when the run rebuilt PAL.BIN or 0 (the other read from SOURCE).
std::vector<std::uint8_t> bank_after(const std::string& source, const pack::KeptOutputs& kept,
                                     const std::vector<std::uint8_t>& before) {
    const pack::KeptFile* rebuilt[2] = {nullptr, nullptr};
    for (const pack::KeptFile& f : kept.files) {
        if (f.path == "PAL.BIN") rebuilt[0] = &f;
        if (f.path == "0") rebuilt[1] = &f;
    }
    if (rebuilt[0] == nullptr && rebuilt[1] == nullptr) return before;
    std::vector<std::uint8_t> bytes[2];
    try {
        const std::unique_ptr<frontend::Source> from = frontend::open_source(source);
        for (std::size_t k = 0; k < 2; ++k) {
            if (rebuilt[k] != nullptr) {
                bytes[k] = rebuilt[k]->bytes;
                continue;
            }
            const std::optional<std::string> entry = from->root_entry(k == 0 ? "PAL.BIN" : "0");
            InputFile input;
            std::string error;
            if (entry && from->open(*entry, input, error))
                bytes[k] = pack::read_at_most(input, pack::kMaxInputFileBytes);
        }
    } catch (const std::exception&) {
        return before;
    }
    return palette_bank_of(bytes[0], bytes[1]);
}

// Picture outputs of one file converted, by their paths.
class PictureOutputs : public frontend::FileDestination {
public:
    PictureOutputs(const SourceFile& file, const std::set<std::string>& stems, std::vector<OutputFile>& out)
        : directory_(frontend::picture_directory(file)), stems_(stems), out_(out) {}
    void fail(Msg, std::initializer_list<std::string_view>) override {}
    void picture(const std::string& name, const Picture& picture, const frontend::FrameRecord*) override {
        const std::size_t dot = name.rfind('.');
        if (stems_.contains(dot == std::string::npos ? name : name.substr(0, dot)))
            out_.push_back({join_path(directory_, name), encode_png(picture, picture.is_frame())});
    }
    void begin_text(const std::string&) override {}
    void append_text(std::string_view) override {}
    void end_text() override {}

private:
    const std::string directory_;
    const std::set<std::string>& stems_;
    std::vector<OutputFile>& out_;
};

// The index among `inputs` (the page's files, as mounted) of the file
// `path` is, by device and inode; -1 when none.
int input_index(const std::string& path, const std::vector<std::string>& inputs) {
    struct stat want {};
    if (::stat(path.c_str(), &want) != 0) return -1;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        struct stat st {};
        if (::stat(inputs[k].c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
            return static_cast<int>(k);
    }
    return -1;
}

}  // namespace

extern "C" {

// The palette files' bytes (a size of -1: the file is not there); `source`
// names what the user handed over, for the message. Returns "" when the
// PaletteBank is made, else vorkel-extract's message.
EMSCRIPTEN_KEEPALIVE const char* vw_palettes(const char* source, const std::uint8_t* pal, int pal_size,
                                             const std::uint8_t* zero, int zero_size) {
    Run& r = run();
    r.text.clear();
    for (const auto& [name, size] : {std::pair{"PAL.BIN", pal_size}, std::pair{"0", zero_size}}) {
        if (size < 0) {
            r.text = r.messages.text(Msg::NoPalettes, {source, std::string(name) + " is missing"});
            return r.text.c_str();
        }
    }
    if (r.buffers.palette_bank.size() == 0) r.buffers = WorkBuffers::allocated();
    r.bank = palette_bank_of(ConstByteSpan(pal, static_cast<std::size_t>(pal_size)),
                             ConstByteSpan(zero, static_cast<std::size_t>(zero_size)));
    return r.text.c_str();
}

// `paths`: every file handed over, its path below the source, one a line.
// Chooses the graphics files as vorkel-extract does and returns JSON:
// {"files": [{"path", "directory", "kind", "frames", "most"}...],
//  "problems": [message...]}: the files in the order they are converted
// (vw_convert's index), "most" the bytes of a file its converter can read
// at most (all the worker need hand over); the problems are the files
// refused for a name no ZIP entry can hold, and those left out because an
// earlier one gives the same names.
EMSCRIPTEN_KEEPALIVE const char* vw_plan(const char* paths) {
    std::vector<SourceFile> found;
    const std::string all = paths;
    for (std::size_t at = 0; at <= all.size();) {
        std::size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) {
            if (std::optional<SourceFile> f = frontend::source_file(all.substr(at, end - at))) found.push_back(*f);
        }
        at = end + 1;
    }
    std::sort(found.begin(), found.end(), frontend::shown_order);
    plan(run(), found);
    return run().text.c_str();
}

// Opens the disc image at `path` (an ISO 9660 file, a raw BIN image or a
// CUE sheet, in the worker's mounted files), lists it and reads its palette
// files, as vorkel-extract does for SOURCE `source`. Returns vw_plan's JSON,
// or {"fatal": message} in vorkel-extract's words when it cannot be read.
EMSCRIPTEN_KEEPALIVE const char* vw_open_image(const char* path, const char* source) {
    Run& r = run();
    r.image.reset();
    r.files.clear();
    auto fatal = [&](Msg msg, const std::string& reason) {
        r.image.reset();
        r.text = nlohmann::ordered_json{{"fatal", r.messages.text(msg, {source, reason})}}.dump();
        return r.text.c_str();
    };
    frontend::SourceListing listing;
    try {
        r.image = frontend::open_source(path);
        listing = r.image->list();
    } catch (const std::exception& e) {
        return fatal(Msg::CannotReadSource, e.what());
    }
    try {
        r.bank = frontend::palette_bank_from(*r.image);
    } catch (const std::exception& e) {
        return fatal(Msg::NoPalettes, e.what());
    }
    if (r.buffers.palette_bank.size() == 0) r.buffers = WorkBuffers::allocated();
    plan(r, listing.files);
    return r.text.c_str();
}

// Converts every planned file of the image vw_open_image opened, in one
// walk of its file system (the order its data lies on the disc): each file
// is reported with report_image_file once its outputs are made.
EMSCRIPTEN_KEEPALIVE void vw_convert_image() {
    Run& r = run();
    if (!r.image) return;
    r.image->read_files(r.files, [&](std::size_t index, std::unique_ptr<InputFile> input, const std::string& reason) {
        convert(r, r.files[index], input.get(), reason);
        report_image_file(static_cast<int>(index), static_cast<int>(r.outputs.size()));
        forget_last(r);
        return true;
    });
    r.image.reset();
}

// Converts planned file `index` from its bytes. Returns the number of
// outputs (vw_output_path, vw_output_data, vw_output_size); vw_failure
// tells whether the file failed, and why.
EMSCRIPTEN_KEEPALIVE int vw_convert(int index, const std::uint8_t* bytes, int size) {
    Run& r = run();
    forget_last(r);
    if (index < 0 || static_cast<std::size_t>(index) >= r.files.size() || size < 0) return 0;
    InputFile input;
    input.attach_memory(ConstByteSpan(bytes, static_cast<std::size_t>(size)));
    convert(r, r.files[static_cast<std::size_t>(index)], &input);
    return static_cast<int>(r.outputs.size());
}

// Planned file `index` could not be read, for `reason`: its failure, as
// vw_failure then gives it.
EMSCRIPTEN_KEEPALIVE const char* vw_read_failed(int index, const char* reason) {
    Run& r = run();
    forget_last(r);
    if (index >= 0 && static_cast<std::size_t>(index) < r.files.size()) {
        convert(r, r.files[static_cast<std::size_t>(index)], nullptr, reason);
    }
    return r.failure.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* vw_failure() { return run().failure.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* vw_output_path(int k) {
    return run().outputs.at(static_cast<std::size_t>(k)).path.c_str();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vw_output_data(int k) {
    return data_or_empty(run().outputs.at(static_cast<std::size_t>(k)).bytes);
}
EMSCRIPTEN_KEEPALIVE int vw_output_size(int k) {
    return static_cast<int>(run().outputs.at(static_cast<std::size_t>(k)).bytes.size());
}
// Lets go of the last file's outputs.
EMSCRIPTEN_KEEPALIVE void vw_release() { forget_last(run()); }

// Converts a made-up TITLE, TIBI and GAL file (screens and sprite frames
// of noise and ramps, pieces mirrored and not, a frame directory of each
// kind) and throws the outputs away. The engine first runs new code
// unoptimised and optimises what has run long enough: done while the page
// waits for the user's files, this takes the decoder, the drawing, the
// PNG encoder and the frame data past that before the first run, and
// grows the module's memory to what a conversion needs. It uses buffers of
// its own, so a run after it starts as it would without it.
EMSCRIPTEN_KEEPALIVE void vw_warm_up() {
    std::uint32_t noise = 1;
    auto next = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return noise >> 16;
    };
    auto put16 = [](std::vector<std::uint8_t>& b, std::size_t at, int v) {
        b[at] = static_cast<std::uint8_t>(v >> 8);
        b[at + 1] = static_cast<std::uint8_t>(v);
    };
    // One group of `frames` frames of `pieces` pieces of w x h pixels,
    // placed around the origin within `spread`, from pixels below `area`.
    auto group = [&](int frames, int pieces, int w, int h, int spread, std::int64_t area) {
        std::vector<std::uint8_t> g(static_cast<std::size_t>(2 + 2 * frames + 16 * frames * pieces), 0);
        g[1] = static_cast<std::uint8_t>(frames);
        for (int k = 0; k < frames; ++k) g[static_cast<std::size_t>(3 + 2 * k)] = static_cast<std::uint8_t>(pieces);
        for (int k = 0; k < frames * pieces; ++k) {
            const std::size_t r = static_cast<std::size_t>(2 + 2 * frames + 16 * k);
            put16(g, r, static_cast<int>(next() % static_cast<std::uint32_t>((area - w * h) / 16)));
            g[r + 3] = static_cast<std::uint8_t>(k % 16);
            put16(g, r + 4, w);
            put16(g, r + 6, h);
            g[r + 11] = k % 2 == 0 ? 0x10 : 0;
            put16(g, r + 12, static_cast<int>(next() % static_cast<std::uint32_t>(spread)) - spread / 2);
            put16(g, r + 14, static_cast<int>(next() % static_cast<std::uint32_t>(spread)) - spread / 2);
        }
        return g;
    };
    // 4-bit pixels two a byte: runs of one value, ramps, some zeros.
    auto pixels = [&](std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            b[i] = static_cast<std::uint8_t>(i % 97 < 20 ? 0 : next() % 8 == 0 ? next() : (i / 3) % 256);
    };
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;

    // TITLE: a stream of tile sheets, the palette after it.
    std::vector<std::uint8_t> sheets(98368);
    for (std::size_t i = 0; i < sheets.size(); ++i)
        sheets[i] = static_cast<std::uint8_t>(next() % 16 == 0 ? next() : (i / 8 + i / 320) % 64);
    std::vector<std::uint8_t> title = encode_packed_stream(sheets);
    title.resize(static_cast<std::size_t>(kTitlePaletteOffset) + 512, 0);
    for (std::size_t i = static_cast<std::size_t>(kTitlePaletteOffset); i < title.size(); ++i)
        title[i] = static_cast<std::uint8_t>(i * 37);
    files.emplace_back("TITLE.BIN", std::move(title));

    // TIBI: 13 chunks of 4 frames.
    std::vector<std::uint8_t> tibi;
    for (int i = 0; i < kTibiChunks; ++i) {
        const std::size_t at = tibi.size(), pixel_bytes = static_cast<std::size_t>(tibi_pixel_bytes[i]);
        tibi.resize(at + pixel_bytes + static_cast<std::size_t>(tibi_directory_bytes[i]), 0);
        pixels(tibi, at, at + pixel_bytes);
        const std::vector<std::uint8_t> g = group(4, 3, 16, 24, 64, 2 * kTibiExpandedBytes);
        std::copy(g.begin(), g.end(), tibi.begin() + static_cast<std::ptrdiff_t>(at + pixel_bytes));
    }
    files.emplace_back("TIBI.BIN", std::move(tibi));

    // GAL: three segments of 6 frames; the others are past the file's end.
    std::vector<std::uint8_t> gal;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t packed = 4096;
        std::vector<std::uint8_t> segment(static_cast<std::size_t>(gal_pixel_start[i] + packed), 0);
        const std::vector<std::uint8_t> g = group(6, 2, 24, 32, 96, 2 * packed);
        std::copy(g.begin(), g.end(), segment.begin() + static_cast<std::ptrdiff_t>(gal_directory_start[i]));
        pixels(segment, static_cast<std::size_t>(gal_pixel_start[i]), segment.size());
        const std::vector<std::uint8_t> stream = encode_packed_stream(segment);
        gal.insert(gal.end(), stream.begin(), stream.end());
        gal.resize((gal.size() + 0x7FF) & ~std::size_t{0x7FF}, 0);
    }
    files.emplace_back("GAL.BIN", std::move(gal));

    Run warm;
    warm.buffers = WorkBuffers::allocated();
    warm.bank.resize(kPaletteBankBytes);
    for (std::size_t i = 0; i < warm.bank.size(); ++i) warm.bank[i] = static_cast<std::uint8_t>(next());
    for (const auto& [name, bytes] : files) {
        const std::optional<SourceFile> file = frontend::source_file(name);
        if (!file) continue;
        InputFile input;
        input.attach_memory(ConstByteSpan(bytes.data(), bytes.size()));
        convert(warm, *file, &input);
    }
}

// An edited picture (or sheet JSON) for the next vw_pack: its path below
// the edited tree's root, '/' between parts, and its bytes (copied).
EMSCRIPTEN_KEEPALIVE void vw_pack_edited(const char* path, const std::uint8_t* bytes, int size) {
    PackRun& p = pack_run();
    p.edited.push_back({path, std::vector<std::uint8_t>(bytes, bytes + std::max(size, 0))});
}

// Puts the pictures vw_pack_edited handed over back into the source as
// vorkel-pack does, and lets go of them. `options` is JSON:
//   {"source": SOURCE's path in the worker's files (a directory or an image),
//    "edited": EDITED's name in messages, "outdir": OUTDIR's name,
//    "image": OUT ("" for loose files), "dryRun": bool, "language": "en"|"ja",
//    "inputs": [the page's files of the source, by their paths in the worker's files]}
// Returns JSON: {"exit", "lines": [{"err", "text"}],
//   "files": [{"path", "changed": [picture path...], "pictures": n}],
//   "image": null | {"outputs": [{"name", "parts": [{"file", "start", "end"} | {"bytes": n}]}]}}
// with the files' bytes (vw_pack_file_data), their pictures (vw_pack_picture_*)
// and the parts' new bytes (vw_pack_part_*) there until the next vw_pack.
// Edited paths that break the name rule are left out, each said on a line
// of its own before the run's (vorkel-pack, reading a directory, never meets
// one), and make the exit code at least 1.
EMSCRIPTEN_KEEPALIVE const char* vw_pack(const char* options) {
    PackRun& p = pack_run();
    p.kept = {};
    p.pictures.clear();
    const nlohmann::json in = nlohmann::json::parse(options, nullptr, false);
    const auto str = [&](const char* key) {
        return in.is_object() && in.contains(key) && in[key].is_string() ? in[key].get<std::string>() : std::string();
    };
    pack::Options o;
    o.source = str("source");
    o.edited = str("edited");
    o.outdir = str("outdir");
    o.image = str("image");
    o.dry_run = in.is_object() && in.value("dryRun", false);
    std::vector<std::string> inputs;
    if (in.is_object() && in.contains("inputs") && in["inputs"].is_array())
        for (const auto& v : in["inputs"])
            if (v.is_string()) inputs.push_back(v.get<std::string>());

    frontend::Messages messages(pack::pack_messages(), str("language") == "ja");
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    messages.send_lines_to([&lines](bool error, const std::string& line) {
        lines.push_back({{"err", error}, {"text", line}});
    });
    const pack::MemoryTree tree(o.edited, std::move(p.edited));
    p.edited.clear();
    for (const pack::MemoryTree::Refused& r : tree.refused())
        messages.say(pack::Msg::UnusableName, {join_path(o.edited, r.path), r.reason});
    int exit = pack::kCannotStart;
    try {
        exit = pack::run_pack(o, messages, tree, p.kept);
    } catch (const std::exception& e) {
        messages.say(pack::Msg::CannotReadSource, {o.source, e.what()});
    }
    if (!tree.refused().empty() && exit == pack::kAllPacked) exit = pack::kSomeRefused;

    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    const std::vector<std::uint8_t> bank = bank_after(o.source, p.kept, run().bank);
    const std::string root = o.edited + "/";
    for (const pack::KeptFile& f : p.kept.files) {
        std::vector<OutputFile>& pictures = p.pictures.emplace_back();
        nlohmann::ordered_json changed = nlohmann::ordered_json::array();
        std::set<std::string> stems;
        for (const std::string& where : f.changed) {
            changed.push_back(where.starts_with(root) ? where.substr(root.size()) : where);
            stems.insert(changed_stem(where));
        }
        if (const std::optional<SourceFile> source = frontend::source_file(f.stored); source && !bank.empty()) {
            InputFile input;
            input.attach_memory(f.bytes);
            PictureOutputs to(*source, stems, pictures);
            const frontend::ConvertSettings settings{.bank = bank, .extension = ".png", .version = kVersion};
            try {
                frontend::convert_file(*source, &input, "", run().buffers, settings, to);
            } catch (const std::exception&) {
                pictures.clear();
            }
        }
        files.push_back({{"path", f.path}, {"changed", changed}, {"pictures", pictures.size()}});
    }
    nlohmann::ordered_json image = nullptr;
    if (!o.image.empty() && !p.kept.image.empty()) {
        nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
        for (const frontend::ImageOutput& out : p.kept.image) {
            nlohmann::ordered_json parts = nlohmann::ordered_json::array();
            for (std::size_t k = 0; k < out.parts.size(); ++k) {
                const frontend::ImagePart& part = out.parts[k];
                if (part.input < 0) {
                    parts.push_back({{"bytes", k}});
                } else {
                    const std::string& from = p.kept.image_inputs.at(static_cast<std::size_t>(part.input));
                    parts.push_back({{"file", input_index(from, inputs)}, {"start", part.start}, {"end", part.end}});
                }
            }
            outputs.push_back({{"name", split_path(out.path).name}, {"parts", parts}});
        }
        image = {{"outputs", outputs}};
    }
    p.text = nlohmann::ordered_json{{"exit", exit}, {"lines", lines}, {"files", files}, {"image", image}}.dump();
    return p.text.c_str();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* vw_pack_file_data(int k) {
    return data_or_empty(pack_run().kept.files.at(static_cast<std::size_t>(k)).bytes);
}
EMSCRIPTEN_KEEPALIVE int vw_pack_file_size(int k) {
    return static_cast<int>(pack_run().kept.files.at(static_cast<std::size_t>(k)).bytes.size());
}
EMSCRIPTEN_KEEPALIVE const char* vw_pack_picture_path(int k, int j) {
    return pack_run().pictures.at(static_cast<std::size_t>(k)).at(static_cast<std::size_t>(j)).path.c_str();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vw_pack_picture_data(int k, int j) {
    return data_or_empty(pack_run().pictures.at(static_cast<std::size_t>(k)).at(static_cast<std::size_t>(j)).bytes);
}
EMSCRIPTEN_KEEPALIVE int vw_pack_picture_size(int k, int j) {
    return static_cast<int>(
        pack_run().pictures.at(static_cast<std::size_t>(k)).at(static_cast<std::size_t>(j)).bytes.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vw_pack_part_data(int o, int k) {
    return data_or_empty(
        pack_run().kept.image.at(static_cast<std::size_t>(o)).parts.at(static_cast<std::size_t>(k)).bytes);
}
EMSCRIPTEN_KEEPALIVE int vw_pack_part_size(int o, int k) {
    return static_cast<int>(
        pack_run().kept.image.at(static_cast<std::size_t>(o)).parts.at(static_cast<std::size_t>(k)).bytes.size());
}
// Lets go of the last vw_pack's outputs.
EMSCRIPTEN_KEEPALIVE void vw_pack_release() {
    PackRun& p = pack_run();
    p.kept = {};
    p.pictures.clear();
    p.text.clear();
}

}  // extern "C"

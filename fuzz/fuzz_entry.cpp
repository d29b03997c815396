#include "fuzz/fuzz_entry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

#include "converters/converters.h"
#include "converters/gal_tables.h"
#include "converters/palette_bank.h"
#include "converters/registry.h"
#include "converters/tibi_tables.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "frontend/cue_sheet.h"
#include "frontend/disc_image.h"
#include "image/bmp.h"
#include "image/colour.h"
#include "image/picture.h"
#include "image/picture_file.h"
#include "packed/decoder.h"
#include "packed/encoder.h"

namespace vorkel::fuzz {
namespace {

constexpr std::uint32_t kPixelOffset = 54 + 4 * 256;

struct NamedTarget {
    Target target;
    std::string_view name;
};

constexpr std::array<NamedTarget, 12> kTargets = {{
    {Target::Decoder, "decoder"},
    {Target::RoundTrip, "roundtrip"},
    {Target::RawScreen, "raw_screen"},
    {Target::Title, "title"},
    {Target::Opening, "opening"},
    {Target::Gal, "gal"},
    {Target::Tibi, "tibi"},
    {Target::GalSegment, "gal_segment"},
    {Target::TibiChunk, "tibi_chunk"},
    {Target::CueSheet, "cue_sheet"},
    {Target::DiscImage, "disc_image"},
    {Target::PictureFile, "picture_file"},
}};

// Thrown by the picture sink to end a run that has made enough pictures.
struct EnoughPictures {};

// The buffers and input of a conversion, as a converter finds them.
struct State {
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
};

// One state for the whole process, put back to what a fresh one holds
// before every input: allocating its 2 MiB of buffers per input would cost
// more than most inputs take.
State& fresh_state() {
    static State state;
    state.b.reset();
    state.input.close();
    return state;
}

std::uint32_t le32(ConstByteSpan b, std::size_t at) { return read_le32_at(b, static_cast<std::int64_t>(at)); }
std::uint16_t le16(ConstByteSpan b, std::size_t at) {
    return static_cast<std::uint16_t>(byte_at(b, static_cast<std::int64_t>(at)) |
                                      byte_at(b, static_cast<std::int64_t>(at) + 1) << 8);
}

std::string mismatch(const char* what, std::int64_t seen, std::int64_t expected) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s: %lld, expected %lld", what, static_cast<long long>(seen),
                  static_cast<long long>(expected));
    return buf;
}

// Where the file position must be after one stream that started at
// `start` in an input of `size` bytes: past the length word and, when the
// length is accepted, past the coded bytes and filler, never past the end.
std::int64_t position_after_stream(ConstByteSpan input, std::int64_t start) {
    const auto size = static_cast<std::int64_t>(input.size());
    if (start + 4 > size) return size;
    const auto length = static_cast<std::int32_t>(read_le32_at(input, start));
    std::int64_t end = start + 4;
    if (length > 0 && length < kMaxPackedLength) end += (std::int64_t{length} + 3) & ~std::int64_t{3};
    return std::min(end, size);
}

// Decodes one stream and checks what the decoder promises: the file
// position after it, the result's range, and that bytes past the result
// keep what they held. `held` is the WorkBuffer's content up to `held_end`
// (beyond it the buffer is known to be zero); it is updated for the next
// stream.
std::string check_one_stream(State& state, ConstByteSpan input, const char* which, std::vector<std::uint8_t>& held) {
    const std::int64_t start = state.input.tell();
    const std::int64_t result = decode_packed_stream(state.b, state.input);
    const std::int64_t expected_position = position_after_stream(input, start);
    if (state.input.tell() != expected_position) {
        return std::string(which) + " " + mismatch("file position", state.input.tell(), expected_position);
    }
    bool accepted = false;
    if (start + 4 <= static_cast<std::int64_t>(input.size())) {
        const auto length = static_cast<std::int32_t>(read_le32_at(input, start));
        accepted = length > 0 && length < kMaxPackedLength;
    }
    std::size_t from = 0;  // bytes from here on must be as they were
    if (!accepted) {
        if (result != -1) return std::string(which) + " " + mismatch("result of a rejected stream", result, -1);
    } else {
        if (result < 1 || result > static_cast<std::int64_t>(kWorkBytes)) {
            return std::string(which) + " " + mismatch("result out of range", result, 1);
        }
        from = static_cast<std::size_t>(result);
    }
    // Plain memcmp calls: a byte loop here would be traced by the
    // fuzzer's instrumentation and cost more than the decoding.
    static const std::vector<std::uint8_t> zeros(kWorkBytes, 0);
    const auto& work = state.b.work;
    if (from < held.size() && std::memcmp(work.data() + from, held.data() + from, held.size() - from) != 0) {
        return std::string(which) + ": a byte it did not decode changed";
    }
    const std::size_t zero_from = std::max(from, held.size());
    if (std::memcmp(work.data() + zero_from, zeros.data(), work.size() - zero_from) != 0) {
        return std::string(which) + ": a byte it did not decode changed";
    }
    const std::size_t end = std::max(from, held.size());
    held.assign(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(end));
    return {};
}

std::string run_decoder(const std::uint8_t* data, std::size_t size) {
    State& state = fresh_state();
    const ConstByteSpan input(data, size);
    state.input.attach_memory(input);
    std::vector<std::uint8_t> held;
    // The second stream starts where the first left the file and decodes
    // over the first one's output, ring and PackedBuffer leftovers.
    std::string failure = check_one_stream(state, input, "first stream", held);
    if (failure.empty()) failure = check_one_stream(state, input, "second stream", held);
    return failure;
}

std::string run_round_trip(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    // Spread the input over a longer stretch now and then, so long matches
    // and runs (which short inputs rarely contain) are tried as well.
    std::vector<std::uint8_t> original(data, data + size);
    if (size > 2 && data[0] == 0xA5) {
        const std::size_t repeat = std::min<std::size_t>(data[1] % 32 + 1, 0x10000 / size + 1);
        for (std::size_t k = 1; k < repeat; ++k) original.insert(original.end(), data, data + size);
    }
    std::vector<std::uint8_t> stream;
    try {
        stream = encode_packed_stream(original);
    } catch (const std::invalid_argument&) {
        return {};  // refused input is the encoder's documented answer
    }
    if (stream.size() % 4 != 0)
        return mismatch("stream length not a multiple of 4", static_cast<std::int64_t>(stream.size()), 0);
    State& state = fresh_state();
    state.input.attach_memory(stream);
    const std::int64_t result = decode_packed_stream(state.b, state.input);
    if (result != static_cast<std::int64_t>(original.size())) {
        return mismatch("decoded length", result, static_cast<std::int64_t>(original.size()));
    }
    if (!std::equal(original.begin(), original.end(), state.b.work.begin()))
        return "decoded bytes differ from the input";
    if (state.input.tell() != static_cast<std::int64_t>(stream.size())) {
        return mismatch("stream not consumed exactly", state.input.tell(), static_cast<std::int64_t>(stream.size()));
    }
    return {};
}

// The picture suffix the k-th picture of a kind must carry, written out
// independently of the writer's own naming code.
std::string expected_suffix(Target target, int k) {
    char buf[16] = "";
    if (target == Target::Opening) std::snprintf(buf, sizeof buf, "%02X", k);
    if (target == Target::Gal || target == Target::Tibi || target == Target::GalSegment ||
        target == Target::TibiChunk) {
        std::snprintf(buf, sizeof buf, "%03X", k);
    }
    return buf;
}

// A fresh state as the converters find it after a program's set-up: the
// fixed PaletteBank loaded.
State& converter_state() {
    State& state = fresh_state();
    std::copy(fixed_palette_bank().begin(), fixed_palette_bank().end(), state.b.palette_bank.begin());
    return state;
}

// Checks every picture a converter hands over: the k-th one must be named
// base + the k-th suffix of the target's kind, be of the kind, have its
// pixels and palette in full, its pieces where the wrap puts them, and its
// BMP file must be the picture. Stops the run after kMaxPictures pictures
// or at the first bad one.
class CheckingSink : public PictureSink {
public:
    CheckingSink(Target target, std::string base, InputKind kind)
        : target_(target), base_(std::move(base)), kind_(kind) {}

    void picture(const Picture& p) override {
        const std::string name = picture_stem(p) + ".BMP";
        const std::string want = base_ + expected_suffix(target_, pictures) + ".BMP";
        if (name != want) {
            failure = "picture " + std::to_string(pictures) + " named " + name + ", expected " + want;
        } else if (p.kind != kind_) {
            failure = name + ": picture of another kind";
        } else if (p.palette.size() != kPaletteBytes || p.width <= 0 || p.height <= 0 ||
                   p.pixels.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height)) {
            failure = name + ": pixels or palette not whole";
        } else if (std::any_of(p.pieces.begin(), p.pieces.end(), [](const DrawnPiece& d) {
                       return d.x < 0 || d.x > 0xFFFF || d.y < 0 || d.y > 0xFFFF || d.subpalette < 0 ||
                              d.subpalette > 15;
                   })) {
            failure = name + ": a piece outside the 16-bit positions or sub-palettes";
        } else {
            const std::string bad = check_bmp(encode_bmp(p), p.width, p.height, p.pixels);
            if (!bad.empty()) failure = name + ": " + bad;
        }
        if (++pictures >= kMaxPictures || !failure.empty()) throw EnoughPictures{};
    }

    int pictures = 0;
    std::string failure;

private:
    Target target_;
    std::string base_;
    InputKind kind_;
};

// Runs `convert` with a checking sink; returns "" or what went wrong.
template <typename Convert>
std::string check_pictures(CheckingSink& sink, Convert&& convert) {
    try {
        convert();
    } catch (const EnoughPictures&) {
        return sink.failure;  // the cap, or the first bad picture
    } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
    }
    return sink.failure;
}

std::string run_converter(Target target, const std::uint8_t* data, std::size_t size) {
    const ConverterKind* kind = converter_named(target_name(target));
    if (kind == nullptr) return "not a converter target";
    State& state = converter_state();
    state.input.attach_memory(ConstByteSpan(data, size));

    // A raw screen's fifth character picks where the screen lies; the first
    // byte of the file (which no screen reaches) picks the name.
    const std::string base = kind->kind == InputKind::RawScreen
                                 ? std::string("ABD_") + "0123456789ABC"[size == 0 ? 0 : data[0] % 13]
                                 : std::string(kind->sample_base);
    CheckingSink sink(target, base, kind->kind);
    const std::string failure = check_pictures(sink, [&] { kind->convert(state.b, state.input, base, sink); });
    if (!failure.empty() || sink.pictures >= kMaxPictures) return failure;

    // Pictures a whole run must make, whatever the bytes say.
    if (kind->pictures >= 0 && sink.pictures != kind->pictures)
        return mismatch("pictures made", sink.pictures, kind->pictures);
    return {};
}

// One GAL segment as if its stream had decoded to the input's bytes after
// the first: they stand at WorkBuffer offset 0 and the decoded length is
// their count.
std::string run_gal_segment(const std::uint8_t* data, std::size_t size) {
    State& state = converter_state();
    const int selector = size == 0 ? 0 : data[0];
    const int segment = selector % kGalSegments;
    const std::size_t decoded = std::min(size == 0 ? 0 : size - 1, state.b.work.size());
    if (decoded > 0) std::memcpy(state.b.work.data(), data + 1, decoded);

    GalRun carried = begin_gal(state.b);
    // A segment that does not start a palette slot goes on from where its
    // slot's earlier segments left the running offset: here 8 sub-palettes
    // further for every 39 in the first byte, up to 48, which takes the
    // last slot past the end of the PaletteBank.
    carried.palette_offset = segment / 3 * kGalPaletteSlotBytes + 256 * (selector / kGalSegments);
    CheckingSink sink(Target::GalSegment, "GAL", InputKind::Gal);
    return check_pictures(
        sink, [&] { convert_gal_segment(state.b, "GAL", segment, static_cast<std::int64_t>(decoded), carried, sink); });
}

// One TIBI chunk read from the input's bytes after the first, as the
// converter reads it from a file.
std::string run_tibi_chunk(const std::uint8_t* data, std::size_t size) {
    State& state = converter_state();
    const int chunk = size == 0 ? 0 : data[0] % kTibiChunks;
    state.input.attach_memory(size == 0 ? ConstByteSpan() : ConstByteSpan(data + 1, size - 1));

    std::int64_t frame = begin_tibi(state.b);
    CheckingSink sink(Target::TibiChunk, "TIBI", InputKind::Tibi);
    return check_pictures(sink, [&] {
        read_tibi_chunk(state.b, state.input, chunk);
        convert_tibi_chunk(state.b, "TIBI", chunk, frame, sink);
    });
}

// A CUE sheet: parsing ends on any bytes, and what it finds holds together.
std::string run_cue_sheet(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    frontend::CueSheet sheet;
    try {
        sheet = frontend::parse_cue(text);
    } catch (const std::runtime_error& e) {
        return std::string(e.what()).empty() ? "a refused sheet gives no reason" : std::string();
    }
    if (sheet.tracks.empty()) return "a sheet without tracks was accepted";
    try {
        if (frontend::first_data_track(sheet).start_byte < 0) return "a data track starts before its file";
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).empty()) return "no data track and no reason";
    }
    return {};
}

// A disc image in memory: the walk of its file system, the one walk that
// reads every file and the reading of its first files alone (by a walk and
// where the listing placed them) end, and stay
// inside the image, whatever its sectors say; the one walk hands every file
// once. (Its bytes are not compared with a file read alone: on an image
// whose file data overlaps its directories, a walk that reads the data
// meets other names than one that passes over it.)
std::string run_disc_image(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    constexpr frontend::SectorLayout kLayouts[] = {frontend::SectorLayout::Cooked, frontend::SectorLayout::Mode1Raw,
                                                   frontend::SectorLayout::Mode2Raw};
    const auto reader =
        frontend::SectorReader::over_memory(std::vector<std::uint8_t>(data + 1, data + size), kLayouts[data[0] % 3]);
    std::vector<frontend::ImageEntry> entries;
    try {
        entries = frontend::list_image(*reader);
    } catch (const std::runtime_error&) {
        return {};  // a refused image is the documented answer
    }
    std::vector<std::string> paths;
    // Each read as the image source reads it: a graphics file up to its
    // kind's largest read.
    std::vector<frontend::ImageRead> reads;
    for (const frontend::ImageEntry& e : entries) {
        paths.push_back(e.path);
        const ConverterKind* kind = converter_for(base_name_of(e.path.substr(e.path.rfind('/') + 1)));
        reads.push_back({e.path, kind != nullptr ? kind->max_read_bytes : std::numeric_limits<std::int64_t>::max()});
    }
    std::vector<int> handed(paths.size(), 0);
    std::string problem;
    frontend::read_image_files(*reader, reads,
                               [&](std::size_t k, std::vector<std::uint8_t> bytes, const std::string& reason) {
                                   if (k >= paths.size()) {
                                       problem = "an index that names no path";
                                       return false;
                                   }
                                   if (++handed[k] > 1) problem = "a file handed twice";
                                   if (!reason.empty() && !bytes.empty()) problem = "a failed file with bytes";
                                   if (static_cast<std::int64_t>(bytes.size()) > reader->size())
                                       problem = "a file larger than its image";
                                   return true;
                               });
    if (!problem.empty()) return problem;
    if (std::count(handed.begin(), handed.end(), 1) != static_cast<std::ptrdiff_t>(handed.size()))
        return "a file the walk never handed";
    // The first files alone: found by a walk, and where the listing placed them.
    for (std::size_t k = 0; k < paths.size() && k < 4; ++k) {
        for (const bool listed : {false, true}) {
            try {
                const std::vector<std::uint8_t> bytes = listed ? frontend::read_listed_file(*reader, entries[k])
                                                               : frontend::read_image_file(*reader, paths[k]);
                if (static_cast<std::int64_t>(bytes.size()) > reader->size()) return "a file larger than its image";
            } catch (const std::runtime_error&) {
            }
        }
    }
    return {};
}

// An edited picture file: the reader ends on any bytes and either refuses
// them with a reason or gives a picture that holds together, which the BMP
// writer and the reader then carry through unchanged.
std::string run_picture_file(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const PictureFileFormat format = (data[0] & 1) == 0 ? PictureFileFormat::Png : PictureFileFormat::Bmp;
    PictureFile p;
    std::string error;
    if (!read_picture_file(ConstByteSpan(data + 1, size - 1), format, p, error)) {
        if (error.empty()) return "a refused picture gives no reason";
        if (!p.pixels.empty()) return "a refused picture keeps pixels";
        return {};
    }
    if (p.width <= 0 || p.height <= 0 || p.width > kMaxPictureFileSide || p.height > kMaxPictureFileSide) {
        return "a picture of an unusable size was accepted";
    }
    if (p.pixels.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height)) {
        return "the pixels do not fill the picture";
    }
    if (p.palette_entries < 1 || p.palette_entries > 256) return "a palette of no or too many entries";
    for (std::uint8_t v : p.pixels) {
        if (v >= p.palette_entries) return "a pixel uses an entry the palette lacks";
    }
    if (p.pixels.size() > (std::size_t{1} << 20)) return {};
    OwnedPicture owned;
    owned.width = p.width;
    owned.height = p.height;
    owned.pixels = p.pixels;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint16_t w = colour15_word(p.palette[i]);
        owned.palette[2 * i] = static_cast<std::uint8_t>(w >> 8);
        owned.palette[2 * i + 1] = static_cast<std::uint8_t>(w & 0xFF);
    }
    const std::vector<std::uint8_t> bmp = encode_bmp(owned.view());
    PictureFile again;
    if (!read_picture_file(bmp, PictureFileFormat::Bmp, again, error)) return "its own BMP is refused: " + error;
    if (again.pixels != p.pixels || again.width != p.width) return "its own BMP reads back different pixels";
    for (std::size_t i = 0; i < 256; ++i) {
        if ((again.palette[i].r >> 3) != (p.palette[i].r >> 3) || (again.palette[i].b >> 3) != (p.palette[i].b >> 3)) {
            return "its own BMP reads back a different palette";
        }
    }
    return {};
}

}  // namespace

const std::vector<Target>& all_targets() {
    static const std::vector<Target> targets = [] {
        std::vector<Target> t;
        for (const auto& n : kTargets) t.push_back(n.target);
        return t;
    }();
    return targets;
}

std::string_view target_name(Target target) {
    for (const auto& n : kTargets) {
        if (n.target == target) return n.name;
    }
    return "unknown";
}

std::optional<Target> target_from_name(std::string_view name) {
    for (const auto& n : kTargets) {
        if (n.name == name) return n.target;
    }
    return std::nullopt;
}

const std::vector<std::uint8_t>& fixed_palette_bank() {
    static const std::vector<std::uint8_t> bank = [] {
        InputFile pal, zero;
        pal.attach_memory(sample::make_pal_bin(sample::sample_sub_palettes()));
        zero.attach_memory(sample::make_zero_file(sample::sample_full_palette()));
        WorkBuffers b;
        b.palette_bank.allocate(kPaletteBankBytes);
        fill_palette_bank(b, pal, zero);
        return std::vector<std::uint8_t>(b.palette_bank);
    }();
    return bank;
}

std::string check_bmp(ConstByteSpan bmp, std::int32_t width, std::int32_t height, ConstByteSpan canvas) {
    if (width <= 0 || height <= 0) return mismatch("canvas size", width, height);
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::size_t pad = (4 - w % 4) % 4;
    const std::size_t expected_size = kPixelOffset + (w + pad) * h;
    if (bmp.size() != expected_size)
        return mismatch("byte count", static_cast<std::int64_t>(bmp.size()), static_cast<std::int64_t>(expected_size));
    if (bmp[0] != 'B' || bmp[1] != 'M') return "signature is not BM";

    struct Field {
        const char* name;
        std::size_t offset;
        int bytes;
        std::uint32_t value;
    };
    const Field fields[] = {
        {"size field", 2, 4, static_cast<std::uint32_t>(expected_size)},
        {"reserved", 6, 4, 0},
        {"pixel offset", 10, 4, kPixelOffset},
        {"info header size", 14, 4, 40},
        {"width", 18, 4, static_cast<std::uint32_t>(width)},
        {"height", 22, 4, static_cast<std::uint32_t>(height)},
        {"planes", 26, 2, 1},
        {"bits per pixel", 28, 2, 8},
        {"compression", 30, 4, 0},
        {"image size", 34, 4, 0},
        {"x resolution", 38, 4, 0},
        {"y resolution", 42, 4, 0},
        {"colours used", 46, 4, 256},
        {"important colours", 50, 4, 0},
    };
    for (const Field& f : fields) {
        const std::uint32_t seen = f.bytes == 4 ? le32(bmp, f.offset) : le16(bmp, f.offset);
        if (seen != f.value) return mismatch(f.name, seen, f.value);
    }
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint8_t* e = bmp.data() + 54 + 4 * i;
        if (e[3] != 0 || (e[0] & 7) != 0 || (e[1] & 7) != 0 || (e[2] & 7) != 0) {
            return mismatch("palette entry not a 15-bit colour", static_cast<std::int64_t>(i), 0);
        }
    }
    if (canvas.size() < w * h) return "canvas smaller than its size";
    for (std::size_t row = 0; row < h; ++row) {
        const std::uint8_t* file_row = bmp.data() + kPixelOffset + (w + pad) * (h - 1 - row);
        if (!std::equal(file_row, file_row + w, canvas.data() + row * w)) {
            return mismatch("pixel row differs from the canvas", static_cast<std::int64_t>(row), 0);
        }
        if (std::any_of(file_row + w, file_row + w + pad, [](std::uint8_t b) { return b != 0; })) {
            return mismatch("row padding not zero", static_cast<std::int64_t>(row), 0);
        }
    }
    return {};
}

std::string run_input(Target target, const std::uint8_t* data, std::size_t size) {
    if (size == 0) data = nullptr;
    switch (target) {
        case Target::Decoder: return run_decoder(data, size);
        case Target::RoundTrip: return run_round_trip(data, size);
        case Target::GalSegment: return run_gal_segment(data, size);
        case Target::TibiChunk: return run_tibi_chunk(data, size);
        case Target::CueSheet: return run_cue_sheet(data, size);
        case Target::DiscImage: return run_disc_image(data, size);
        case Target::PictureFile: return run_picture_file(data, size);
        default: return run_converter(target, data, size);
    }
}

}  // namespace vorkel::fuzz

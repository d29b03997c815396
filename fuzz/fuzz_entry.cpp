#include "fuzz/fuzz_entry.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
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
#include "frontend/source.h"
#include "fuzz/writer_targets.h"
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

constexpr std::array<NamedTarget, 20> kTargets = {{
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
    {Target::RawScreenEdit, "raw_screen_edit"},
    {Target::TitleEdit, "title_edit"},
    {Target::OpeningEdit, "opening_edit"},
    {Target::GalEdit, "gal_edit"},
    {Target::TibiEdit, "tibi_edit"},
    {Target::PngWriter, "png_writer"},
    {Target::AnimationWriter, "animation_writer"},
    {Target::DiscFile, "disc_file"},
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

// A second state, for the decoder's careful path: it decodes the same
// streams as the fast path does on fresh_state(), and the two must agree.
State& fresh_careful_state() {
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
// stream. `careful` decodes the same stream on the careful path, and must
// give the same result, file position and WorkBuffer.
std::string check_one_stream(State& state, State& careful, ConstByteSpan input, const char* which,
                             std::vector<std::uint8_t>& held) {
    const std::int64_t start = state.input.tell();
    const std::int64_t result = decode_packed_stream(state.b, state.input);
    const std::int64_t careful_result = decode_packed_stream(careful.b, careful.input, DecodePath::careful);
    if (careful_result != result)
        return std::string(which) + " " + mismatch("careful path's result", careful_result, result);
    if (careful.input.tell() != state.input.tell()) {
        return std::string(which) + " " +
               mismatch("careful path's file position", careful.input.tell(), state.input.tell());
    }
    if (std::memcmp(careful.b.work.data(), state.b.work.data(), state.b.work.size()) != 0) {
        return std::string(which) + ": the careful path's WorkBuffer differs";
    }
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
    State& careful = fresh_careful_state();
    const ConstByteSpan input(data, size);
    state.input.attach_memory(input);
    careful.input.attach_memory(input);
    std::vector<std::uint8_t> held;
    // The second stream starts where the first left the file and decodes
    // over the first one's output, ring and PackedBuffer leftovers.
    std::string failure = check_one_stream(state, careful, input, "first stream", held);
    if (failure.empty()) failure = check_one_stream(state, careful, input, "second stream", held);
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
    // The careful path gives the input back too.
    State& careful = fresh_careful_state();
    careful.input.attach_memory(stream);
    const std::int64_t careful_result = decode_packed_stream(careful.b, careful.input, DecodePath::careful);
    if (careful_result != result) return mismatch("careful path's decoded length", careful_result, result);
    if (!std::equal(original.begin(), original.end(), careful.b.work.begin()))
        return "the careful path's decoded bytes differ from the input";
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
    const auto per_pixel = static_cast<std::size_t>(bytes_per_pixel(p.layout));
    if (p.pixels.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * per_pixel) {
        return "the pixels do not fill the picture";
    }
    // A form read by its colours holds RGBA, which has no palette to check
    // and no indexed BMP to carry it through.
    if (p.layout != PixelLayout::Indexed8) return {};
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

// --- Edited pictures back into a file -----------------------------------------

// A picture as a converter made it, kept for comparing.
struct Kept {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> palette;
};

class KeepingSink : public PictureSink {
public:
    explicit KeepingSink(std::size_t most) : most_(most) {}
    void picture(const Picture& p) override {
        kept.push_back({p.width, p.height, std::vector<std::uint8_t>(p.pixels.begin(), p.pixels.end()),
                        std::vector<std::uint8_t>(p.palette.begin(), p.palette.end())});
        if (kept.size() >= most_) throw EnoughPictures{};
    }
    std::vector<Kept> kept;

private:
    std::size_t most_;
};

// The pictures `bytes` make as a file of `kind` named `base`, up to `most`
// of them (then `whole` is false).
std::vector<Kept> pictures_of(const ConverterKind& kind, const std::string& base, ConstByteSpan bytes, std::size_t most,
                              bool& whole) {
    State& state = converter_state();
    state.input.attach_memory(bytes);
    KeepingSink sink(most);
    whole = true;
    try {
        kind.convert(state.b, state.input, base, sink);
    } catch (const EnoughPictures&) {
        whole = false;
    }
    return std::move(sink.kept);
}

PaletteWords words_of(const std::vector<std::uint8_t>& palette) {
    PaletteWords w{};
    for (std::size_t i = 0; i < w.size() && 2 * i + 1 < palette.size(); ++i)
        w[i] = static_cast<std::uint16_t>(palette[2 * i] << 8 | palette[2 * i + 1]);
    return w;
}

// Whether the encoder gave a refusal rather than bytes.
bool refused(const Encoded& e) { return e.problem.has_value(); }

// An archive making more frames than this is refused by the edit targets'
// requests: past the first few frames the same tracing runs again.
constexpr std::int64_t kMaxEditFrames = 48;

// How the edit targets read their input: byte 0 holds the number of edits
// (low four bits), whether the file may grow (bit 4) and whether frames are
// handed over by a loader instead of whole (bit 5); byte 1 picks a raw
// screen's name; then the edits, kEditBytes each; the rest is the file.
constexpr std::size_t kEditBytes = 7;
constexpr std::size_t kEditHeader = 2;

// One edit as an editor makes it: which picture, where, and how the new
// value is chosen. Byte 0 picks the picture (bit 7 set: a screen's palette
// word instead, entry x & 255 becoming (value << 8 | mode)); bytes 1 to 4
// are x and y, taken modulo the picture's size; byte 5 is a value; byte 6
// the mode: its low two bits choose the new value (0: the value byte as it
// is, any index; 1: the value's colour in the sub-palette the pixel shows
// now; 2: 0; 3: the pixel at a nearby place the value byte gives), bit 2
// paints a rectangle of (bits 3 to 5) x (bits 6 and 7) steps of 4 pixels
// instead of one pixel.
void apply_edit(const std::uint8_t* e, std::vector<std::vector<std::uint8_t>>& wanted, std::vector<PaletteWords>& words,
                const std::vector<Kept>& before, bool screens) {
    if (wanted.empty()) return;
    const std::size_t p = (e[0] & 0x7F) % wanted.size();
    if (screens && (e[0] & 0x80) != 0) {
        words[p][e[1]] = static_cast<std::uint16_t>(e[5] << 8 | e[6]);
        return;
    }
    const std::int64_t width = before[p].width, height = before[p].height;
    if (width <= 0 || height <= 0 || wanted[p].size() != static_cast<std::size_t>(width * height)) return;
    const std::int64_t x0 = (e[1] | e[2] << 8) % width, y0 = (e[3] | e[4] << 8) % height;
    const std::uint8_t value = e[5], mode = e[6];
    const bool rectangle = (mode & 4) != 0;
    const std::int64_t w = rectangle ? 4 * ((mode >> 3 & 7) + 1) : 1, h = rectangle ? 4 * ((mode >> 6) + 1) : 1;
    auto& pixels = wanted[p];
    const auto at = [&](std::int64_t x, std::int64_t y) -> std::uint8_t& {
        return pixels[static_cast<std::size_t>(y * width + x)];
    };
    std::uint8_t painted = 0;
    switch (mode & 3) {
        case 0: painted = value; break;
        case 1: {
            const std::uint8_t now = at(x0, y0);
            painted = static_cast<std::uint8_t>((now & 0xF0) | (1 + value % 15));
            break;
        }
        case 2: painted = 0; break;
        default: {
            const std::int64_t x = std::clamp<std::int64_t>(x0 + (value & 15) - 8, 0, width - 1);
            const std::int64_t y = std::clamp<std::int64_t>(y0 + (value >> 4) - 8, 0, height - 1);
            painted = at(x, y);
        }
    }
    for (std::int64_t y = y0; y < std::min(height, y0 + h); ++y) {
        for (std::int64_t x = x0; x < std::min(width, x0 + w); ++x) at(x, y) = painted;
    }
}

std::string run_edit(Target target, const std::uint8_t* data, std::size_t size) {
    if (size < kEditHeader) return {};
    const std::string_view kind_name = target_name(target).substr(0, target_name(target).size() - 5);
    const ConverterKind* kind = converter_named(kind_name);
    if (kind == nullptr || (kind->encode == nullptr && kind->encode_frames == nullptr)) return "not an encoder target";
    const std::size_t count = data[0] & 15;
    const bool allow_grow = (data[0] & 0x10) != 0;
    const bool loaded = (data[0] & 0x20) != 0;
    const std::size_t file_at = std::min(size, kEditHeader + count * kEditBytes);
    const ConstByteSpan file(data + file_at, size - file_at);
    const std::string base = kind->kind == InputKind::RawScreen ? std::string("ABD_") + "0123456789ABC"[data[1] % 13]
                                                                : std::string(kind->sample_base);
    const bool screens = kind->encode != nullptr;

    // The pictures now, edited as the edits say.
    bool whole = true;
    const std::size_t most = screens ? 16 : static_cast<std::size_t>(kMaxEditFrames) + 1;
    const std::vector<Kept> before = pictures_of(*kind, base, file, most, whole);
    std::vector<std::vector<std::uint8_t>> wanted;
    std::vector<PaletteWords> words;
    for (const Kept& k : before) {
        wanted.push_back(k.pixels);
        words.push_back(words_of(k.palette));
    }
    for (std::size_t k = 0; kEditHeader + (k + 1) * kEditBytes <= file_at; ++k)
        apply_edit(data + kEditHeader + k * kEditBytes, wanted, words, before, screens);

    Encoded out;
    if (screens) {
        std::vector<ScreenEdit> edits;
        for (std::size_t i = 0; i < before.size(); ++i)
            edits.push_back({before[i].pixels, wanted[i], words_of(before[i].palette), words[i]});
        out = kind->encode({base, file, edits, allow_grow});
    } else {
        // Only the frames that changed are handed over.
        std::vector<FrameEdit> frames;
        std::vector<std::int64_t> numbers;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (wanted[i] == before[i].pixels) continue;
            if (loaded) {
                numbers.push_back(static_cast<std::int64_t>(i));
            } else {
                frames.push_back({static_cast<std::int64_t>(i), wanted[i]});
            }
        }
        FrameSource load;
        if (loaded) {
            load = [&](std::int64_t frame, const Picture*, std::vector<std::uint8_t>& pixels) {
                pixels = wanted.at(static_cast<std::size_t>(frame));
            };
        }
        out = kind->encode_frames({base, file, frames, allow_grow, kMaxEditFrames, numbers, load});
    }
    if (refused(out)) return {};
    if (!whole) return "an archive of more frames than allowed was accepted";

    // Accepted: the new bytes draw exactly the edited pictures.
    bool again_whole = true;
    const std::vector<Kept> after = pictures_of(*kind, base, out.bytes, most, again_whole);
    if (!again_whole || after.size() != before.size())
        return mismatch("pictures drawn again", static_cast<std::int64_t>(after.size()),
                        static_cast<std::int64_t>(before.size()));
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::string which = "picture " + std::to_string(i);
        if (after[i].pixels != wanted[i]) return which + " drawn again differs from the edited one";
        if (screens ? words_of(after[i].palette) != words[i] : after[i].palette != before[i].palette)
            return which + " drawn again has other colours";
    }
    const bool keeps_length = kind->kind == InputKind::RawScreen || kind->kind == InputKind::Tibi;
    if (keeps_length && out.bytes.size() != file.size())
        return mismatch("length of the file put back", static_cast<std::int64_t>(out.bytes.size()),
                        static_cast<std::int64_t>(file.size()));
    if (!allow_grow && !keeps_length && kind->kind != InputKind::Title && out.bytes.size() > file.size())
        return "the file grew though growing was not allowed";
    return {};
}

// --- Disc images opened from files ---------------------------------------------

// A directory of this process's own for the image files, removed at exit.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string name = (std::filesystem::temp_directory_path() / "vorkel-fuzz-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
        path_ = name;
    }
    ~ScratchDirectory() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_whole(const std::filesystem::path& path, ConstByteSpan bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
    const std::size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != bytes.size()) throw std::runtime_error("cannot write " + path.string());
}

// How many bytes `input` holds, counted up to one past `most`.
std::int64_t bytes_in(InputFile& input, std::int64_t most) {
    static std::vector<std::uint8_t> buffer(std::size_t{64} << 10);
    input.seek(0);
    std::int64_t total = 0;
    while (total <= most) {
        const std::size_t n = input.read(buffer);
        if (n == 0) break;
        total += static_cast<std::int64_t>(n);
    }
    return total;
}

// Byte 0 picks how the rest is handed over: modulo 3 an ISO file, a BIN
// alone, or a BIN with a CUE sheet; for the sheet, (byte 0 / 3) modulo 4
// the data track's mode and (byte 0 / 12) modulo 3 what lies before it on
// the disc: nothing, an audio track in a file of its own of 75 to 300
// frames (byte 0 / 36), or a pregap.
std::string run_disc_file(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    static ScratchDirectory scratch;
    const std::filesystem::path dir = scratch.path();
    const int pick = data[0];
    const ConstByteSpan image(data + 1, size - 1);
    std::string opened;
    if (pick % 3 == 0) {
        opened = (dir / "DISC.ISO").string();
        write_whole(opened, image);
    } else {
        write_whole(dir / "DISC.BIN", image);
        opened = (dir / "DISC.BIN").string();
    }
    if (pick % 3 == 2) {
        constexpr const char* kModes[] = {"MODE1/2048", "MODE1/2352", "MODE2/2352", "MODE2/2336"};
        const int before = pick / 12 % 3;
        std::string sheet;
        if (before == 1) {
            static std::int64_t audio_frames = 0;
            const std::int64_t frames = 75 * (pick / 36 % 4 + 1);
            if (frames != audio_frames) {
                write_whole(dir / "AUDIO.BIN",
                            std::vector<std::uint8_t>(static_cast<std::size_t>(frames * frontend::kRawBytes), 0));
                audio_frames = frames;
            }
            sheet += "FILE \"AUDIO.BIN\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
        }
        sheet += "FILE \"DISC.BIN\" BINARY\n  TRACK 0" + std::to_string(before == 1 ? 2 : 1) + " " +
                 kModes[pick / 3 % 4] + "\n";
        if (before == 2) sheet += "    PREGAP 00:02:00\n";
        sheet += "    INDEX 01 00:00:00\n";
        opened = (dir / "DISC.CUE").string();
        write_whole(opened, ConstByteSpan(reinterpret_cast<const std::uint8_t*>(sheet.data()), sheet.size()));
    }

    std::unique_ptr<frontend::Source> source;
    frontend::SourceListing listing;
    try {
        std::vector<std::string> image_files;
        source = frontend::open_source(opened, &image_files);
        if (image_files.empty()) return "an image file opened as a directory";
        listing = source->list();
    } catch (const std::runtime_error& e) {
        return std::string(e.what()).empty() ? "a refused image gives no reason" : std::string();
    }
    // A file holds no more than the image's bytes and the sectors before
    // the track that the sheet puts on the disc (read as zeros).
    const std::int64_t image_bytes = static_cast<std::int64_t>(image.size()) + 450 * frontend::kUserBytes;
    std::vector<int> handed(listing.files.size(), 0);
    std::string problem;
    source->read_files(listing.files, [&](std::size_t k, std::unique_ptr<InputFile> input, const std::string& reason) {
        if (k >= handed.size()) {
            problem = "an index that names no file";
            return false;
        }
        if (++handed[k] > 1) problem = "a file handed twice";
        if (input == nullptr && reason.empty()) problem = "a failed file without a reason";
        if (input != nullptr && bytes_in(*input, image_bytes) > image_bytes) problem = "a file larger than its image";
        return problem.empty();
    });
    if (!problem.empty()) return problem;
    if (std::count(handed.begin(), handed.end(), 1) != static_cast<std::ptrdiff_t>(handed.size()))
        return "a file the walk never handed";
    for (std::size_t k = 0; k < listing.files.size() && k < 4; ++k) {
        InputFile input;
        std::string error;
        if (!source->open(listing.files[k].stored, input, error)) {
            if (error.empty()) return "a file that did not open gives no reason";
        } else if (bytes_in(input, image_bytes) > image_bytes) {
            return "a file larger than its image";
        }
    }
    (void)source->root_entry("PAL.BIN");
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
        case Target::RawScreenEdit:
        case Target::TitleEdit:
        case Target::OpeningEdit:
        case Target::GalEdit:
        case Target::TibiEdit: return run_edit(target, data, size);
        case Target::PngWriter: return run_png_writer(data, size);
        case Target::AnimationWriter: return run_animation_writer(data, size);
        case Target::DiscFile: return run_disc_file(data, size);
        default: return run_converter(target, data, size);
    }
}

}  // namespace vorkel::fuzz

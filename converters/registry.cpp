#include "converters/registry.h"

#include <algorithm>
#include <array>

#include "converters/gal_tables.h"
#include "converters/tibi_tables.h"
#include "converters/tile_screens.h"
#include "core/ascii_case.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "packed/decoder.h"

namespace vorkel {
namespace {

bool is_raw_screen(std::string_view b) { return b.size() >= 4 && b[3] == '_' && (b[2] == 'D' || b[2] == 'E'); }
bool is_opening(std::string_view b) { return b.starts_with("OPENING"); }
bool is_title(std::string_view b) { return b.starts_with("TITLE"); }
bool is_gal(std::string_view b) { return b.starts_with("GAL"); }
bool is_tibi(std::string_view b) { return b.starts_with("TIBI"); }

bool has_screen_offset(std::string_view b) {
    std::int64_t unused = 0;
    return raw_screen_offset(b, unused);
}

// The furthest each converter reads. A packed stream is a length word and
// at most kMaxPackedLength coded bytes (its length rounded up to 4), and a
// stream the decoder refuses reads only the word.
constexpr std::int64_t kStreamRead = 4 + kMaxPackedLength;
static_assert(kStreamRead % 4 == 0);

// A raw screen: its record at the largest offset a name can pick.
constexpr std::int64_t kRawScreenRead = kRawScreenLargestOffset + kRawScreenRecordBytes;
// TITLE: the stream at 0, or the palette at 0xB000, whichever ends later.
constexpr std::int64_t kTitleRead =
    std::max<std::int64_t>(kStreamRead, kTitlePaletteOffset + static_cast<std::int64_t>(kPaletteBytes));
// OPENING: the palettes lie before the first stream, and each stream starts
// where the one before ended (already a multiple of 4).
static_assert(kOpeningPaletteStride * kOpeningScreens <= kOpeningFirstStream);
constexpr std::int64_t kOpeningRead = kOpeningFirstStream + kOpeningScreens * kStreamRead;
// GAL: each segment starts at the first multiple of 2048 after the one
// before; the last one's stream ends the reading.
constexpr std::int64_t kGalSegmentStride = (kStreamRead + 0x7FF) & ~std::int64_t{0x7FF};
constexpr std::int64_t kGalRead = (kGalSegments - 1) * kGalSegmentStride + kStreamRead;
// TIBI: the chunks back to back, each its pixels and its directory.
constexpr std::int64_t kTibiRead = [] {
    std::int64_t sum = 0;
    for (int i = 0; i < kTibiChunks; ++i) {
        sum += tibi_pixel_bytes[static_cast<std::size_t>(i)] + tibi_directory_bytes[static_cast<std::size_t>(i)];
    }
    return sum;
}();

constexpr std::array<ConverterKind, 5> kKinds = {{
    // kind, name, sample base, naming rule, further condition, converter, pictures,
    // own folder, frames, label, part, sheet per part, screen and frame encoders, largest read,
    // frame count
    {InputKind::RawScreen, "raw_screen", "ABD_0", is_raw_screen, has_screen_offset, convert_raw_screen, 1, false, false,
     "raw screen", "", false, encode_raw_screen, nullptr, kRawScreenRead, nullptr},
    {InputKind::Opening, "opening", "OPENING", is_opening, nullptr, convert_opening, 13, true, false,
     "opening sequence", "", false, encode_opening, nullptr, kOpeningRead, nullptr},
    {InputKind::Title, "title", "TITLE", is_title, nullptr, convert_title, 1, false, false, "title screen", "", false,
     encode_title, nullptr, kTitleRead, nullptr},
    {InputKind::Gal, "gal", "GAL", is_gal, nullptr, convert_gal, -1, true, true, "GAL archive", "segment", true,
     nullptr, encode_gal, kGalRead, count_gal_frames},
    {InputKind::Tibi, "tibi", "TIBI", is_tibi, nullptr, convert_tibi, -1, true, true, "TIBI archive", "chunk", false,
     nullptr, encode_tibi, kTibiRead, count_tibi_frames},
}};

}  // namespace

std::string base_name_of(std::string_view name) {
    std::string base;
    for (char c : name) {
        if (c == '.' || c == '\0') break;
        if (c == ':' || c == '\\' || c == '/') {
            base.clear();
            continue;
        }
        base += ascii_upper(c);
    }
    return base;
}

std::span<const ConverterKind> converter_kinds() { return kKinds; }

InputKind classify(std::string_view base_name) {
    for (const ConverterKind& k : kKinds) {
        if (k.matches(base_name)) return k.kind;
    }
    return InputKind::NotConvertible;
}

const ConverterKind* converter_for(std::string_view base_name) {
    const ConverterKind* k = converter_kind(classify(base_name));
    if (k == nullptr || (k->accepts != nullptr && !k->accepts(base_name))) return nullptr;
    return k;
}

const ConverterKind* converter_kind(InputKind kind) {
    for (const ConverterKind& k : kKinds) {
        if (k.kind == kind) return &k;
    }
    return nullptr;
}

const ConverterKind* converter_named(std::string_view name) {
    for (const ConverterKind& k : kKinds) {
        if (k.name == name) return &k;
    }
    return nullptr;
}

std::int64_t convert_bytes(const ConverterKind& kind, std::string_view base_name, ConstByteSpan bytes,
                           ConstByteSpan bank, PictureSink& sink) {
    WorkBuffers b = WorkBuffers::allocated();
    std::copy_n(bank.begin(), std::min(bank.size(), b.palette_bank.size()), b.palette_bank.begin());
    InputFile input;
    input.attach_memory(bytes);
    kind.convert(b, input, base_name, sink);
    return input.tell();
}

}  // namespace vorkel

// Raw screens: one uncompressed 320 x 240 screen with its own palette,
// stored as six 128-pixel-wide blocks at an offset chosen by the fifth
// character of the base name. Edited screens go back in place.
#include <algorithm>
#include <array>
#include <utility>

#include "converters/converters.h"
#include "image/blit.h"

namespace vorkel {
namespace {

// Indexed by the fifth character read as a hex digit; 13 entries, not 16.
constexpr std::array<std::int64_t, 13> raw_screen_offsets = {
    0xD44C, 0xAFC8, 0x9E54, 0xA25C, 0xD6CC, 0xD4D0, 0xA584, 0xAED4, 0xB008, 0xD29C, 0xBB10, 0xB0AC, 0xD5BC,
};

constexpr bool largest_offset_is_stated() {
    std::int64_t m = 0;
    for (std::int64_t o : raw_screen_offsets) m = std::max(m, o);
    return m == kRawScreenLargestOffset;
}
static_assert(largest_offset_is_stated());

}  // namespace

bool raw_screen_offset(std::string_view base_name, std::int64_t& offset) {
    if (base_name.size() < 5) return false;
    const char c = base_name[4];
    int index = -1;
    if (c >= '0' && c <= '9') index = c - '0';
    if (c >= 'A' && c <= 'C') index = c - 'A' + 10;
    if (index < 0) return false;
    offset = raw_screen_offsets[static_cast<std::size_t>(index)];
    return true;
}

void convert_raw_screen(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink) {
    std::int64_t offset = 0;
    if (!raw_screen_offset(base_name, offset)) return;
    input.seek(offset);
    input.read(b.palette);
    input.read_into(b.work, 0, 0x4000);
    // 252 bytes between block 0 and the rest never reach the picture.
    input.read_into(b.work, 0x4000, kRawScreenUnshown);
    input.read_into(b.work, 0x4000, 0x14000);

    set_canvas_size(b.canvas, 320, 240);
    for (const RawScreenBlock& k : raw_screen_blocks)
        blit_block(b.canvas, ConstByteSpan(b.work), k.src, k.w, k.h, k.x, k.y);
    sink.picture(canvas_picture(b.canvas, b.palette, base_name, InputKind::RawScreen));
}

Encoded encode_raw_screen(const EncodeRequest& in) {
    Encoded e;
    if (auto problem = check_screen_edits(in, 1)) {
        e.problem = std::move(problem);
        return e;
    }
    std::int64_t offset = 0;
    if (!raw_screen_offset(in.base_name, offset)) {
        e.problem = NoScreenOffset{};
        return e;
    }
    const ScreenEdit& s = in.screens.front();
    e.bytes.assign(in.file.begin(), in.file.end());
    if (const int entry = put_palette_words(e.bytes, offset, s, false); entry >= 0) {
        e.problem = PaletteBeyondFile{0, entry};
        return e;
    }
    for (const RawScreenBlock& k : raw_screen_blocks) {
        for (std::int64_t r = 0; r < k.h; ++r) {
            for (std::int64_t c = 0; c < k.w; ++c) {
                const auto p = static_cast<std::size_t>((k.y + r) * kScreenWidth + k.x + c);
                if (s.wanted[p] == s.original[p]) continue;
                const std::int64_t at = offset + raw_screen_record_offset(k.src + 128 * r + c);
                if (!range_inside(at, 1, e.bytes.size())) {
                    e.problem = PixelBeyondFile{0, k.x + c, k.y + r};
                    return e;
                }
                // A 0 is transparent, and the Canvas under a raw screen is 0.
                e.bytes[static_cast<std::size_t>(at)] = s.wanted[p];
            }
        }
    }
    return e;
}

}  // namespace vorkel

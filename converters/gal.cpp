// GAL archives: 39 packed segments, each holding a frame directory and an
// area of 4-bit pixels; frames are drawn on a 160 x 304 canvas.
#include <algorithm>
#include <cstring>
#include <vector>

#include "converters/converters.h"
#include "converters/frame_directory.h"
#include "converters/gal_tables.h"
#include "image/blit.h"
#include "packed/decoder.h"

namespace vorkel {
namespace {

constexpr std::int64_t kSubPaletteBytes = 32;

void seek_next_segment(InputFile& input) { input.seek(next_gal_segment(input.tell())); }

// The WorkBuffer bytes the frame count needs: up to the furthest pixel
// start. Zero when a pixel start is not a multiple of 4, which the count's
// expansion needs.
constexpr std::int64_t furthest_pixel_start() {
    std::int64_t m = 0;
    for (const std::int64_t s : gal_pixel_start) {
        if (s % 4 != 0) return 0;
        m = std::max(m, s);
    }
    return m;
}
constexpr std::int64_t kGalCountBytes = furthest_pixel_start();
static_assert(kGalCountBytes > 0 && kGalCountBytes <= static_cast<std::int64_t>(kWorkBytes));

// Walks the groups of segment i's directory; `visit_group` gets each group's
// offset and number and returns the offset just past its piece records.
// Groups start at multiples of 4, counted from the start of the decoded
// data; the walk stops at the first group that would start in the pixel
// area.
template <typename Visit>
void walk_directory(ConstByteSpan work, int i, Visit&& visit_group) {
    std::int64_t c = gal_directory_start[static_cast<std::size_t>(i)];
    const std::int64_t end = gal_pixel_start[static_cast<std::size_t>(i)];
    for (int group = 0; c < end; ++group) {
        // A group without frames is two bytes and does nothing: step over
        // it at once (a directory of zeros is thousands of them).
        if (byte_at(work, c + 1) == 0) {
            c = (c + 2 + 3) & ~std::int64_t{3};
            continue;
        }
        c = (visit_group(c, group) + 3) & ~std::int64_t{3};
    }
}

// The largest sub-palette number of any piece in the segment (full byte).
int largest_sub_palette(ConstByteSpan work, int i) {
    int m = 0;
    walk_directory(work, i, [&](std::int64_t group, int) {
        return walk_group(work, group, [&](std::int64_t records, int pieces) {
            for (int n = 0; n < pieces; ++n) {
                m = std::max<int>(m, read_piece_record(work, records + kPieceRecordBytes * n).p);
            }
        });
    });
    return m;
}

// Copies (m + 1) sub-palettes from the running offset, as far as both the
// Palette and the PaletteBank allow; the offset moves on by the full amount.
// Returns the number of bytes copied.
std::int64_t take_sub_palettes(WorkBuffers& b, std::int64_t& running, int m) {
    const std::int64_t want = (m + 1) * kSubPaletteBytes;
    const auto bank = static_cast<std::int64_t>(b.palette_bank.size());
    std::int64_t n = std::min<std::int64_t>(want, static_cast<std::int64_t>(b.palette.size()));
    n = std::min<std::int64_t>(n, running < bank ? bank - running : 0);
    if (n > 0) std::memcpy(b.palette.data(), b.palette_bank.data() + running, static_cast<std::size_t>(n));
    running += want;
    return std::max<std::int64_t>(n, 0);
}

}  // namespace

GalRun begin_gal(WorkBuffers& b) {
    set_canvas_size(b.canvas, 160, 304);
    return {};
}

void convert_gal_segment(WorkBuffers& b, std::string_view base_name, int segment, std::int64_t decoded_end,
                         GalRun& carried, PictureSink& sink) {
    if (segment < 0 || segment >= kGalSegments) return;
    const ConstByteSpan work(b.work);
    const std::int64_t pixel_start = gal_pixel_start[static_cast<std::size_t>(segment)];
    expand_nibbles(b.work, pixel_start, decoded_end - pixel_start);

    if (segment % 3 == 0) carried.palette_offset = (segment / 3) * kGalPaletteSlotBytes;
    const std::int64_t bank_offset = carried.palette_offset;
    const std::int64_t bank_bytes = take_sub_palettes(b, carried.palette_offset, largest_sub_palette(work, segment));

    std::vector<DrawnPiece> drawn;
    std::int64_t base = pixel_start;  // group pixel base
    walk_directory(work, segment, [&](std::int64_t group, int group_number) {
        std::int64_t g = 0;
        int index = 0;
        const std::int64_t end = walk_group(work, group, [&](std::int64_t records, int pieces) {
            clear_canvas(b.canvas);
            drawn.clear();
            for (int n = 0; n < pieces; ++n) {
                const PieceRecord piece = read_piece_record(work, records + kPieceRecordBytes * n);
                drawn.push_back(draw_piece(b.canvas, work, piece, base + 16 * std::int64_t{piece.a}, kGalOriginX,
                                           kGalOriginY, false));
                g = std::max(g, piece.extent());
            }
            Picture picture = canvas_picture(b.canvas, b.palette, base_name, InputKind::Gal);
            picture.numbering = Numbering::Frame;
            picture.number = carried.frame;
            picture.segment = segment;
            picture.group = group_number;
            picture.index = index++;
            picture.origin_x = kGalOriginX;
            picture.origin_y = kGalOriginY;
            picture.pieces = drawn;
            picture.bank_offset = bank_offset;
            picture.bank_bytes = bank_bytes;
            sink.picture(picture);
            ++carried.frame;
        });
        base += g;
        return end;
    });
}

namespace {

// The bytes convert_gal_segment expands from segment's pixel start
// `area`: up to decoded_end, within the WorkBuffer.
std::int64_t gal_expanded_bytes(std::int64_t area, std::int64_t decoded_end) {
    return std::min(decoded_end - area, (static_cast<std::int64_t>(kWorkBytes) - area) / 2);
}

}  // namespace

std::optional<NibbleSource> gal_nibble_source(int segment, std::int64_t decoded_end, std::int64_t offset) {
    if (segment < 0 || segment >= kGalSegments) return std::nullopt;
    const std::int64_t area = gal_pixel_start[static_cast<std::size_t>(segment)];
    return nibble_source(area, gal_expanded_bytes(area, decoded_end), offset);
}

NibbleRange gal_nibble_range(int segment, std::int64_t decoded_end) {
    if (segment < 0 || segment >= kGalSegments) return {};
    const std::int64_t area = gal_pixel_start[static_cast<std::size_t>(segment)];
    return nibble_range(area, gal_expanded_bytes(area, decoded_end));
}

void convert_gal(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink) {
    GalRun carried = begin_gal(b);
    for (int i = 0; i < kGalSegments; ++i) {
        sink.progress(kGalSegments - 1 - i);
        const std::int64_t e = decode_packed_stream(b, input);  // -1 is not tested, as on the disc
        convert_gal_segment(b, base_name, i, e, carried, sink);
        seek_next_segment(input);
    }
}

std::int64_t count_gal_frames(WorkBuffers& b, InputFile& input, std::int64_t stop_after) {
    // A segment's count depends only on its decoded bytes below its pixel
    // start: a group starts there, and a group whose frame entries reach
    // the pixel area is the last one walked. And decoded byte k of a
    // stream depends only on the coded bytes and on byte k of what the
    // WorkBuffer held before (a near copy from 0 back), so the first
    // kGalCountBytes of the WorkBuffer, decoded and expanded only that far,
    // hold what a whole conversion holds there, segment after segment.
    // The decoder stops where its WorkBuffer is full: here a window of
    // that size, swapped in for the count and holding what the WorkBuffer
    // held there. Expanding into it stops at its end, every pixel start
    // and the window's size being multiples of 4.
    Buffer window;
    window.allocate(static_cast<std::size_t>(kGalCountBytes));
    std::copy_n(b.work.data(), std::min(b.work.size(), window.size()), window.data());
    struct Swapped {
        Buffer& a;
        Buffer& b;
        Swapped(Buffer& x, Buffer& y) : a(x), b(y) { std::swap(a, b); }
        ~Swapped() { std::swap(a, b); }
        Swapped(const Swapped&) = delete;
        Swapped& operator=(const Swapped&) = delete;
    } swapped(b.work, window);

    std::int64_t frames = 0;
    for (int i = 0; i < kGalSegments && frames <= stop_after; ++i) {
        const std::int64_t e = decode_packed_stream(b, input);
        const std::int64_t pixel_start = gal_pixel_start[static_cast<std::size_t>(i)];
        expand_nibbles(b.work, pixel_start, e - pixel_start);
        const ConstByteSpan work(b.work);
        walk_directory(work, i, [&](std::int64_t group, int) {
            return walk_group(work, group, [&](std::int64_t, int) { ++frames; });
        });
        seek_next_segment(input);
    }
    return frames;
}

}  // namespace vorkel

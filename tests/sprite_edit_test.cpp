// Edited GAL and TIBI frames put back into their archives: which piece a
// changed pixel goes to (own, shared, overlapping, mirrored, rows wrapping
// onto the next row), the bytes kept, and each refusal. Every accepted edit
// is checked by converting the new bytes again.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "converters/converters.h"
#include "converters/gal_tables.h"
#include "converters/tibi_tables.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "fixtures/sample_tibi.h"
#include "packed/decoder.h"
#include "packed/encoder.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

using sample::Bytes;
using sample::GalFrame;
using sample::GalGroup;
using sample::GalPiece;
using sample::GalSegment;
using sample::Image;
using sample::TibiChunk;
using sample::TibiPiece;
using Pictures = std::vector<testing::CapturedPicture>;
using Edits = std::map<std::int64_t, Bytes>;  // frame number -> its whole picture

constexpr int kGalWidth = 160;
constexpr int kTibiSide = 64;

struct Kind {
    InputKind kind;
    const char* base_name;
    Encoded (*encode)(const SpriteEditRequest&);
    int width;
};
constexpr Kind kGal{InputKind::Gal, "GAL", encode_gal, kGalWidth};
constexpr Kind kTibi{InputKind::Tibi, "TIBI", encode_tibi, kTibiSide};

Pictures frames_of(const Kind& k, const Bytes& file) {
    return testing::convert_in_memory(k.kind, file, k.base_name).pictures;
}

// Encodes the edits given whole, and again loaded from a frame source one
// frame at a time: both ways must give the same bytes or the same refusal.
Encoded encode(const Kind& k, const Bytes& file, const Edits& edits, bool allow_grow = false,
               std::int64_t max_frames = kDefaultMaxFrames) {
    std::vector<FrameEdit> list;
    std::vector<std::int64_t> numbers;
    for (const auto& [frame, pixels] : edits) {
        list.push_back({frame, pixels});
        numbers.push_back(frame);
    }
    Encoded given = k.encode({k.base_name, file, list, allow_grow, max_frames, {}, {}});
    const FrameSource load = [&edits](std::int64_t frame, const Picture*, std::vector<std::uint8_t>& pixels) {
        const Bytes& wanted = edits.at(frame);
        pixels.assign(wanted.begin(), wanted.end());
    };
    const Encoded loaded = k.encode({k.base_name, file, {}, allow_grow, max_frames, numbers, load});
    EXPECT_EQ(loaded.bytes, given.bytes);
    EXPECT_EQ(loaded.problem, given.problem);
    return given;
}

void set(Bytes& picture, const Kind& k, int x, int y, std::uint8_t v) {
    picture.at(static_cast<std::size_t>(y * k.width + x)) = v;
}

// Encodes, then converts the new bytes: every frame must be its edited
// picture, or the old one when it was not edited.
Bytes round_trip(const Kind& k, const Bytes& file, const Edits& edits, bool allow_grow = false) {
    const Pictures before = frames_of(k, file);
    const Encoded e = encode(k, file, edits, allow_grow);
    EXPECT_FALSE(e.problem) << ::testing::PrintToString(e.problem);
    if (e.problem) return {};
    const Pictures after = frames_of(k, e.bytes);
    EXPECT_EQ(after.size(), before.size());
    for (std::size_t n = 0; n < std::min(after.size(), before.size()); ++n) {
        const auto it = edits.find(static_cast<std::int64_t>(n));
        EXPECT_EQ(after[n].pixels, it == edits.end() ? before[n].pixels : it->second) << "frame " << n;
    }
    return e.bytes;
}

// --- GAL fixtures -------------------------------------------------------------

// A piece of w x h pixels placed with its top-left corner at Canvas
// (cx, cy), values from value(k), k counting the pixels row by row.
GalPiece gal_piece(std::uint16_t a, std::uint8_t p, int w, int h, int cx, int cy,
                   const std::function<int(int)>& value) {
    Image img(w, h);
    for (int k = 0; k < w * h; ++k) img.pixels[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value(k));
    return sample::gal_piece(img, a, p, cx - kGalOriginX, cy - kGalOriginY);
}

GalPiece at(GalPiece piece, int cx, int cy) {
    piece.x = sample::u16(cx - kGalOriginX);
    piece.y = sample::u16(cy - kGalOriginY);
    return piece;
}

// Segment 0: frame 0 shows own piece A (sub-palette 1) under piece T
// (sub-palette 3, every other pixel transparent) and the shared piece S
// (sub-palette 2, some pixels transparent); frame 1 shows S elsewhere and
// piece R (sub-palette 4), whose rows run past the right edge onto the
// next row. A second group gives frame 2; segment 3 holds frame 3.
const GalPiece kA = gal_piece(0, 1, 6, 4, 10, 20, [](int k) { return k % 4 == 0 ? 0 : k % 15 + 1; });
const GalPiece kS = gal_piece(2, 2, 8, 3, 40, 30, [](int k) { return k % 4 == 0 ? 0 : k % 7 + 1; });
const GalPiece kT = gal_piece(4, 3, 4, 4, 12, 21, [](int k) { return (k + k / 4) % 2 == 0 ? 5 : 0; });
const GalPiece kR = gal_piece(5, 4, 20, 3, 150, 100, [](int k) { return k % 15 + 1; });

std::vector<GalSegment> small_gal() {
    std::vector<GalSegment> segments(kGalSegments);
    segments[0].groups = {
        GalGroup{{GalFrame{{kA, kT, kS}}, GalFrame{{at(kS, 60, 50), kR}}}},
        GalGroup{{GalFrame{{gal_piece(0, 5, 5, 5, 70, 80, [](int k) { return k % 9 + 1; })}}}},
    };
    segments[3].groups = {GalGroup{{GalFrame{{gal_piece(0, 6, 4, 4, 5, 5, [](int) { return 7; })}}}}};
    return segments;
}

// The segments of a GAL file as the converter finds them: where each
// starts, and its bytes up to the next 2048-byte boundary (its stream and
// the gap after it).
std::vector<std::pair<std::int64_t, Bytes>> gal_blocks(const Bytes& file) {
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
    input.attach_memory(file);
    std::vector<std::pair<std::int64_t, Bytes>> out;
    const auto size = static_cast<std::int64_t>(file.size());
    for (int i = 0; i < kGalSegments; ++i) {
        const std::int64_t start = input.tell();
        decode_packed_stream(b, input);
        input.seek(next_gal_segment(input.tell()));
        const std::int64_t end = std::min(input.tell(), size);
        out.push_back({start, Bytes(file.begin() + start, file.begin() + std::max(start, end))});
    }
    return out;
}

// The file with its gaps between streams filled with a non-zero byte: the
// converter never reads them, and a segment that keeps its bytes keeps them.
Bytes with_filled_gaps(Bytes file) {
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
    input.attach_memory(file);
    for (int i = 0; i < kGalSegments; ++i) {
        decode_packed_stream(b, input);
        const std::int64_t end = input.tell();
        input.seek(next_gal_segment(end));
        for (std::int64_t k = end; k < std::min<std::int64_t>(input.tell(), static_cast<std::int64_t>(file.size()));
             ++k)
            file[static_cast<std::size_t>(k)] = 0xA5;
    }
    return file;
}

TEST(GalEncode, ChangedPixelsGoToThePieceThatShowsThem) {
    const Bytes file = with_filled_gaps(sample::make_gal_file(small_gal()));
    const Pictures old = frames_of(kGal, file);
    ASSERT_EQ(old.size(), 4u);
    Bytes f0 = old[0].pixels, f1 = old[1].pixels;
    set(f0, kGal, 10, 20, 0x19);  // a transparent pixel of A, which alone covers it
    set(f0, kGal, 11, 20, 0x1E);  // A alone
    set(f0, kGal, 13, 21, 0x1F);  // A, through a transparent pixel of T drawn over it
    set(f0, kGal, 12, 21, 0x3A);  // T over A: T's pixel
    set(f0, kGal, 14, 21, 0);     // T over A, made 0: both pieces cleared there
    set(f0, kGal, 14, 22, 0x3C);  // transparent in both A and T: T, drawn last
    // S, shared: a pixel and a transparent one, the same in both frames.
    set(f0, kGal, 41, 30, 0x2C);
    set(f1, kGal, 61, 50, 0x2C);
    set(f0, kGal, 40, 31, 0x23);
    set(f1, kGal, 60, 51, 0x23);
    // R's row 0, column 15 lands on the next Canvas row, at (5, 101).
    set(f1, kGal, 5, 101, 0x47);
    const Bytes rebuilt = round_trip(kGal, file, {{0, f0}, {1, f1}});
    ASSERT_FALSE(rebuilt.empty());

    // Segment 0 was packed anew and its gap filled with zeros; every other
    // segment kept its bytes, and each starts at a 2048-byte boundary.
    const auto before = gal_blocks(file), after = gal_blocks(rebuilt);
    EXPECT_NE(after[0].second, before[0].second);
    EXPECT_EQ(after[0].second.back(), 0);
    for (int i = 1; i < kGalSegments; ++i) {
        EXPECT_EQ(after[static_cast<std::size_t>(i)].second, before[static_cast<std::size_t>(i)].second) << i;
        EXPECT_EQ(after[static_cast<std::size_t>(i)].first % 2048, 0) << i;
    }
}

TEST(GalEncode, OnlyTheEditedSegmentChangesAndGrowingNeedsLeave) {
    // Noise over most of a large piece in segment 3 packs far longer than
    // its flat original, past the segment's 2048-byte block. Past the last
    // segment's block the file holds bytes no segment reads.
    auto segments = small_gal();
    segments[3].groups[0].frames[0].pieces.push_back(
        gal_piece(1, 6, 100, 60, 20, 100, [](int k) { return k % 3 == 0 ? 0 : 2; }));
    Bytes file = with_filled_gaps(sample::make_gal_file(segments));
    file.resize(static_cast<std::size_t>(next_gal_segment(static_cast<std::int64_t>(file.size()))), 0);
    Bytes tail(4096);
    for (std::size_t k = 0; k < tail.size(); ++k) tail[k] = static_cast<std::uint8_t>(k * 7 + 1);
    file.insert(file.end(), tail.begin(), tail.end());
    Bytes f3 = frames_of(kGal, file).at(3).pixels;
    std::mt19937 rng(5);
    for (int y = 100; y < 160; ++y) {
        for (int x = 20; x < 120; ++x) set(f3, kGal, x, y, static_cast<std::uint8_t>(0x61 + rng() % 15));
    }
    const Encoded refused = encode(kGal, file, {{3, f3}});
    const FileGrows* grows = refused.problem ? std::get_if<FileGrows>(&*refused.problem) : nullptr;
    ASSERT_NE(grows, nullptr) << ::testing::PrintToString(refused.problem);
    EXPECT_GE(grows->bytes, 2048);

    const Bytes grown = round_trip(kGal, file, {{3, f3}}, true);
    ASSERT_EQ(static_cast<std::int64_t>(grown.size()), static_cast<std::int64_t>(file.size()) + grows->bytes);
    const auto before = gal_blocks(file), after = gal_blocks(grown);
    for (int i = 0; i < kGalSegments; ++i) {
        if (i == 3) continue;
        EXPECT_EQ(after[static_cast<std::size_t>(i)].second, before[static_cast<std::size_t>(i)].second) << i;
    }
    // Segments 0 to 2 did not move, and the bytes past the last are kept.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + before[3].first, grown.begin()));
    ASSERT_GE(grown.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), grown.end() - static_cast<std::ptrdiff_t>(tail.size())));
}

TEST(SpriteEncode, UnchangedRequestGivesTheSameBytes) {
    const Bytes gal = with_filled_gaps(sample::make_gal_file(sample::sample_gal_segments()));
    const Bytes tibi = sample::make_tibi_file(sample::sample_tibi_chunks());
    for (const auto& [kind, file] : {std::pair{kGal, gal}, std::pair{kTibi, tibi}}) {
        SCOPED_TRACE(kind.base_name);
        const Pictures old = frames_of(kind, file);
        Edits all;
        for (std::size_t n = 0; n < old.size(); ++n) all[static_cast<std::int64_t>(n)] = old[n].pixels;
        for (const Edits& edits : {Edits{}, all}) {
            const Encoded e = encode(kind, file, edits);
            ASSERT_FALSE(e.problem) << ::testing::PrintToString(e.problem);
            EXPECT_EQ(e.bytes, file);
        }
    }
}

TEST(GalEncode, SampleArchiveSharedHeadEditedInEveryFrame) {
    // Segment 0's walking figure: four frames share the head and the label.
    const Bytes file = sample::make_gal_file(sample::sample_gal_segments());
    const Pictures old = frames_of(kGal, file);
    Edits edits;
    for (std::int64_t n = 0; n < 4; ++n) {
        const testing::CapturedPicture& f = old[static_cast<std::size_t>(n)];
        ASSERT_EQ(f.segment, 0);
        ASSERT_EQ(f.pieces.size(), 6u);
        const DrawnPiece& head = f.pieces[4];
        Bytes pixels = f.pixels;
        // The head's eyes (1) become colour 4 of its sub-palette, and a
        // transparent corner pixel colour 2.
        set(pixels, kGal, static_cast<int>(head.x) + 6, static_cast<int>(head.y) + 6, 16 * 1 + 4);
        set(pixels, kGal, static_cast<int>(head.x) + 10, static_cast<int>(head.y) + 6, 16 * 1 + 4);
        set(pixels, kGal, static_cast<int>(head.x), static_cast<int>(head.y), 16 * 1 + 2);
        edits[n] = pixels;
    }
    // Frame 1 also changes its own legs: a pixel of them made 0.
    const DrawnPiece& legs = old[1].pieces[1];
    bool cleared = false;
    for (int c = 0; c < legs.w && !cleared; ++c) {
        const int x = static_cast<int>(legs.x) + c, y = static_cast<int>(legs.y) + 10;
        if (old[1].at(x, y) >> 4 != 4) continue;
        set(edits[1], kGal, x, y, 0);
        cleared = true;
    }
    ASSERT_TRUE(cleared);
    round_trip(kGal, file, edits);
}

// --- TIBI ---------------------------------------------------------------------

// Chunk 0: frame 0 shows a mirrored piece M (sub-palette 2) and the shared
// piece H (sub-palette 1); frame 1 shows H again and piece W (sub-palette
// 5), whose rows run past the right edge. Chunk 1 holds frame 2.
std::array<TibiChunk, kTibiChunks> small_tibi() {
    std::array<TibiChunk, kTibiChunks> chunks;
    Image m(16, 2), h(4, 4, 3), w(8, 2, 6), own(5, 3, 9);
    for (int c = 0; c < 15; ++c) m.at(c, 0) = static_cast<std::uint8_t>(c + 1);
    m.at(1, 1) = 2;
    h.at(0, 0) = 0;
    TibiChunk& c0 = chunks[0];
    const int am = c0.add_pixels(m), ah = c0.add_pixels(h), aw = c0.add_pixels(w);
    c0.frames = {
        {TibiPiece{am, 2, 16, 2, 0x10, 0, 0}, TibiPiece{ah, 1, 4, 4, 0, -30, -30}},
        {TibiPiece{ah, 1, 4, 4, 0, 10, -20}, TibiPiece{aw, 0x15, 8, 2, 0, 28, 0}},
    };
    chunks[1].frames = {{TibiPiece{chunks[1].add_pixels(own), 7, 5, 3, 0, -12, -12}}};
    return chunks;
}

TEST(TibiEncode, MirroredSharedAndWrappingPiecesInPlace) {
    const Bytes file = sample::make_tibi_file(small_tibi());
    const Pictures old = frames_of(kTibi, file);
    ASSERT_EQ(old.size(), 3u);
    Bytes f0 = old[0].pixels, f1 = old[1].pixels, f2 = old[2].pixels;
    set(f0, kTibi, 47, 32, 0x2B);  // M's column 0, drawn at the right end
    set(f0, kTibi, 32, 32, 0x2E);  // M's transparent column 15, at the left end
    set(f0, kTibi, 46, 33, 0);     // M's row 1, column 1
    set(f0, kTibi, 2, 2, 0x1D);    // H's transparent corner, in both frames
    set(f1, kTibi, 42, 12, 0x1D);
    set(f1, kTibi, 3, 33, 0x5F);  // W's row 0, column 7: past the edge, on row 33
    set(f2, kTibi, 21, 20, 0x71);
    const Bytes rebuilt = round_trip(kTibi, file, {{0, f0}, {1, f1}, {2, f2}});
    ASSERT_EQ(rebuilt.size(), file.size());
    // Only bytes of the chunks' pixel areas changed.
    const std::int64_t chunk1 = tibi_pixel_bytes[0] + tibi_directory_bytes[0];
    for (std::size_t i = 0; i < file.size(); ++i) {
        const auto o = static_cast<std::int64_t>(i);
        if (rebuilt[i] == file[i]) continue;
        EXPECT_TRUE(o < tibi_pixel_bytes[0] || (o >= chunk1 && o < chunk1 + tibi_pixel_bytes[1])) << o;
    }
}

TEST(TibiEncode, SampleArchiveEveryFrameRecoloured) {
    // Every shown pixel of every frame takes the next colour of its
    // sub-palette (15 wraps to 1): the same stored pixel gets the same new
    // value in every frame, mirrored or not.
    const Bytes file = sample::make_tibi_file(sample::sample_tibi_chunks());
    const Pictures old = frames_of(kTibi, file);
    bool mirrored = false;
    Edits edits;
    for (std::size_t n = 0; n < old.size(); ++n) {
        for (const DrawnPiece& p : old[n].pieces) mirrored = mirrored || p.mirror;
        Bytes pixels = old[n].pixels;
        for (std::uint8_t& v : pixels) {
            if (v != 0) v = static_cast<std::uint8_t>((v & 0xF0) | ((v & 0x0F) % 15 + 1));
        }
        edits[static_cast<std::int64_t>(n)] = pixels;
    }
    ASSERT_TRUE(mirrored);
    const Bytes rebuilt = round_trip(kTibi, file, edits);
    EXPECT_EQ(rebuilt.size(), file.size());
    EXPECT_NE(rebuilt, file);
}

// A file cut short inside its last chunk's pixels: that chunk keeps the
// directory of the chunk before (left in the WorkBuffer), here laid out as
// frame 0, so its first frame shows mirrored piece M's row 0 (column c at
// x = 47 - c, y = 32: byte c / 2 of the pixels) from the last chunk's bytes
// up to the cut and the chunk before's past it. A pixel of the last byte
// the file stores is put back there; one of the first byte it does not
// store is refused, not written past the end of the file.
TEST(TibiEncode, ACutFileTakesEditsUpToItsLastStoredByte) {
    auto chunks = small_tibi();
    chunks[kTibiChunks - 2] = chunks[0];
    chunks[kTibiChunks - 1] = chunks[1];  // its piece's pixels from byte 0 on
    const Bytes whole = sample::make_tibi_file(chunks);
    const std::int64_t last = static_cast<std::int64_t>(whole.size()) - tibi_pixel_bytes[kTibiChunks - 1] -
                              tibi_directory_bytes[kTibiChunks - 1];
    struct Case {
        std::int64_t stored;  // bytes of the last chunk the file holds
        int column;           // of M's row 0, odd: the low half of its byte, shown past the cut too
        bool put_back;
    };
    const Case cases[] = {
        {4, 7, true},
        {4, 9, false},
        {5, 9, true},
        {5, 11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cut after byte " + std::to_string(c.stored) + " of the last chunk, column " +
                     std::to_string(c.column));
        const Bytes file(whole.begin(), whole.begin() + last + c.stored);
        const Pictures old = frames_of(kTibi, file);
        ASSERT_EQ(old.size(), 7u);  // chunk 0's two, chunk 1's one, two each in the last two chunks
        ASSERT_EQ(old[5].segment, kTibiChunks - 1);
        const int x = 47 - c.column, y = 32;
        const std::uint8_t was = old[5].at(x, y);
        ASSERT_EQ(was >> 4, 2) << "not M's pixel";
        Bytes edited = old[5].pixels;
        set(edited, kTibi, x, y, static_cast<std::uint8_t>(0x20 | ((was & 0x0F) % 15 + 1)));
        if (c.put_back) {
            const Bytes rebuilt = round_trip(kTibi, file, {{5, edited}});
            EXPECT_EQ(rebuilt.size(), file.size());
            continue;
        }
        const Encoded e = encode(kTibi, file, {{5, edited}});
        ASSERT_TRUE(e.problem);
        const auto* refusal = std::get_if<PixelNotStored>(&*e.problem);
        ASSERT_NE(refusal, nullptr) << ::testing::PrintToString(e.problem);
        EXPECT_EQ(refusal->at.frame, 5);
        EXPECT_EQ(refusal->at.x, x);
        EXPECT_EQ(refusal->at.y, y);
        EXPECT_TRUE(e.bytes.empty());
    }
}

// --- Damaged archives -----------------------------------------------------------

// Every colour shown in frame 0 takes the next one of its sub-palette, and
// now and then one pixel anywhere gets any value: on a damaged archive the encoder must
// refuse, or give bytes that convert to exactly the wanted frames.
void recolour_frame_zero_or_refuse(const Kind& k, const Bytes& file, std::mt19937& rng) {
    const Pictures old = frames_of(k, file);
    if (old.empty()) return;
    Bytes pixels = old[0].pixels;
    for (std::uint8_t& v : pixels) {
        if (v != 0) v = static_cast<std::uint8_t>((v & 0xF0) | ((v & 0x0F) % 15 + 1));
    }
    if (rng() % 4 == 0) pixels[rng() % pixels.size()] = static_cast<std::uint8_t>(rng() % 256);
    const Encoded e = encode(k, file, {{0, pixels}}, true);
    if (e.problem) {
        EXPECT_TRUE(e.bytes.empty());
        return;
    }
    if (k.kind == InputKind::Tibi) {
        EXPECT_EQ(e.bytes.size(), file.size());
    }
    const Pictures after = frames_of(k, e.bytes);
    ASSERT_EQ(after.size(), old.size());
    EXPECT_EQ(after[0].pixels, pixels);
    for (std::size_t n = 1; n < old.size(); ++n) EXPECT_EQ(after[n].pixels, old[n].pixels) << n;
}

TEST(SpriteEncode, DamagedArchivesAreRefusedOrPutBackExactly) {
    std::mt19937 rng(11);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("TIBI round " + std::to_string(round));
        Bytes file = sample::make_tibi_file(small_tibi());
        // Chunk 0's directory and pixels, and sometimes the file's length.
        for (int n = 0; n < 6; ++n)
            file[static_cast<std::size_t>(0x6000 + rng() % 72)] = static_cast<std::uint8_t>(rng());
        for (int n = 0; n < 6; ++n) file[rng() % 64] = static_cast<std::uint8_t>(rng());
        if (round % 3 == 0) file.resize(rng() % file.size());
        recolour_frame_zero_or_refuse(kTibi, file, rng);
    }
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("GAL round " + std::to_string(round));
        auto segments = small_gal();
        Bytes decoded = sample::lay_out_gal_segment(0, segments[0]);
        const std::int64_t directory = gal_directory_start[0];
        for (int n = 0; n < 6; ++n)
            decoded[static_cast<std::size_t>(directory + rng() % 120)] = static_cast<std::uint8_t>(rng());
        segments[0].raw_stream = encode_packed_stream(decoded);
        // A rejected stream in segment 1 draws what segment 0 left behind.
        if (round % 2 == 0) segments[1].raw_stream = Bytes{0xFF, 0xFF, 0xFF, 0xFF};
        recolour_frame_zero_or_refuse(kGal, sample::make_gal_file(segments), rng);
    }
}

// --- Refusals -------------------------------------------------------------------

TEST(SpriteEncode, Refusals) {
    const Bytes gal = sample::make_gal_file(small_gal());
    const Pictures gal_old = frames_of(kGal, gal);
    const auto gal_frame = [&](std::size_t n, int x, int y, std::uint8_t v) {
        Bytes p = gal_old.at(n).pixels;
        set(p, kGal, x, y, v);
        return p;
    };

    // TIBI: chunk 1's piece starts past its own 0x6000 pixel bytes, where
    // the expansion leaves chunk 0's pixels; another piece reads directory
    // bytes from 0xD000.
    auto chunks = small_tibi();
    chunks[1].frames[0].push_back(TibiPiece{0xC00, 3, 4, 1, 0, 0, 10});
    chunks[1].frames[0].push_back(TibiPiece{0xD00, 3, 4, 1, 0, 0, 20});
    const Bytes tibi = sample::make_tibi_file(chunks);
    const Pictures tibi_old = frames_of(kTibi, tibi);
    const auto tibi_frame = [&](std::size_t n, int x, int y, std::uint8_t v) {
        Bytes p = tibi_old.at(n).pixels;
        set(p, kTibi, x, y, v);
        return p;
    };
    // GAL: a piece whose pixels lie past the segment's decoded data.
    auto far = small_gal();
    far[3].groups[0].frames[0].pieces.push_back(gal_piece(0x8000, 6, 4, 4, 60, 60, [](int) { return 0; }));
    far[3].groups[0].frames[0].pieces.back().pixels.clear();
    const Bytes gal_far = sample::make_gal_file(far);
    Bytes far3 = frames_of(kGal, gal_far).at(3).pixels;
    set(far3, kGal, 61, 61, 0x62);

    // GAL: segment 1's stream ends where its pixel area starts, so its
    // piece shows what segment 0 expanded there (piece A's pixels).
    auto short_segment = small_gal();
    GalPiece stale = gal_piece(static_cast<std::uint16_t>((gal_pixel_start[0] - gal_pixel_start[1]) / 16), 2, 6, 4, 100,
                               150, [](int) { return 0; });
    stale.pixels.clear();
    short_segment[1].groups = {GalGroup{{GalFrame{{stale}}}}};
    const Bytes gal_short = sample::make_gal_file(short_segment);
    const Pictures short_old = frames_of(kGal, gal_short);
    ASSERT_EQ(short_old.at(3).segment, 1);
    ASSERT_EQ(short_old[3].at(101, 150), 0x22);  // A's second pixel, 2, with sub-palette 2
    Bytes short3 = short_old[3].pixels;
    set(short3, kGal, 101, 150, 0x25);

    struct Case {
        const char* what;
        Kind kind;
        const Bytes& file;
        Edits edits;
        EncodeProblem problem;
    };
    const Case cases[] = {
        {"no piece lies there", kGal, gal, {{0, gal_frame(0, 100, 5, 0x11)}}, NoPieceThere{{0, 100, 5}, 0x11}},
        {"colour of another sub-palette",
         kGal,
         gal,
         {{0, gal_frame(0, 10, 20, 0x25)}},
         OutsideSubPalette{{0, 10, 20}, 0x25, 0x11}},
        {"colour 0 of the sub-palette is not a colour",
         kGal,
         gal,
         {{0, gal_frame(0, 10, 20, 0x10)}},
         OutsideSubPalette{{0, 10, 20}, 0x10, 0x11}},
        {"a blank pixel belongs to the piece drawn last over it",
         kGal,
         gal,
         {{0, gal_frame(0, 14, 22, 0x1C)}},
         OutsideSubPalette{{0, 14, 22}, 0x1C, 0x31}},
        {"shared pixel edited differently",
         kGal,
         gal,
         {{0, gal_frame(0, 41, 30, 0x2C)}, {1, gal_frame(1, 61, 50, 0x2D)}},
         SharedPixelDiffers{{0, 41, 30}, 0x2C, {1, 61, 50}, 0x2D}},
        {"shared pixel edited in one frame only",
         kGal,
         gal,
         {{0, gal_frame(0, 41, 30, 0x2C)}},
         FramesDisagree{{1}, {1, 61, 50}, 0x2C, gal_old[1].at(61, 50)}},
        {"GAL pixels past the decoded data", kGal, gal_far, {{3, far3}}, PixelNotStored{{3, 61, 61}, 0x62}},
        {"GAL pixels left from the segment before",
         kGal,
         gal_short,
         {{3, short3}},
         PixelNotStored{{3, 101, 150}, 0x25}},
        {"TIBI pixels left from the chunk before",
         kTibi,
         tibi,
         {{2, tibi_frame(2, 33, 42, 0x31)}},
         PixelNotStored{{2, 33, 42}, 0x31}},
        {"TIBI pixels from directory bytes",
         kTibi,
         tibi,
         {{2, tibi_frame(2, 32, 52, 0x31)}},
         PixelNotStored{{2, 32, 52}, 0x31}},
        {"no such frame", kGal, gal, {{4, gal_old[0].pixels}}, NoSuchFrame{4, 4}},
        {"frame of the wrong size", kTibi, tibi, {{0, Bytes(100, 0)}}, FrameSize{0, 100, 64 * 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Encoded e = encode(c.kind, c.file, c.edits);
        EXPECT_EQ(e.problem, c.problem);
        EXPECT_TRUE(e.bytes.empty());
        // vorkel-pack's check of a frame's pixels before encoding (reading
        // a picture by colour instead) refuses a pixel as the encoder does,
        // and lets every other frame through.
        const Pictures old = frames_of(c.kind, c.file);
        const bool by_pixel =
            std::holds_alternative<NoPieceThere>(c.problem) || std::holds_alternative<OutsideSubPalette>(c.problem);
        for (const auto& [frame, pixels] : c.edits) {
            if (frame >= static_cast<std::int64_t>(old.size())) continue;
            const std::optional<EncodeProblem> p =
                frame_pixel_refusal(old[static_cast<std::size_t>(frame)].view(), pixels);
            EXPECT_EQ(p, by_pixel ? std::optional(c.problem) : std::nullopt) << "frame " << frame;
        }
    }

    // More frames than allowed: counting stops a little past the limit.
    const Encoded many = encode(kTibi, tibi, {}, false, 2);
    const TooManyFrames* too_many = many.problem ? std::get_if<TooManyFrames>(&*many.problem) : nullptr;
    ASSERT_NE(too_many, nullptr) << ::testing::PrintToString(many.problem);
    EXPECT_EQ(too_many->limit, 2);
    EXPECT_GT(too_many->counted, 2);

    // The same frame twice.
    const Bytes twice = gal_old[0].pixels;
    const std::vector<FrameEdit> list{{0, twice}, {0, twice}};
    const Encoded e = encode_gal({"GAL", gal, list, false, kDefaultMaxFrames, {}, {}});
    EXPECT_EQ(e.problem, EncodeProblem{FrameGivenTwice{0}});
    // The same frame given whole and to be loaded, or loaded twice.
    const std::vector<std::int64_t> frame0{0}, frame0_twice{0, 0};
    const FrameSource load = [&twice](std::int64_t, const Picture*, std::vector<std::uint8_t>& pixels) {
        pixels.assign(twice.begin(), twice.end());
    };
    for (const auto& [given, loaded] : {std::pair{std::span(list).first(1), std::span(frame0)},
                                        std::pair{std::span<const FrameEdit>(), std::span(frame0_twice)}}) {
        const Encoded again = encode_gal({"GAL", gal, given, false, kDefaultMaxFrames, loaded, load});
        EXPECT_EQ(again.problem, EncodeProblem{FrameGivenTwice{0}});
    }
}

}  // namespace
}  // namespace vorkel

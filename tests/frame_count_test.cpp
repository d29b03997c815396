// Counting a GAL or TIBI file's frames without drawing them: the count is
// the number of pictures the converter makes, and counting stops soon after
// the limit it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "converters/gal_tables.h"
#include "converters/registry.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_gal.h"
#include "fixtures/sample_tibi.h"
#include "packed/encoder.h"
#include "tests/input_makers.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

using sample::Bytes;

std::int64_t count(const ConverterKind& kind, const Bytes& file, std::int64_t stop_after) {
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
    input.attach_memory(file);
    return kind.count_frames(b, input, stop_after);
}

Bytes noise(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (auto& v : bytes) v = static_cast<std::uint8_t>(rng());
    return bytes;
}

Bytes gal_frame_bomb() { return sample::gal_frame_bomb(2); }

// A GAL file of the given complete streams, segment i's at the 2048-byte
// boundary after segment i - 1's; an empty stream stands for a length word
// of 0, which the decoder rejects and which leaves the WorkBuffer as it was.
// Segments past the last stream given meet the end of the file.
Bytes gal_of_streams(const std::vector<Bytes>& streams) {
    Bytes file;
    for (const Bytes& s : streams) {
        const Bytes stream = s.empty() ? Bytes(4, 0) : s;
        file.insert(file.end(), stream.begin(), stream.end());
        file.resize(static_cast<std::size_t>(next_gal_segment(std::ssize(file))), 0);
    }
    return file;
}

// Segment 12 decodes to zeros up to its pixel start and then packed
// pixels reaching far past every other segment's pixel start, with a byte
// 0x01 every 1000 packed bytes: expanded, each is a group of one frame at
// a multiple of 4. The segments after it are rejected, so each walks the
// pixels segment 12 left, up to its own pixel start.
Bytes gal_walking_earlier_pixels() {
    const std::int64_t start = gal_pixel_start[12];
    Bytes decoded(static_cast<std::size_t>(start + 100000), 0);
    for (std::int64_t j = 0; j < 100000; j += 1000) decoded[static_cast<std::size_t>(start + j)] = 0x01;
    std::vector<Bytes> streams(kGalSegments);
    streams[12] = encode_packed_stream(decoded);
    return gal_of_streams(streams);
}

// Segment 0's directory holds one group of three frames at 492; segment 1's
// stream is nothing but near copies from 0 back, 44,000 bytes of what the
// WorkBuffer held before it, so its directory is segment 0's again.
Bytes gal_copying_the_stream_before() {
    Bytes decoded(2000, 0);
    decoded[493] = 3;
    std::vector<Bytes> streams(2);
    streams[0] = encode_packed_stream(decoded);
    Bytes coded;
    for (int group = 0; group < 1100; ++group) {
        coded.push_back(0xFF);               // eight coded tokens
        coded.insert(coded.end(), 8, 0xB0);  // each 5 bytes from 0 back
    }
    const auto length = static_cast<std::uint32_t>(coded.size());
    streams[1] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0};
    streams[1].insert(streams[1].end(), coded.begin(), coded.end());
    return gal_of_streams(streams);
}

struct CountCase {
    const char* name;
    InputKind kind;
    Bytes file;
};

TEST(FrameCount, EqualsThePicturesTheConverterMakes) {
    const Bytes gal = sample::make_gal_file(sample::sample_gal_segments());
    const Bytes tibi = sample::make_tibi_file(sample::sample_tibi_chunks());
    const std::vector<CountCase> cases = {
        {"sample GAL", InputKind::Gal, gal},
        {"sample GAL cut mid-way", InputKind::Gal, Bytes(gal.begin(), gal.begin() + std::ssize(gal) / 2)},
        {"GAL of repeated empty frames", InputKind::Gal, gal_frame_bomb()},
        {"GAL of noise", InputKind::Gal, noise(200000, 1)},
        {"GAL walking an earlier segment's pixels", InputKind::Gal, gal_walking_earlier_pixels()},
        {"GAL copying the stream before", InputKind::Gal, gal_copying_the_stream_before()},
        {"sample TIBI", InputKind::Tibi, tibi},
        // Later chunks read nothing and walk what the last full one left.
        {"sample TIBI cut mid-way", InputKind::Tibi, Bytes(tibi.begin(), tibi.begin() + std::ssize(tibi) / 2)},
        {"TIBI of noise", InputKind::Tibi, noise(tibi.size(), 2)},
        // The last directory cut one byte in: its frame count is the one
        // the directory before left.
        {"TIBI cut after a directory's first byte", InputKind::Tibi, Bytes(tibi.begin(), tibi.end() - 2309)},
        {"empty TIBI", InputKind::Tibi, Bytes{}},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ConverterKind& kind = *converter_kind(c.kind);
        const auto made = static_cast<std::int64_t>(
            testing::convert_in_memory(c.kind, c.file, kind.sample_base, {}, false).pictures.size());
        EXPECT_EQ(count(kind, c.file, std::numeric_limits<std::int64_t>::max()), made);
        // A limit just at the count lets it through; one below it is passed.
        EXPECT_EQ(count(kind, c.file, made), made);
        if (made > 0) {
            EXPECT_GT(count(kind, c.file, made - 1), made - 1);
        }
    }
}

TEST(FrameCount, StopsSoonAfterTheLimit) {
    // Segment 0 alone makes 510 frames (the whole file several thousand);
    // a limit of 10 stops counting after it.
    EXPECT_EQ(count(*converter_kind(InputKind::Gal), gal_frame_bomb(), 10), 510);
    EXPECT_EQ(count(*converter_kind(InputKind::Gal), gal_frame_bomb(), 0), 510);
}

}  // namespace
}  // namespace vorkel

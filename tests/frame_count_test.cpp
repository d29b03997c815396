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
        {"sample TIBI", InputKind::Tibi, tibi},
        // Later chunks read nothing and walk what the last full one left.
        {"sample TIBI cut mid-way", InputKind::Tibi, Bytes(tibi.begin(), tibi.begin() + std::ssize(tibi) / 2)},
        {"TIBI of noise", InputKind::Tibi, noise(tibi.size(), 2)},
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

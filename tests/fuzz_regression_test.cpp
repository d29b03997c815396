// Replays every input the fuzzers ever failed on (kept under
// fuzz/regressions/<target>/) and the kept corpus the fuzz runs start from
// (fuzz/corpus/<target>/) through the same entry the fuzzers use, and checks
// that entry's own checks catch what they are meant to catch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "image/bmp.h"
#include "packed/encoder.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using vorkel::fuzz::Target;
using Bytes = std::vector<std::uint8_t>;

// Runs every file under fuzz/<top>/<target>/ through its target; returns
// how many there were.
int replay_kept_inputs(const char* top) {
    const fs::path root = fs::path(VORKEL_SOURCE_DIR) / "fuzz" / top;
    int replayed = 0;
    if (!fs::exists(root)) return 0;
    for (const auto& dir : fs::directory_iterator(root)) {
        if (!dir.is_directory()) continue;
        const auto target = vorkel::fuzz::target_from_name(dir.path().filename().string());
        EXPECT_TRUE(target.has_value()) << "no fuzz target named " << dir.path().filename();
        if (!target) continue;
        for (const auto& file : fs::directory_iterator(dir.path())) {
            if (!file.is_regular_file() || file.path().filename().string().starts_with(".")) continue;
            const Bytes input = vorkel::testing::read_file(file.path().string());
            EXPECT_EQ(vorkel::fuzz::run_input(*target, input.data(), input.size()), "") << file.path();
            ++replayed;
        }
    }
    return replayed;
}

// The kept inputs include images that once sent the walk round for ever.
TEST(FuzzRegression, EveryKeptInputPassesItsTarget) {
    const vorkel::testing::Deadline deadline(120);
    if (replay_kept_inputs("regressions") == 0) GTEST_SKIP() << "no kept fuzz inputs under fuzz/regressions";
}

TEST(FuzzRegression, EveryKeptCorpusInputPassesItsTarget) {
    if (replay_kept_inputs("corpus") == 0) GTEST_SKIP() << "no kept corpus under fuzz/corpus";
}

// Small hostile inputs through every target: each must run to the end with
// all of its checks holding.
TEST(FuzzRegression, EntriesHoldOnSmallHostileInputs) {
    const Bytes stream = vorkel::encode_packed_stream(Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 9});
    Bytes two_streams = stream;
    two_streams.insert(two_streams.end(), stream.begin(), stream.end());
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"length word cut short", {0x03, 0x00}},
        {"largest length, few bytes", {0xFF, 0xFF, 0x07, 0x00, 0xFF, 0x7F, 0xDE, 0xC0}},
        {"first length rejected", {0x00, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0xBF, 0x41, 0x00}},
        {"near copy before the start, then distance 0", {0x04, 0x00, 0x00, 0x00, 0x03, 0xBF, 0x80, 0x42}},
        {"two encoded streams", two_streams},
        {"all 0xFF", Bytes(5000, 0xFF)},
    };
    for (Target target : vorkel::fuzz::all_targets()) {
        for (const auto& [name, bytes] : inputs) {
            EXPECT_EQ(vorkel::fuzz::run_input(target, bytes.data(), bytes.size()), "")
                << vorkel::fuzz::target_name(target) << ", " << name;
        }
    }
}

// The picture check must notice each way a BMP can be wrong.
TEST(FuzzRegression, BmpCheckCatchesBrokenPictures) {
    Bytes pixels(15);
    for (int k = 0; k < 15; ++k) pixels[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k + 1);
    Bytes palette(512, 0);
    palette[0] = 0x7F;
    palette[1] = 0xFF;
    vorkel::Picture picture;
    picture.width = 5;  // odd width: every row has 3 padding bytes
    picture.height = 3;
    picture.pixels = pixels;
    picture.palette = palette;
    const Bytes good = vorkel::encode_bmp(picture);
    const auto check = [&](const Bytes& bmp) { return vorkel::fuzz::check_bmp(bmp, 5, 3, pixels); };
    ASSERT_EQ(check(good), "");

    struct Breakage {
        const char* name;
        void (*apply)(Bytes&);
    };
    const Breakage breakages[] = {
        {"truncated", [](Bytes& b) { b.pop_back(); }},
        {"extra byte", [](Bytes& b) { b.push_back(0); }},
        {"size field", [](Bytes& b) { b[2] ^= 1; }},
        {"signature", [](Bytes& b) { b[1] = 'X'; }},
        {"pixel offset", [](Bytes& b) { b[10] ^= 4; }},
        {"width", [](Bytes& b) { b[18] = 6; }},
        {"height", [](Bytes& b) { b[22] = 0xFD; }},
        {"planes", [](Bytes& b) { b[26] = 2; }},
        {"bits per pixel", [](Bytes& b) { b[28] = 4; }},
        {"colours used", [](Bytes& b) { b[47] = 0; }},
        {"palette fourth byte", [](Bytes& b) { b[54 + 4 * 9 + 3] = 1; }},
        {"palette channel not 5-bit", [](Bytes& b) { b[54] |= 1; }},
        {"bottom row is the top row", [](Bytes& b) { b[1078] = 1; }},
        {"padding byte", [](Bytes& b) { b[1078 + 5] = 7; }},
        {"last pixel", [](Bytes& b) { b[1078 + 2 * 8 + 4] ^= 0x80; }},
    };
    for (const Breakage& br : breakages) {
        Bytes bad = good;
        br.apply(bad);
        EXPECT_NE(check(bad), "") << br.name;
    }
}

}  // namespace

// The encoder against the decoder: seeded round trips over random and
// structured data, which token kinds the encoder really uses, and every
// truncated prefix of a file of encoder-made streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/input_file.h"
#include "core/work_buffers.h"
#include "packed/decoder.h"
#include "packed/encoder.h"

namespace vorkel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- a token walk over coded bytes, independent of the decoder ----------

enum class Kind { kLiteral, kRing, kNear, kRun };

struct Token {
    Kind kind;
    int length;             // output bytes
    int distance;           // near copies only
    std::size_t coded_end;  // coded-byte index just past the token
    std::size_t out_end;    // output offset just past the token
};

std::uint32_t length_word(const Bytes& file, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | file.at(at + static_cast<std::size_t>(k));
    return v;
}

// Walks the stream at `at` in `file` the way the decoder consumes it.
std::vector<Token> walk(const Bytes& file, std::size_t at = 0) {
    const std::size_t length = length_word(file, at);
    auto byte = [&](std::size_t i) -> std::uint8_t { return at + 4 + i < file.size() ? file[at + 4 + i] : 0; };
    std::vector<Token> tokens;
    std::size_t i = 0, o = 0;
    unsigned flags = 0;
    while (i < length) {
        if ((flags & 0xFF00) == 0) flags = byte(i++) | 0xFF00u;
        const std::uint8_t c = byte(i++);
        Token t{Kind::kLiteral, 1, 0, 0, 0};
        if ((flags & 1) != 0) {
            if (c < 0x80) {
                ++i;
                t = {Kind::kRing, (c >> 2) + 3, 0, 0, 0};
            } else if (c < 0xC0) {
                t = {Kind::kNear, ((c >> 4) & 3) + 2, c & 0x0F, 0, 0};
            } else {
                t = {Kind::kRun, (c & 0x3F) + 8, 0, 0, 0};
                i += static_cast<std::size_t>(t.length);
            }
        }
        o += static_cast<std::size_t>(t.length);
        t.coded_end = i;
        t.out_end = o;
        tokens.push_back(t);
        flags >>= 1;
    }
    return tokens;
}

// ---- seeded data generators ---------------------------------------------

using Rng = std::mt19937;

std::uint32_t below(Rng& rng, std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }

Bytes noise(Rng& rng, std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Runs of one byte value, 1 to 300 long.
Bytes runs(Rng& rng, std::size_t n) {
    Bytes out;
    while (out.size() < n) out.insert(out.end(), 1 + below(rng, 300), static_cast<std::uint8_t>(rng()));
    out.resize(n);
    return out;
}

// A random block repeated, with now and then a changed byte.
Bytes repeats(Rng& rng, std::size_t n) {
    const Bytes block = noise(rng, 20 + below(rng, 180));
    Bytes out;
    while (out.size() < n) {
        out.insert(out.end(), block.begin(), block.end());
        if (below(rng, 3) == 0) out[out.size() - 1 - below(rng, static_cast<std::uint32_t>(block.size()))] ^= 0x5A;
    }
    out.resize(n);
    return out;
}

// 4-bit pixels two to a byte, as the frame archives hold them: 64-pixel
// rows with a transparent background, filled ellipses of a few colours and
// a one-pixel outline.
Bytes sprite(Rng& rng, std::size_t n) {
    Bytes out;
    while (out.size() < n) {
        const int w = 64, h = 16 + static_cast<int>(below(rng, 48));
        const int fill = 1 + static_cast<int>(below(rng, 14));
        const int shade = 1 + static_cast<int>(below(rng, 14));
        for (int y = 0; y < h; ++y) {
            std::uint8_t pair = 0;
            for (int x = 0; x < w; ++x) {
                const double dx = (x - 31.5) / 30.0, dy = (y - h / 2.0) / (h / 2.0);
                const double r = dx * dx + dy * dy;
                int px = 0;
                if (r < 0.85)
                    px = (x + y) % 7 == 0 ? shade : fill;
                else if (r < 1.0)
                    px = 15;
                pair = static_cast<std::uint8_t>(x % 2 == 0 ? px << 4 : pair | px);
                if (x % 2 == 1) out.push_back(pair);
            }
        }
    }
    out.resize(n);
    return out;
}

// 8x8 tiles of 8-bit pixels taken from a small set, as a tile sheet.
Bytes tiles(Rng& rng, std::size_t n) {
    std::vector<Bytes> set;
    for (int k = 0; k < 6; ++k) {
        Bytes t(64);
        const auto base = static_cast<std::uint8_t>(rng());
        for (std::size_t p = 0; p < 64; ++p) t[p] = static_cast<std::uint8_t>(base + below(rng, 4));
        set.push_back(t);
    }
    Bytes out;
    while (out.size() < n) {
        const Bytes& t = set[below(rng, static_cast<std::uint32_t>(set.size()))];
        out.insert(out.end(), t.begin(), t.end());
    }
    out.resize(n);
    return out;
}

struct Generator {
    const char* name;
    std::function<Bytes(Rng&, std::size_t)> make;
    // Encoded size / input size for inputs of 1000 bytes or more. Noise
    // stays within the cost of literal runs (72/71 and the length word);
    // single literals would cost 9/8.
    double max_ratio;
};

const std::vector<Generator>& generators() {
    static const std::vector<Generator> all = {
        {"noise", noise, 1.04},   {"runs", runs, 0.15},  {"repeats", repeats, 0.35},
        {"sprite", sprite, 0.35}, {"tiles", tiles, 0.5},
    };
    return all;
}

// ---- helpers --------------------------------------------------------------

// Decodes `stream` on `s` and checks it gives `data` back and consumes
// exactly the stream.
void expect_round_trip(WorkBuffers& s, InputFile& in, const Bytes& data, const Bytes& stream) {
    in.attach_memory(stream);
    ASSERT_EQ(decode_packed_stream(s, in), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(in.tell(), static_cast<std::int64_t>(stream.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), s.work.begin())) << "decoded bytes differ";
}

// The stream's own shape: length word, coded bytes, filler, and no token
// that reaches past the coded bytes or reads a byte it has not written.
void expect_well_formed(const Bytes& data, const Bytes& stream, const std::vector<Token>& tokens) {
    ASSERT_GE(stream.size(), 8u);
    const std::uint32_t length = length_word(stream, 0);
    EXPECT_EQ(stream.size(), 4 + ((length + 3) & ~3u));
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().coded_end, length) << "last token reaches past the coded bytes";
    EXPECT_EQ(tokens.back().out_end, data.size());
    for (const Token& t : tokens) {
        if (t.kind == Kind::kNear) {
            EXPECT_NE(t.distance, 0) << "distance 0 reads stale WorkBuffer bytes";
        }
    }
}

TEST(PackedEncoder, RoundTripsSeededData) {
    WorkBuffers s = WorkBuffers::allocated();
    InputFile in;  // one state for all: the streams must not lean on what earlier ones left
    std::size_t used[4] = {};
    bool ring34 = false, near5 = false, run71 = false;
    for (const Generator& g : generators()) {
        Rng rng(20240611);
        std::vector<std::size_t> sizes;
        for (std::size_t n = 1; n <= 40; ++n) sizes.push_back(n);
        for (std::size_t n : {71, 72, 79, 100, 1000, 1025, 4096, 30000}) sizes.push_back(n);
        for (std::size_t n : sizes) {
            SCOPED_TRACE(std::string(g.name) + " of " + std::to_string(n) + " bytes");
            const Bytes data = g.make(rng, n);
            const Bytes stream = encode_packed_stream(data);
            const std::vector<Token> tokens = walk(stream);
            expect_well_formed(data, stream, tokens);
            expect_round_trip(s, in, data, stream);
            if (n >= 1000) {
                EXPECT_LT(static_cast<double>(stream.size()), g.max_ratio * static_cast<double>(n));
            }
            for (const Token& t : tokens) {
                ++used[static_cast<int>(t.kind)];
                ring34 |= t.kind == Kind::kRing && t.length == 34;
                near5 |= t.kind == Kind::kNear && t.length == 5;
                run71 |= t.kind == Kind::kRun && t.length == 71;
            }
        }
    }
    EXPECT_GT(used[static_cast<int>(Kind::kLiteral)], 0u);
    EXPECT_GT(used[static_cast<int>(Kind::kRing)], 0u);
    EXPECT_GT(used[static_cast<int>(Kind::kNear)], 0u);
    EXPECT_GT(used[static_cast<int>(Kind::kRun)], 0u);
    EXPECT_TRUE(ring34 && near5 && run71) << "longest ring copy, near copy or literal run never used";
}

// Inputs of the WorkBuffer's full size, a few only.
TEST(PackedEncoder, RoundTripsFullSizeData) {
    WorkBuffers s = WorkBuffers::allocated();
    InputFile in;
    Rng rng(7);
    const Bytes zeros(kWorkBytes, 0);
    const Bytes cases[] = {zeros, tiles(rng, kWorkBytes), sprite(rng, kWorkBytes), noise(rng, 0x70000)};
    for (const Bytes& data : cases) {
        SCOPED_TRACE(data.size());
        const Bytes stream = encode_packed_stream(data);
        expect_well_formed(data, stream, walk(stream));
        expect_round_trip(s, in, data, stream);
    }
    // Zeros need nothing but ring copies of 34 from the cleared ring: two
    // bytes per 34 output bytes and a flag byte per eight of them.
    const std::size_t copies = (kWorkBytes + 33) / 34;
    EXPECT_LE(encode_packed_stream(zeros).size(), 4 + 2 * copies + (copies + 7) / 8 + 8);
}

TEST(PackedEncoder, RefusesDataThatCannotBeAStream) {
    EXPECT_THROW(encode_packed_stream({}), std::invalid_argument);
    EXPECT_THROW(encode_packed_stream(Bytes(kWorkBytes + 1, 0)), std::invalid_argument);
    // Noise of the WorkBuffer's size codes to more than 0x7FFFF bytes.
    Rng rng(3);
    EXPECT_THROW(encode_packed_stream(noise(rng, kWorkBytes)), std::invalid_argument);
}

// ---- truncated files -----------------------------------------------------

// Expects WorkBuffer[0, k) to equal `data` for every byte that tokens lying
// wholly inside the `available` coded bytes produce.
void expect_decoded_prefix(const WorkBuffers& s, const Bytes& data, const std::vector<Token>& tokens,
                           std::size_t available) {
    std::size_t k = 0;
    for (const Token& t : tokens) {
        if (t.coded_end > available) break;
        k = t.out_end;
    }
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(k), s.work.begin()))
        << "the first " << k << " bytes, decoded from genuine coded bytes, differ";
}

TEST(PackedDecoder, EveryTruncatedPrefixOfAStreamFile) {
    Rng rng(99);
    // Two streams back to back, as a frame archive holds them: sprite pixels
    // with a stretch of noise (for literal runs), then tiles.
    Bytes first = sprite(rng, 600);
    const Bytes middle = noise(rng, 150);
    first.insert(first.begin() + 300, middle.begin(), middle.end());
    const Bytes second = tiles(rng, 700);
    const Bytes a = encode_packed_stream(first), b = encode_packed_stream(second);
    Bytes file = a;
    file.insert(file.end(), b.begin(), b.end());
    const std::vector<Token> ta = walk(file, 0), tb = walk(file, a.size());

    WorkBuffers s = WorkBuffers::allocated();
    InputFile in;
    for (std::size_t n = 0; n <= file.size(); ++n) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        // Stale bytes from "earlier streams": whatever tokens read past the
        // file's end must not be mistaken for the real thing.
        std::fill_n(s.packed.begin(), 4096, 0xFF);
        std::fill_n(s.work.begin(), 4096, 0xEE);
        in.attach_memory(ConstByteSpan(file.data(), n));

        const struct {
            const Bytes& data;
            const Bytes& stream;
            const std::vector<Token>& tokens;
            std::size_t at;
        } parts[] = {{first, a, ta, 0}, {second, b, tb, a.size()}};
        for (const auto& part : parts) {
            const Bytes work_before(s.work.begin(), s.work.begin() + 4096);
            const std::int64_t e = decode_packed_stream(s, in);
            const std::size_t have = n > part.at ? n - part.at : 0;
            EXPECT_EQ(in.tell(), static_cast<std::int64_t>(std::min(n, part.at + part.stream.size())));
            if (have < 4) {
                EXPECT_EQ(e, -1);
                EXPECT_TRUE(std::equal(work_before.begin(), work_before.end(), s.work.begin()));
                continue;
            }
            EXPECT_GE(e, 0);
            EXPECT_LE(e, static_cast<std::int64_t>(kWorkBytes));
            if (have >= part.stream.size()) {
                EXPECT_EQ(e, static_cast<std::int64_t>(part.data.size()));
            }
            expect_decoded_prefix(s, part.data, part.tokens, have - 4);
        }
    }
}

}  // namespace
}  // namespace vorkel

// Hand-made packed streams with their exact output, result and file
// position after the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "bench/short_token_encoder.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "fixtures/sample_tiles.h"
#include "packed/decoder.h"
#include "packed/encoder.h"

namespace vorkel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "03 00 00 00 41" -> bytes; blanks are ignored.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char ch : text) {
        if (ch == ' ') continue;
        digits += ch;
        if (digits.size() == 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    EXPECT_TRUE(digits.empty()) << "odd number of hex digits in " << text;
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// `count` bytes first, first + 1, ... (wrapping at 256).
Bytes counting(std::size_t count, std::uint8_t first) {
    Bytes out(count);
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(first + k);
    return out;
}

Bytes repeat(const Bytes& unit, std::size_t times) {
    Bytes out;
    out.reserve(unit.size() * times);
    for (std::size_t k = 0; k < times; ++k) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Coded bytes of exactly 0x7FFFF: groups of a zero flag byte and the eight
// literals 1..8, then a last flag byte; the filler byte 0x2A is taken as the
// last token.
Bytes longest_stream() {
    const Bytes group = cat({hex("00"), counting(8, 1)});
    const std::size_t groups = (0x7FFFF - 1) / group.size();
    Bytes s = cat({le32(0x7FFFF), repeat(group, groups), hex("00")});
    EXPECT_EQ(s.size(), 4u + 0x7FFFF);
    s.push_back(0x2A);
    return s;
}
Bytes longest_output() { return cat({repeat(counting(8, 1), (0x7FFFF - 1) / 9), hex("2A")}); }

// A literal 0x5A and then near copies of length 5, distance 1, far more
// than fit the WorkBuffer.
Bytes overlong_stream() {
    const std::size_t groups = kWorkBytes / 40 + 2;
    Bytes coded = cat({hex("FE 5A B1 B1 B1 B1 B1 B1 B1"), repeat(hex("FF B1 B1 B1 B1 B1 B1 B1 B1"), groups)});
    Bytes s = cat({le32(static_cast<std::uint32_t>(coded.size())), coded});
    s.resize((s.size() + 3) & ~std::size_t{3}, 0);
    return s;
}

// Coded bytes built token by token, with the flag bytes put in as they
// fall due, and the output they must give written alongside from the token
// table's plain meaning.
struct Tokens {
    Bytes coded;
    Bytes output;
    std::size_t flag_at = 0;
    int count = 0;

    void token(bool is_coded, const Bytes& bytes) {
        if (count % 8 == 0) {
            flag_at = coded.size();
            coded.push_back(0);
        }
        if (is_coded) coded[flag_at] = static_cast<std::uint8_t>(coded[flag_at] | 1u << (count % 8));
        coded.insert(coded.end(), bytes.begin(), bytes.end());
        ++count;
    }
    void literal(std::uint8_t b) {
        token(false, {b});
        output.push_back(b);
    }
    void run(const Bytes& bytes) {
        token(true, cat({{static_cast<std::uint8_t>(0xC0 + bytes.size() - 8)}, bytes}));
        output.insert(output.end(), bytes.begin(), bytes.end());
    }
    // Near copy of distance 1: the last byte again, 2 to 5 times.
    void repeat_last(int n) {
        token(true, {static_cast<std::uint8_t>(0x81 + 16 * (n - 2))});
        for (int k = 0; k < n; ++k) output.push_back(output.back());
    }
    // Ring copy of n bytes from output offset `from` (at most 1024 back):
    // output byte k sits at ring position (0x3DE + k) mod 1024.
    void ring_copy(std::size_t from, int n) {
        const unsigned q = (0x3DE + from) & 0x3FF;
        token(true, {static_cast<std::uint8_t>(((n - 3) << 2) | (q >> 8)), static_cast<std::uint8_t>(q)});
        for (int k = 0; k < n; ++k) output.push_back(output[from + static_cast<std::size_t>(k)]);
    }
    // Output up to exactly `size` bytes: repeats of the last byte (a first
    // literal when there is none).
    void fill_to(std::size_t size) {
        if (output.empty()) literal(0x5A);
        while (output.size() + 5 <= size) repeat_last(5);
        if (output.size() + 2 <= size) repeat_last(static_cast<int>(size - output.size()));
        if (output.size() < size) literal(output.back());
    }
    Bytes stream() const {
        Bytes s = cat({le32(static_cast<std::uint32_t>(coded.size())), coded});
        s.resize((s.size() + 3) & ~std::size_t{3}, 0);
        return s;
    }
};

// Near the end of the WorkBuffer: a ring copy of bytes written well before
// (the ring is rebuilt from the output there), a literal, near copies, a new
// flag byte, and a last ring copy that the end of the WorkBuffer cuts short.
Tokens ring_copies_at_the_end() {
    Tokens t;
    const std::size_t marked = kWorkBytes - 300;
    t.fill_to(marked);
    t.run(counting(71, 1));
    t.fill_to(kWorkBytes - 40);
    t.ring_copy(marked, 34);
    t.literal(0x77);
    t.ring_copy(marked + 10, 34);  // only 5 of its bytes fit
    t.output.resize(kWorkBytes);
    return t;
}

// A near copy of distance 0 and one of length 5 with 3 bytes of room left.
Tokens near_copy_at_the_end() {
    Tokens t;
    t.fill_to(kWorkBytes - 5);
    t.token(true, hex("80"));  // the two bytes already there: zero in a fresh WorkBuffer
    t.output.insert(t.output.end(), 2, 0);
    t.repeat_last(5);
    t.output.resize(kWorkBytes);
    return t;
}

// The coded bytes run out 50 bytes before the end, inside the careful part.
Tokens ends_with_the_coded_bytes() {
    Tokens t;
    t.fill_to(kWorkBytes - 60);
    t.literal(0x33);
    t.fill_to(kWorkBytes - 50);
    return t;
}

struct Case {
    const char* name;
    Bytes before;  // decoded first on the same buffers ({} for none)
    Bytes stream;  // the file, positioned at 0
    Bytes output;  // expected WorkBuffer[0, result)
    std::int64_t result;
    std::int64_t consumed;  // file position after the call
};

// A literal and near copies of 5 fill the WorkBuffer to 3631 bytes before
// its end, then literal runs of 71 bytes (the longest tokens) go past it. The
// lengths are chosen so that the 51st run starts 81 bytes before the end: the
// last token an unchecked fast path may take there must still stay inside.
constexpr std::size_t kNearCopiesBeforeRuns = (kWorkBytes - 81 - 71 * 50 - 1) / 5;
static_assert(1 + 5 * kNearCopiesBeforeRuns + 71 * 50 == kWorkBytes - 81);
Bytes overlong_runs_stream() {
    // The first group: a literal 0x5A (flag bit 0 clear), then coded tokens.
    Bytes coded;
    std::size_t tokens = 0;
    auto token = [&](const Bytes& t) {
        if (tokens % 8 == 0) coded.push_back(tokens == 0 ? 0xFE : 0xFF);
        coded.insert(coded.end(), t.begin(), t.end());
        ++tokens;
    };
    token(hex("5A"));
    for (std::size_t k = 0; k < kNearCopiesBeforeRuns; ++k) token(hex("B1"));
    for (std::size_t k = 0; k < 60; ++k) token(cat({hex("FF"), counting(71, static_cast<std::uint8_t>(k))}));
    Bytes s = cat({le32(static_cast<std::uint32_t>(coded.size())), coded});
    s.resize((s.size() + 3) & ~std::size_t{3}, 0);
    return s;
}
Bytes overlong_runs_output() {
    Bytes out(1 + 5 * kNearCopiesBeforeRuns, 0x5A);
    for (std::size_t k = 0; out.size() < kWorkBytes; ++k) {
        const Bytes run = counting(71, static_cast<std::uint8_t>(k));
        out.insert(out.end(), run.begin(), run.end());
    }
    out.resize(kWorkBytes);
    return out;
}

std::vector<Case> cases() {
    // Leaves 11 22 33 44 55 66 77 88 99 AA in the WorkBuffer and the ring,
    // and its 12 coded bytes in the PackedBuffer.
    const Bytes earlier = hex("0C000000 00 1122334455667788 00 99AA");
    const Tokens ring_end = ring_copies_at_the_end(), near_end = near_copy_at_the_end(),
                 coded_end = ends_with_the_coded_bytes();
    return {
        {"two literals, filler not a token", {}, hex("03000000 00 4142 00"), hex("41 42"), 2, 8},
        {"L=1 takes the filler byte as a literal", {}, hex("01000000 00 070000"), hex("07"), 1, 8},
        {"first ring copy from 0x3DE reads the cleared ring", earlier, hex("03000000 01 7FDE 00"), Bytes(34, 0), 34, 8},
        {"ring copy into its own write position repeats", {}, hex("04000000 02 41 0FDE"), hex("41 414141414141"), 7, 8},
        {"ring copy of the first literals", {}, hex("06000000 08 414243 03DE 0000"), hex("414243 414243"), 6, 12},
        {"overlapping near copy 0xB1", {}, hex("04000000 04 0102 B1"), hex("0102 0202020202"), 7, 8},
        {"first-token near copy reads zeros before the start", earlier, hex("02000000 01 A3 0000"), hex("00000000"), 4,
         8},
        {"near copy distance 15",
         {},
         hex("14000000 00 0102030405060708 00 090A0B0C0D0E0F10 01 BF"),
         cat({counting(16, 1), counting(5, 2)}),
         21,
         24},
        {"literal run 0xC0: 8 bytes",
         {},
         cat({hex("0A000000 01 C0"), counting(8, 1), hex("0000")}),
         counting(8, 1),
         8,
         16},
        {"literal run 0xFF: 71 bytes",
         {},
         cat({hex("49000000 01 FF"), counting(71, 1), hex("000000")}),
         counting(71, 1),
         71,
         80},
        // Eight literals would start at the flag byte's last bit; the eighth
        // lies past L and is never taken.
        {"seven literals left in the last group", earlier, hex("08000000 00 41424344454647"), hex("41424344454647"), 7,
         12},
        {"ninth token reads a new flag byte",
         {},
         hex("0C000000 00 0102030405060708 02 09 81"),
         cat({counting(9, 1), hex("0909")}),
         11,
         16},
        {"flag bits left over at the end are ignored", {}, hex("02000000 FE 41 0000"), hex("41"), 1, 8},
        {"a token past L takes stale PackedBuffer bytes", earlier, hex("02000000 01 C0 E1E2"),
         hex("E1E2 4455667788 00"), 8, 8},
        {"near copy distance 0 reads what an earlier stream left", earlier, hex("03000000 02 01 80 00"), hex("01 2233"),
         3, 8},
        // The ring copy from 16 back stores past its 3 bytes; the copy of
        // distance 0 after it still takes what the earlier stream left.
        {"near copy distance 0 right after a ring copy", cat({hex("2A000000 01 E0"), counting(40, 0x60), hex("0000")}),
         hex("16000000 00 0102030405060708 00 090A0B0C0D0E0F10 03 03DE B0 0000"),
         cat({counting(16, 1), counting(3, 1), counting(5, 0x73)}), 24, 28},
        {"L=0 is refused", earlier, hex("00000000 00414243"), {}, -1, 4},
        {"L=-1 is refused", earlier, hex("FFFFFFFF 00414243"), {}, -1, 4},
        {"L=0x80000 is refused", earlier, cat({le32(0x80000), Bytes(64, 0)}), {}, -1, 4},
        {"L=0x7FFFF is accepted", {}, longest_stream(), longest_output(), 0x71C71, 4 + 0x80000},
        {"empty file", earlier, {}, {}, -1, 0},
        {"length word cut to 1 byte", earlier, hex("03"), {}, -1, 1},
        {"length word cut to 2 bytes", earlier, hex("0300"), {}, -1, 2},
        {"length word cut to 3 bytes", earlier, hex("030000"), {}, -1, 3},
        {"output stops at the full WorkBuffer",
         {},
         overlong_stream(),
         Bytes(kWorkBytes, 0x5A),
         static_cast<std::int64_t>(kWorkBytes),
         static_cast<std::int64_t>(overlong_stream().size())},
        {"literal runs up to the end of the WorkBuffer",
         {},
         overlong_runs_stream(),
         overlong_runs_output(),
         static_cast<std::int64_t>(kWorkBytes),
         static_cast<std::int64_t>(overlong_runs_stream().size())},
        {"ring copies near the end of the WorkBuffer",
         {},
         ring_end.stream(),
         ring_end.output,
         static_cast<std::int64_t>(kWorkBytes),
         static_cast<std::int64_t>(ring_end.stream().size())},
        {"near copies near the end of the WorkBuffer",
         {},
         near_end.stream(),
         near_end.output,
         static_cast<std::int64_t>(kWorkBytes),
         static_cast<std::int64_t>(near_end.stream().size())},
        {"coded bytes end just before the WorkBuffer does",
         {},
         coded_end.stream(),
         coded_end.output,
         static_cast<std::int64_t>(kWorkBytes - 50),
         static_cast<std::int64_t>(coded_end.stream().size())},
    };
}

TEST(PackedDecoder, HandMadeStreams) {
    for (const Case& c : cases()) {
        for (const DecodePath path : {DecodePath::fast, DecodePath::careful}) {
            SCOPED_TRACE(std::string(c.name) + (path == DecodePath::fast ? ", fast" : ", careful"));
            WorkBuffers s = WorkBuffers::allocated();
            InputFile in;
            if (!c.before.empty()) {
                in.attach_memory(c.before);
                ASSERT_GT(decode_packed_stream(s, in, path), 0);
            }
            const Bytes work_before = s.work;
            in.attach_memory(c.stream);
            EXPECT_EQ(decode_packed_stream(s, in, path), c.result);
            EXPECT_EQ(in.tell(), c.consumed);
            if (c.result < 0) {
                EXPECT_TRUE(s.work == work_before) << "a refused stream changed the WorkBuffer";
            } else {
                ASSERT_EQ(c.output.size(), static_cast<std::size_t>(c.result));
                EXPECT_TRUE(std::equal(c.output.begin(), c.output.end(), s.work.begin())) << "decoded bytes differ";
                // Beyond the result the WorkBuffer keeps what it held.
                EXPECT_TRUE(std::equal(s.work.begin() + c.result, s.work.end(), work_before.begin() + c.result));
            }
        }
    }
}

TEST(PackedDecoder, ReadLe32) {
    const std::uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(read_le32(bytes), 0x12345678u);
    const std::uint8_t high[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(read_le32(high), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vorkel

namespace vorkel {
namespace {

// The stream's meaning written the plain way: a real 1024-byte ring, one
// byte at a time, every read checked. The decoder has a fast path that
// reads copies straight from its output; on any coded bytes at all the
// two must leave the same WorkBuffer and give the same result.
std::int64_t reference_decode(std::vector<std::uint8_t>& work, const std::vector<std::uint8_t>& packed,
                              std::int64_t length) {
    std::uint8_t ring[1024] = {};
    std::uint32_t r = 0x3DE, flags = 0;
    std::int64_t i = 0, o = 0;
    const auto size = static_cast<std::int64_t>(work.size());
    auto next = [&]() -> std::uint8_t { return i < static_cast<std::int64_t>(packed.size()) ? packed[i++] : (++i, 0); };
    auto emit = [&](std::uint8_t x) {
        work[o++] = x;
        ring[r] = x;
        r = (r + 1) & 0x3FF;
    };
    while (i < length && o < size) {
        if ((flags & 0xFF00) == 0) flags = next() | 0xFF00u;
        const std::uint8_t c = next();
        if ((flags & 1) == 0) {
            emit(c);
        } else if (c < 0x80) {
            std::uint32_t q = ((c & 3u) << 8) | next();
            for (int n = (c >> 2) + 3; n > 0 && o < size; --n, q = (q + 1) & 0x3FF) emit(ring[q]);
        } else if (c < 0xC0) {
            std::int64_t s = o - (c & 0x0F);
            for (int n = ((c >> 4) & 3) + 2; n > 0 && o < size; --n, ++s) emit(s >= 0 ? work[s] : 0);
        } else {
            for (int n = (c & 0x3F) + 8; n > 0 && o < size; --n) emit(next());
        }
        flags >>= 1;
    }
    return o;
}

// The fast and the careful path, each on buffers of its own that have
// seen the same streams, decode `file`: the same result, the same file
// position and the same WorkBuffer, rejections included.
// Returns the fast path's result.
std::int64_t expect_paths_agree(WorkBuffers& fast, WorkBuffers& careful, const Bytes& file, const std::string& what) {
    InputFile in_fast, in_careful;
    in_fast.attach_memory(file);
    in_careful.attach_memory(file);
    const std::int64_t got_fast = decode_packed_stream(fast, in_fast, DecodePath::fast);
    const std::int64_t got_careful = decode_packed_stream(careful, in_careful, DecodePath::careful);
    EXPECT_EQ(got_fast, got_careful) << what;
    EXPECT_EQ(in_fast.tell(), in_careful.tell()) << what;
    EXPECT_TRUE(fast.work == std::vector<std::uint8_t>(careful.work)) << what << ": the WorkBuffers differ";
    EXPECT_TRUE(fast.packed == std::vector<std::uint8_t>(careful.packed)) << what << ": the PackedBuffers differ";
    return got_fast;
}

TEST(PackedDecoder, MatchesThePlainReadingOnRandomCodedBytes) {
    std::mt19937 rng(20261220);
    WorkBuffers state = WorkBuffers::allocated();
    WorkBuffers careful = WorkBuffers::allocated();
    std::vector<std::uint8_t> work(kWorkBytes), packed(kPackedBytes);
    // Stale content in both buffers, the same on every side.
    for (auto& b : state.work) b = static_cast<std::uint8_t>(rng());
    for (auto& b : state.packed) b = static_cast<std::uint8_t>(rng());
    std::copy(state.work.begin(), state.work.end(), work.begin());
    std::copy(state.packed.begin(), state.packed.end(), packed.begin());
    std::copy(state.work.begin(), state.work.end(), careful.work.begin());
    std::copy(state.packed.begin(), state.packed.end(), careful.packed.begin());
    Buffer parked;

    for (int round = 0; round < 60; ++round) {
        // Biased coded bytes: flag bytes of every density and first bytes
        // from every token range, including distance 0 and far ring copies.
        const std::int64_t length = round % 10 == 9 ? 0x7FFFF : 1 + static_cast<std::int64_t>(rng() % 6000);
        std::vector<std::uint8_t> coded(static_cast<std::size_t>(length));
        for (auto& b : coded) {
            const unsigned pick = rng() % 8;
            b = static_cast<std::uint8_t>(pick < 3   ? rng()
                                          : pick < 5 ? rng() % 0x80
                                          : pick < 7 ? 0x80 + rng() % 0x40
                                                     : 0xC0 + rng() % 0x40);
        }
        Bytes file = cat({le32(static_cast<std::uint32_t>(length)), coded});
        file.resize((file.size() + 3) & ~std::size_t{3}, static_cast<std::uint8_t>(rng()));
        // Cut some files short, so stale PackedBuffer bytes are read.
        if (round % 7 == 3) file.resize(file.size() / 2);
        // Some rounds without the scratch output, where the careful loop
        // decodes the whole stream on the fast path's side too.
        const bool without_scratch = round % 4 == 2;
        if (without_scratch) std::swap(state.decode_scratch, parked);
        const std::int64_t got = expect_paths_agree(state, careful, file, "round " + std::to_string(round));
        if (without_scratch) std::swap(state.decode_scratch, parked);
        const std::size_t read = std::min(file.size() - 4, (static_cast<std::size_t>(length) + 3) & ~std::size_t{3});
        std::copy(file.begin() + 4, file.begin() + 4 + static_cast<std::ptrdiff_t>(read), packed.begin());
        const std::int64_t want = reference_decode(work, packed, length);
        ASSERT_EQ(got, want) << "round " << round;
        ASSERT_TRUE(std::equal(work.begin(), work.end(), state.work.begin())) << "round " << round;

        // The same file with a length word both paths refuse (zero,
        // negative, 0x80000 and more, or cut short): both leave the
        // WorkBuffer as it was.
        Bytes refused = file;
        const std::uint32_t bad[] = {0, 0x80000000u | static_cast<std::uint32_t>(rng()),
                                     0x80000u + static_cast<std::uint32_t>(rng() % 0x7F80000u)};
        const std::uint32_t word = bad[round % 3];
        for (int k = 0; k < 4; ++k) refused[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(word >> (8 * k));
        if (round % 5 == 1) refused.resize(static_cast<std::size_t>(round % 4));
        ASSERT_EQ(expect_paths_agree(state, careful, refused, "refused, round " + std::to_string(round)), -1);
        ASSERT_TRUE(std::equal(work.begin(), work.end(), state.work.begin()))
            << "a refused stream changed the WorkBuffer, round " << round;
    }
}

}  // namespace
}  // namespace vorkel

namespace vorkel {
namespace {

// Streams from both encoders (the project's, with lazy matching and literal
// runs, and the benchmark's short-token one, with many ring copies and
// single literals) of data shaped like the disc's: tile sheets, runs, rows
// repeated 128 and 320 bytes apart, some noise, and one input filling the
// WorkBuffer so the careful loop decodes the last tokens. Both paths must
// give the payload back and agree with each other and with the plain
// reading byte for byte, stale bytes past the output included.
TEST(PackedDecoder, StreamsFromBothEncodersMatchThePlainReading) {
    std::mt19937 rng(977);
    std::vector<Bytes> inputs;
    inputs.push_back(sample::screen_to_sheets(sample::raw_screen_picture("DECODER", 3), 0));
    for (const std::size_t size : {std::size_t{5000}, std::size_t{70000}, kWorkBytes}) {
        Bytes data(size);
        for (std::size_t k = 0; k < size; ++k) {
            const unsigned pick = static_cast<unsigned>(k / 97 % 5);
            data[k] = pick == 0               ? static_cast<std::uint8_t>(rng())
                      : pick == 1             ? static_cast<std::uint8_t>(k / 13)
                      : pick == 2 && k >= 128 ? data[k - 128]
                      : pick == 3 && k >= 320 ? data[k - 320]
                                              : static_cast<std::uint8_t>(k % 3);
        }
        inputs.push_back(std::move(data));
    }
    WorkBuffers state = WorkBuffers::allocated();
    WorkBuffers careful = WorkBuffers::allocated();
    std::vector<std::uint8_t> work(kWorkBytes), packed(kPackedBytes);
    for (auto& b : state.work) b = static_cast<std::uint8_t>(rng());
    std::copy(state.work.begin(), state.work.end(), work.begin());
    std::copy(state.work.begin(), state.work.end(), careful.work.begin());
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        for (const bool short_tokens : {false, true}) {
            const Bytes file = short_tokens ? bench::encode_short_tokens(inputs[k]) : encode_packed_stream(inputs[k]);
            const std::int64_t length = file[0] | file[1] << 8 | file[2] << 16;
            std::copy(file.begin() + 4, file.end(), packed.begin());
            const std::string what = "input " + std::to_string(k) + (short_tokens ? ", short tokens" : "");
            const std::int64_t got = expect_paths_agree(state, careful, file, what);
            const std::int64_t want = reference_decode(work, packed, length);
            ASSERT_EQ(got, static_cast<std::int64_t>(inputs[k].size())) << what;
            ASSERT_EQ(got, want) << what;
            ASSERT_TRUE(std::equal(inputs[k].begin(), inputs[k].end(), state.work.begin())) << what;
            ASSERT_TRUE(std::equal(work.begin(), work.end(), state.work.begin())) << what;
        }
    }
}

}  // namespace
}  // namespace vorkel

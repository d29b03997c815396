// Sealed raw sectors against the plain checker of tests/raw_sector_check.h,
// which shares no table or loop with frontend/raw_sector.cpp.
#include "frontend/raw_sector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/raw_sector_check.h"

namespace vorkel::frontend {
namespace {

using Sector = testing::RawSector;
using testing::form1_parity_holds;
using testing::parity_holds;
using testing::plain_edc;
using testing::stored_le32;

// Builds raw sectors with sync, header and payload in place, seals them with the functions under
// test, then judges the result by independent means. The plain checker recomputes EDC and parity,
// single-byte changes show that both react, and sealed bytes written by another tool are compared
// directly. The remaining tests cover which sectors edc_holds accepts and the conversion between
// LBA and BCD header address. Sectors are built and sealed in that order, because the seal is
// computed from the bytes already there.
enum class Mode { One, Form1 };
enum class Fill { Zero, Random };

// Leaves everything from the EDC offset on at zero, so a sealed copy can be compared with this one
// up to that offset. A seed gives the same bytes on each run, since mt19937's sequence is fixed by
// the standard.
Sector unsealed(Mode mode, std::int64_t lba, Fill fill, std::uint32_t seed) {
    Sector s{};
    std::copy(std::begin(kSyncBytes), std::end(kSyncBytes), s.begin());
    const auto msf = header_address(lba);
    std::copy(msf.begin(), msf.end(), s.begin() + 12);
    s[15] = mode == Mode::One ? 1 : 2;
    // Both ranges hold 2048 bytes: 16 to 2063 in Mode 1, and 24 to 2071 in Form 1, where the eight
    // subheader bytes come first.
    const std::size_t data = mode == Mode::One ? 16 : 24, end = mode == Mode::One ? 2064 : 2072;
    if (mode == Mode::Form1) {
        const std::uint8_t sub[4] = {0x01, 0x00, 0x08, 0x00};  // file 1, data
        std::copy(sub, sub + 4, s.begin() + 16);
        std::copy(sub, sub + 4, s.begin() + 20);
    }
    std::mt19937 gen(seed);
    if (fill == Fill::Random)
        for (std::size_t i = data; i < end; ++i) s[i] = static_cast<std::uint8_t>(gen());
    return s;
}

// `mode` has to be the one given to unsealed: edc_holds later goes by the mode byte stored at 15,
// not by this argument.
void seal(Mode mode, Sector& s) {
    if (mode == Mode::One) {
        seal_mode1_sector(s);
    } else {
        seal_mode2_form1_sector(s);
    }
}

struct Case {
    const char* name;
    Mode mode;
    std::int64_t lba;
    Fill fill;
};

TEST(RawSector, SealedSectorsPassThePlainChecksAndEveryByteFlipBreaksThem) {
    const Case cases[] = {
        {"mode 1, zero data", Mode::One, 0, Fill::Zero},
        {"mode 1, random data", Mode::One, 16, Fill::Random},
        {"mode 1, far address", Mode::One, 333000, Fill::Random},
        {"form 1, zero data", Mode::Form1, 0, Fill::Zero},
        {"form 1, random data, non-zero address", Mode::Form1, 4711, Fill::Random},
    };
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sector before = unsealed(c.mode, c.lba, c.fill, seed++);
        Sector s = before;
        seal(c.mode, s);
        const std::size_t edc_at = c.mode == Mode::One ? 2064 : 2072;
        // What was in place stays; the rest is the seal.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(edc_at), s.begin()));
        if (c.mode == Mode::One) {
            // The Mode 1 EDC runs from byte 0, so sync and header count towards it; the Form 1 one
            // below starts at the subheader, byte 16.
            EXPECT_EQ(plain_edc(s, 0, 2064), stored_le32(s, 2064));
            for (std::size_t i = 2068; i < 2076; ++i) EXPECT_EQ(s[i], 0) << "byte " << i;
            EXPECT_TRUE(parity_holds(s));
        } else {
            EXPECT_EQ(plain_edc(s, 16, 2072), stored_le32(s, 2072));
            EXPECT_TRUE(form1_parity_holds(s));
            // Taken as zero, not as they are: the real header breaks the
            // parity wherever it is not all zero.
            if (c.lba + 150 != 0) {
                EXPECT_FALSE(parity_holds(s));
            }
        }
        EXPECT_TRUE(edc_holds(s));
        // Sealing again changes nothing, whatever the seal bytes held.
        Sector again = s;
        // The fill also covers the eight zero bytes of Mode 1 at 2068, so sealing has to write
        // those zeros itself and must not take old EDC or parity bytes as input.
        std::fill(again.begin() + static_cast<std::ptrdiff_t>(edc_at), again.end(), std::uint8_t{0x5A});
        seal(c.mode, again);
        EXPECT_EQ(again, s);

        // Any one byte the parity covers, changed, makes a syndrome
        // non-zero; one the EDC covers makes the EDC fail.
        const std::size_t first = c.mode == Mode::One ? 12 : 16;
        for (std::size_t i = first; i < kRawSectorBytes; ++i) {
            Sector bad = s;
            // The flipped bit moves with the position. In Form 1 the submode bytes 18 and 22 get
            // 0x04 and 0x40, so the form bit 0x20 stays clear and the sector is still checked as
            // Form 1.
            bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
            if (c.mode == Mode::One) {
                EXPECT_FALSE(parity_holds(bad)) << "byte " << i;
                // The bound takes in the four stored EDC bytes, 2064 to 2067. Later bytes are the
                // zero gap and the parity, which the EDC doesn't cover.
                if (i < 2068) {
                    EXPECT_FALSE(edc_holds(bad)) << "byte " << i;
                }
            } else {
                EXPECT_FALSE(form1_parity_holds(bad)) << "byte " << i;
                if (i < 2076) {
                    EXPECT_FALSE(edc_holds(bad)) << "byte " << i;
                }
            }
        }
    }
}

TEST(RawSector, EdcHoldsOnlyForModeOneAndFormOne) {
    Sector s = unsealed(Mode::Form1, 100, Fill::Random, 7);
    seal_mode2_form1_sector(s);
    ASSERT_TRUE(edc_holds(s));
    Sector form2 = s;  // the submode's form bit set: no Form 1 EDC to check
    form2[18] |= 0x20;
    form2[22] |= 0x20;
    EXPECT_FALSE(edc_holds(form2));
    // Byte 15 lies outside the Form 1 EDC range, so the stored EDC still matches the data here and
    // only the mode byte can make the check fail.
    for (const std::uint8_t mode : {0, 3, 0xFF}) {
        Sector other = s;
        other[15] = mode;
        EXPECT_FALSE(edc_holds(other)) << "mode " << int{mode};
    }
    // A Form 1 sector read as Mode 1 checks the other range and fails.
    Sector as_mode1 = s;
    // As Mode 1 the EDC is looked for at 2064, which holds random user data in this sector.
    as_mode1[15] = 1;
    EXPECT_FALSE(edc_holds(as_mode1));
}

TEST(RawSector, HeaderAddressesInBcdAndBack) {
    struct Row {
        std::int64_t lba;
        std::array<std::uint8_t, 3> msf;
    };
    // An address counts 75 frames a second from 150 frames before LBA 0. For 333000 that is 333150
    // frames: 74 minutes (333000), 2 seconds (150) and 0 frames, each written in BCD as 0x74,
    // 0x02, 0x00. The first and last rows are the ends of the range, 00:00:00 and 99:59:74.
    const Row rows[] = {
        {-150, {0x00, 0x00, 0x00}},   {0, {0x00, 0x02, 0x00}},    {16, {0x00, 0x02, 0x16}},
        {74, {0x00, 0x02, 0x74}},     {4350, {0x01, 0x00, 0x00}}, {333000, {0x74, 0x02, 0x00}},
        {449849, {0x99, 0x59, 0x74}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(header_address(r.lba), r.msf) << "lba " << r.lba;
        EXPECT_EQ(msf_address(r.msf.data()), r.lba) << "lba " << r.lba;
    }
    // The first two lie one step outside either end. The third has 32 zero low bits, so a range
    // check made after narrowing to 32 bits would see a valid LBA 0.
    for (const std::int64_t lba : {std::int64_t{-151}, std::int64_t{449850}, std::int64_t{-1} << 40}) {
        EXPECT_THROW(header_address(lba), std::out_of_range) << "lba " << lba;
    }
}

// Two digits make a byte; an odd last digit is dropped, and an empty string gives no bytes.
std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Two Mode 2 Form 1 sectors of a raw image written by Debian's vcdimager
// (vcdxbuild, BIN/CUE): the sectors of two small files, at 00:05:00 and
// 00:05:01, subheader file 1, data and end of file. Their bytes 2072 on
// (EDC, P, Q) as the tool wrote them.
TEST(RawSector, FormOneSealMatchesSectorsAnotherToolWrote) {
    struct Known {
        std::int64_t lba;
        bool text;  // "hello\n" then zeros, or bytes of a formula
        const char* seal_hex;
    };
    const Known known[] = {
        {225, true,
         "907cf2dc00000000f500f000f500f000bb4648484a0c0000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000ad840b7900000000f4007800f4007800d32324242506"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000003df8f9a500000000000000000000000000000b79cae27249b3d2000000000000000000008b90f87b67e91af7"
         "07f56900c300cf006c0000000000000000000000000000000000f9a551e726688e2a00000000000000000000c19c9535978155b8e290"
         "e5004f00b3006d000000"},
        {226, false,
         "47ec4e6de68c0f0f81aa618ec0cbc1f300b2f2ec6306ab552b13f7183c337dbb60f76b9bba6834669522604d540b3a774d2e40b4beb4"
         "5f73997de8d6a0413c5ed24d8f29d498c5faa6440effdf9788840c9cdc1abfda686df24f3a0312abba739280599090ab80aaf2e4631e"
         "2b6d2b1bf7e03c1b7d93608f6b93ba50b47e952a6055d4233a1f4d3640bcbeac5f8b997568eea0293c36d2750f21d460c5e2a64c0ee7"
         "dfff88ac8c84dc12bfc2d1ac037820ca58fe8acf31edf8ab3b72a40707b1146657612739a68dc1f27d147bc2f97b1ce2aa5a32312f8b"
         "7b6e52cf59515b0845a69ac9b2144782921d02a7addd7ba34d47bb31a5e6865119c531b5ce1d5cbe231cd9c955f6aecf0cddf90c47f6"
         "a5f1dba41740d5cad354"},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.lba);
        // The zeros matter for the text sector: the 2042 bytes after "hello\n" are part of the
        // data that EDC and parity cover.
        Sector s{};
        std::copy(std::begin(kSyncBytes), std::end(kSyncBytes), s.begin());
        const auto msf = header_address(k.lba);
        std::copy(msf.begin(), msf.end(), s.begin() + 12);
        s[15] = 2;
        const std::uint8_t sub[4] = {0x01, 0x00, 0x88, 0x00};
        std::copy(sub, sub + 4, s.begin() + 16);
        std::copy(sub, sub + 4, s.begin() + 20);
        if (k.text) {
            const std::string hello = "hello\n";
            std::copy(hello.begin(), hello.end(), s.begin() + 24);
        } else {
            // The (i >> 8) term keeps the 256-byte blocks from repeating: byte 0 is 7, while byte
            // 256 is 17 + 7 = 24, as 256 * 151 vanishes in the low byte.
            for (std::size_t i = 0; i < 2048; ++i) s[24 + i] = static_cast<std::uint8_t>(i * 151 + (i >> 8) * 17 + 7);
        }
        seal_mode2_form1_sector(s);
        const std::vector<std::uint8_t> want = from_hex(k.seal_hex);
        // Stops the test before the comparison, which takes its length from `want`: a short string
        // would compare too little, and a long one would read past the sector's end.
        ASSERT_EQ(want.size(), kRawSectorBytes - 2072);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), s.begin() + 2072));
    }
}

}  // namespace
}  // namespace vorkel::frontend

// How a raw sector is sealed.
//
// The EDC is a 32-bit CRC, bits taken least significant first, with the
// polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), no preset and no
// final inversion, stored little-endian. It is computed a byte at a time
// from a table made at compile time.
//
// The parity works on bytes 12 to 2351 as two interleaved planes (the even
// and the odd bytes) of 16-bit words; counted in bytes, byte 12 + j is
// element j. Its arithmetic is GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1.
//  - P: 86 columns, column c the 24 bytes 12 + 86 r + c (r = 0..23), each
//    a Reed-Solomon (26,24) word whose two parity bytes go to rows 24 and
//    25 of the same column, that is to 2076 + c and 2162 + c.
//  - Q: 52 diagonals over the 26 rows of 86 bytes that data and P make;
//    diagonal d = 2 n + b (n = 0..25, b the plane) takes the 43 words
//    (43 n + 44 m) mod 1118 (m = 0..42) of plane b, a (45,43) word whose
//    parity bytes go to 2248 + d and 2300 + d.
// Each code word v_0 .. v_{k+1} (the last two the parity) satisfies
// sum v_i = 0 and sum v_i a^(k+1-i) = 0, a the field's generator x. With
// A = sum of the data and B = sum d_i a^(k+1-i), the parity is
// p0 = (A + B) / (1 + a) and p1 = A + p0.
//
// A Mode 2 Form 1 sector's parity takes the header (bytes 12 to 15) as
// zeros, so that it stays whole whatever address it is written at.
#include "frontend/raw_sector.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vorkel::frontend {

namespace {

// The EDC polynomial bit-reversed, for the least-significant-first CRC.
constexpr std::uint32_t kEdcPolynomial = 0xD8018001;

constexpr std::array<std::uint32_t, 256> make_edc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t r = n;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) != 0 ? kEdcPolynomial : 0);
        table[n] = r;
    }
    return table;
}

constexpr auto kEdcTable = make_edc_table();

std::uint32_t edc_of(std::span<const std::uint8_t> bytes) {
    std::uint32_t edc = 0;
    for (const std::uint8_t b : bytes) edc = (edc >> 8) ^ kEdcTable[(edc ^ b) & 0xFF];
    return edc;
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// GF(2^8): a^n (n = 0..509, so that two logarithms add without a modulo)
// and the logarithm of each non-zero element.
struct Field {
    std::array<std::uint8_t, 512> exp{};
    std::array<std::uint8_t, 256> log{};
};

constexpr Field make_field() {
    Field f;
    unsigned x = 1;
    for (unsigned n = 0; n < 255; ++n) {
        f.exp[n] = static_cast<std::uint8_t>(x);
        f.exp[n + 255] = static_cast<std::uint8_t>(x);
        f.log[x] = static_cast<std::uint8_t>(n);
        x <<= 1;
        if ((x & 0x100) != 0) x ^= 0x11D;
    }
    return f;
}

constexpr Field kField = make_field();

// x times a, for the Horner steps.
constexpr std::array<std::uint8_t, 256> make_times_a() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned y = x << 1;
        t[x] = static_cast<std::uint8_t>((y & 0x100) != 0 ? y ^ 0x11D : y);
    }
    return t;
}

constexpr auto kTimesA = make_times_a();

// The two parity bytes of a code word whose data sum to `a` and whose
// Horner sum (first byte highest) is `h`.
void parity_of(std::uint8_t a, std::uint8_t h, std::uint8_t& p0, std::uint8_t& p1) {
    std::uint8_t b = 0;
    if (h != 0) b = kField.exp[kField.log[h] + 2];  // B = h a^2
    const std::uint8_t s = a ^ b;
    p0 = s == 0 ? 0 : kField.exp[kField.log[s] + 255 - kField.log[3]];  // (A + B) / (1 + a)
    p1 = static_cast<std::uint8_t>(a ^ p0);
}

constexpr std::size_t kParityStart = 12;
constexpr std::size_t kRowBytes = 86;
constexpr std::size_t kPRows = 24;
constexpr std::size_t kPParity = kParityStart + kRowBytes * kPRows;  // 2076
constexpr std::size_t kQDiagonals = 52;
constexpr std::size_t kQLength = 43;
constexpr std::size_t kQWords = 1118;                         // 26 rows of 43 words
constexpr std::size_t kQParity = kParityStart + 2 * kQWords;  // 2248

void set_parity(std::uint8_t* sector) {
    const std::uint8_t* data = sector + kParityStart;
    // P: every column at once, row by row.
    std::array<std::uint8_t, kRowBytes> sum{}, horner{};
    for (std::size_t r = 0; r < kPRows; ++r) {
        const std::uint8_t* row = data + r * kRowBytes;
        for (std::size_t c = 0; c < kRowBytes; ++c) {
            sum[c] ^= row[c];
            horner[c] = static_cast<std::uint8_t>(kTimesA[horner[c]] ^ row[c]);
        }
    }
    for (std::size_t c = 0; c < kRowBytes; ++c) {
        parity_of(sum[c], horner[c], sector[kPParity + c], sector[kPParity + kRowBytes + c]);
    }
    // Q: over data and P.
    for (std::size_t d = 0; d < kQDiagonals; ++d) {
        const std::size_t n = d / 2, plane = d % 2;
        std::uint8_t s = 0, h = 0;
        std::size_t word = 43 * n;
        for (std::size_t m = 0; m < kQLength; ++m) {
            const std::uint8_t v = data[2 * word + plane];
            s ^= v;
            h = static_cast<std::uint8_t>(kTimesA[h] ^ v);
            word += 44;
            if (word >= kQWords) word -= kQWords;
        }
        parity_of(s, h, sector[kQParity + d], sector[kQParity + kQDiagonals + d]);
    }
}

constexpr std::size_t kMode1EdcAt = 2064;
constexpr std::size_t kForm1EdcAt = 2072;
constexpr std::size_t kSubheader = 16;
constexpr std::uint8_t kForm2Bit = 0x20;  // in the subheader's submode byte

}  // namespace

void seal_mode1_sector(std::span<std::uint8_t, kRawSectorBytes> sector) {
    std::uint8_t* s = sector.data();
    put_le32(s + kMode1EdcAt, edc_of(sector.first(kMode1EdcAt)));
    std::fill(s + kMode1EdcAt + 4, s + kPParity, std::uint8_t{0});
    set_parity(s);
}

void seal_mode2_form1_sector(std::span<std::uint8_t, kRawSectorBytes> sector) {
    std::uint8_t* s = sector.data();
    put_le32(s + kForm1EdcAt, edc_of(sector.subspan(kSubheader, kForm1EdcAt - kSubheader)));
    std::uint8_t header[4];
    std::copy(s + 12, s + 16, header);
    std::fill(s + 12, s + 16, std::uint8_t{0});
    set_parity(s);
    std::copy(header, header + 4, s + 12);
}

std::array<std::uint8_t, 3> header_address(std::int64_t lba) {
    const std::int64_t frames = lba + 150;
    if (frames < 0 || frames >= 100 * 60 * 75) {
        throw std::out_of_range("sector " + std::to_string(lba) + " has no header address");
    }
    const auto bcd = [](std::int64_t v) { return static_cast<std::uint8_t>(v / 10 << 4 | v % 10); };
    return {bcd(frames / (60 * 75)), bcd(frames / 75 % 60), bcd(frames % 75)};
}

std::optional<std::int64_t> msf_address(const std::uint8_t* msf) {
    int v[3];
    for (int k = 0; k < 3; ++k) {
        const int hi = msf[k] >> 4, lo = msf[k] & 0x0F;
        if (hi > 9 || lo > 9) return std::nullopt;
        v[k] = hi * 10 + lo;
    }
    if (v[1] >= 60 || v[2] >= 75) return std::nullopt;
    return (std::int64_t{v[0]} * 60 + v[1]) * 75 + v[2] - 150;
}

bool edc_holds(std::span<const std::uint8_t, kRawSectorBytes> sector) {
    const std::uint8_t* s = sector.data();
    switch (s[15]) {
        case 1: return edc_of(sector.first(kMode1EdcAt)) == le32(s + kMode1EdcAt);
        case 2:
            if ((s[kSubheader + 2] & kForm2Bit) != 0) return false;
            return edc_of(sector.subspan(kSubheader, kForm1EdcAt - kSubheader)) == le32(s + kForm1EdcAt);
        default: return false;
    }
}

}  // namespace vorkel::frontend

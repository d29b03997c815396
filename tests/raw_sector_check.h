// A plain checker of sealed raw sectors, written from the sector format
// alone: the EDC as a bit-serial shift register, the P and Q parity as
// Reed-Solomon syndromes with GF(2^8) products worked out bit by bit. It
// shares no table or loop with frontend/raw_sector.cpp, so the tests of the
// sealing and of images written with it check against something else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorkel::testing {

using RawSector = std::array<std::uint8_t, 2352>;

// Carry-less product of two polynomials over GF(2).
inline std::uint64_t clmul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    for (int bit = 0; bit < 32; ++bit)
        if ((b >> bit & 1) != 0) r ^= a << bit;
    return r;
}

// The EDC of bytes [from, to), one bit at a time, least significant bit
// first, through a register whose feedback taps come from multiplying out
// the two factors.
inline std::uint32_t plain_edc(const RawSector& s, std::size_t from, std::size_t to) {
    const std::uint64_t poly = clmul(0x18005, 0x10007);  // x^32 + ... + 1
    std::uint32_t taps = 0;                              // reflected, without x^32
    for (int bit = 0; bit < 32; ++bit)
        if ((poly >> bit & 1) != 0) taps |= 1u << (31 - bit);
    std::uint32_t reg = 0;
    for (std::size_t i = from; i < to; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool in = ((s[i] >> bit) & 1) != 0;
            const bool feedback = ((reg & 1) != 0) != in;
            reg >>= 1;
            if (feedback) reg ^= taps;
        }
    }
    return reg;
}

inline std::uint32_t stored_le32(const RawSector& s, std::size_t at) {
    return std::uint32_t{s[at]} | std::uint32_t{s[at + 1]} << 8 | std::uint32_t{s[at + 2]} << 16 |
           std::uint32_t{s[at + 3]} << 24;
}

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1, shift and add.
inline std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
    unsigned x = a, r = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((b >> bit & 1) != 0) r ^= x;
        x <<= 1;
        if ((x & 0x100) != 0) x ^= 0x11D;
    }
    return static_cast<std::uint8_t>(r);
}

// Whether a code word v_0 .. v_{n-1} has both syndromes zero:
// sum v_i and sum v_i x^(n-1-i) at x = the generator 2.
inline bool syndromes_zero(const std::vector<std::uint8_t>& v) {
    std::uint8_t s0 = 0, s1 = 0;
    for (const std::uint8_t b : v) {
        s0 ^= b;
        s1 = static_cast<std::uint8_t>(gf_mul(s1, 2) ^ b);
    }
    return s0 == 0 && s1 == 0;
}

// Every P column and Q diagonal of the sector (bytes 12 on) is a code word.
inline bool parity_holds(const RawSector& s) {
    const std::uint8_t* b = s.data() + 12;
    for (std::size_t plane = 0; plane < 2; ++plane) {
        for (std::size_t col = 0; col < 43; ++col) {  // P: 26 words down a column of 43-word rows
            std::vector<std::uint8_t> v;
            for (std::size_t row = 0; row < 26; ++row) v.push_back(b[2 * (43 * row + col) + plane]);
            if (!syndromes_zero(v)) return false;
        }
        for (std::size_t diag = 0; diag < 26; ++diag) {  // Q: 43 words down a diagonal, then its parity
            std::vector<std::uint8_t> v;
            for (std::size_t m = 0; m < 43; ++m) v.push_back(b[2 * ((43 * diag + 44 * m) % 1118) + plane]);
            v.push_back(b[2 * (1118 + diag) + plane]);
            v.push_back(b[2 * (1144 + diag) + plane]);
            if (!syndromes_zero(v)) return false;
        }
    }
    return true;
}

// The parity as a Mode 2 Form 1 sector's is checked: header taken as zero.
inline bool form1_parity_holds(RawSector s) {
    for (std::size_t i = 12; i < 16; ++i) s[i] = 0;
    return parity_holds(s);
}

// "" when a Mode 1 or Mode 2 Form 1 sector (by its mode byte) has an EDC
// that checks and P and Q syndromes of zero; else what fails.
inline std::string seal_fault(const RawSector& s) {
    if (s[15] == 1) {
        if (plain_edc(s, 0, 2064) != stored_le32(s, 2064)) return "Mode 1 EDC";
        for (std::size_t i = 2068; i < 2076; ++i)
            if (s[i] != 0) return "Mode 1 zero bytes";
        return parity_holds(s) ? "" : "Mode 1 P or Q parity";
    }
    if (s[15] == 2 && (s[18] & 0x20) == 0) {
        if (plain_edc(s, 16, 2072) != stored_le32(s, 2072)) return "Form 1 EDC";
        return form1_parity_holds(s) ? "" : "Form 1 P or Q parity";
    }
    return "neither Mode 1 nor Mode 2 Form 1";
}

}  // namespace vorkel::testing

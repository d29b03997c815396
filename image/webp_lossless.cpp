#include "image/webp_lossless.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace vorkel {
namespace {

// Bits go out least significant first, as the format reads them.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    // `count` bits of `bits` (at most 32).
    void put(std::uint32_t bits, int count) {
        acc_ |= static_cast<std::uint64_t>(bits) << used_;
        used_ += count;
        if (used_ >= 32) {
            for (int k = 0; k < 4; ++k) out_.push_back(static_cast<std::uint8_t>(acc_ >> (8 * k)));
            acc_ >>= 32;
            used_ -= 32;
        }
    }
    // The last bits, the byte they end in filled with zeros.
    void finish() {
        for (; used_ > 0; used_ -= 8) {
            out_.push_back(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
        }
        used_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    int used_ = 0;
};

constexpr int kLiterals = 256;
constexpr int kLengthCodes = 24;
constexpr int kGreenSymbols = kLiterals + kLengthCodes;  // no colour cache
constexpr int kDistanceSymbols = 40;
constexpr int kMaxSymbols = kGreenSymbols;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxLengthCodeBits = 7;  // of the code that codes the lengths
constexpr int kMaxCopy = 4096;
constexpr int kMinCopy = 2;

// A prefix code: each symbol's code, its bits in the order written, and
// its length (0 for a symbol never written, and for the one symbol of a
// code of one symbol, which takes no bits).
struct PrefixCode {
    std::array<std::uint16_t, kMaxSymbols> code{};
    std::array<std::uint8_t, kMaxSymbols> bits{};
    void put(BitWriter& w, int symbol) const {
        const auto s = static_cast<std::size_t>(symbol);
        w.put(code[s], bits[s]);
    }
};

// Code lengths of at most `limit` bits for the `n` symbols' counts, a
// complete code when two or more are used: Huffman's lengths, and where
// one is too long, the lengths' counts evened out so they still fill the
// code, the most frequent symbols given the shortest. Equal counts are
// ordered by symbol, so the same counts always give the same lengths.
void code_lengths(const std::uint32_t* counts, int n, int limit, std::uint8_t* lengths) {
    std::fill(lengths, lengths + n, std::uint8_t{0});
    std::array<std::pair<std::uint32_t, int>, kMaxSymbols> used{};
    int m = 0;
    for (int s = 0; s < n; ++s) {
        if (counts[s] != 0) used[static_cast<std::size_t>(m++)] = {counts[s], s};
    }
    if (m == 0) return;
    if (m == 1) {
        lengths[used[0].second] = 1;
        return;
    }
    std::sort(used.begin(), used.begin() + m);
    // The leaves in order of weight, then the inner nodes in the order they
    // are made (their weights never fall): each step joins the two lightest.
    std::array<std::uint64_t, 2 * kMaxSymbols> weight{};
    std::array<int, 2 * kMaxSymbols> parent{};
    for (int k = 0; k < m; ++k) weight[static_cast<std::size_t>(k)] = used[static_cast<std::size_t>(k)].first;
    int leaf = 0, inner = m;
    const auto lightest = [&](int made) {
        if (leaf < m &&
            (inner >= made || weight[static_cast<std::size_t>(leaf)] <= weight[static_cast<std::size_t>(inner)]))
            return leaf++;
        return inner++;
    };
    for (int made = m; made < 2 * m - 1; ++made) {
        const int a = lightest(made);
        const int b = lightest(made);
        weight[static_cast<std::size_t>(made)] =
            weight[static_cast<std::size_t>(a)] + weight[static_cast<std::size_t>(b)];
        parent[static_cast<std::size_t>(a)] = made;
        parent[static_cast<std::size_t>(b)] = made;
    }
    std::array<int, 2 * kMaxSymbols> depth{};
    std::array<int, 64> per_length{};
    for (int k = 2 * m - 3; k >= 0; --k) {
        depth[static_cast<std::size_t>(k)] = depth[static_cast<std::size_t>(parent[static_cast<std::size_t>(k)])] + 1;
        if (k < m) ++per_length[static_cast<std::size_t>(std::min(depth[static_cast<std::size_t>(k)], 63))];
    }
    // Lengths past the limit folded into it, then codes moved one level
    // down from the deepest shorter length until the code is full again.
    for (int len = limit + 1; len < 64; ++len) {
        per_length[static_cast<std::size_t>(limit)] += per_length[static_cast<std::size_t>(len)];
        per_length[static_cast<std::size_t>(len)] = 0;
    }
    std::uint64_t total = 0;
    for (int len = 1; len <= limit; ++len)
        total += static_cast<std::uint64_t>(per_length[static_cast<std::size_t>(len)]) << (limit - len);
    while (total > (std::uint64_t{1} << limit)) {
        --per_length[static_cast<std::size_t>(limit)];
        for (int len = limit - 1; len > 0; --len) {
            if (per_length[static_cast<std::size_t>(len)] != 0) {
                --per_length[static_cast<std::size_t>(len)];
                per_length[static_cast<std::size_t>(len + 1)] += 2;
                break;
            }
        }
        --total;
    }
    // The most frequent symbols (last in `used`) take the shortest lengths.
    int k = m - 1;
    for (int len = 1; len <= limit; ++len) {
        for (int c = per_length[static_cast<std::size_t>(len)]; c > 0; --c)
            lengths[used[static_cast<std::size_t>(k--)].second] = static_cast<std::uint8_t>(len);
    }
}

// The canonical code of the lengths: shorter codes first, and among codes
// of one length the lower symbol first; each code's bits reversed, as the
// reader takes a code's first bit first. A code of one symbol takes none.
void canonical(const std::uint8_t* lengths, int n, PrefixCode& out) {
    std::array<int, kMaxCodeBits + 1> per_length{};
    int used = 0;
    for (int s = 0; s < n; ++s) {
        ++per_length[lengths[s]];
        used += lengths[s] != 0 ? 1 : 0;
    }
    std::array<std::uint32_t, kMaxCodeBits + 2> next{};
    std::uint32_t code = 0;
    per_length[0] = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + static_cast<std::uint32_t>(per_length[static_cast<std::size_t>(len - 1)])) << 1;
        next[static_cast<std::size_t>(len)] = code;
    }
    for (int s = 0; s < n; ++s) {
        const auto i = static_cast<std::size_t>(s);
        const int len = used > 1 ? lengths[s] : 0;
        out.bits[i] = static_cast<std::uint8_t>(len);
        if (len == 0) {
            out.code[i] = 0;
            continue;
        }
        const std::uint32_t c = next[static_cast<std::size_t>(len)]++;
        std::uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
        out.code[i] = static_cast<std::uint16_t>(reversed);
    }
}

// The code lengths in the stream, themselves coded: literal lengths 0 to
// 15, 16 for the last length again (3 to 6 times), 17 and 18 for runs of
// zeros (3 to 10, 11 to 138).
void put_lengths(BitWriter& w, const std::uint8_t* lengths, int n) {
    struct Token {
        std::uint8_t symbol, extra;
    };
    std::array<Token, kMaxSymbols> tokens{};
    int count = 0;
    for (int i = 0; i < n;) {
        const std::uint8_t v = lengths[i];
        int run = 1;
        while (i + run < n && lengths[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            for (; run >= 11; run -= std::min(run, 138))
                tokens[static_cast<std::size_t>(count++)] = {18, static_cast<std::uint8_t>(std::min(run, 138) - 11)};
            if (run >= 3) {
                tokens[static_cast<std::size_t>(count++)] = {17, static_cast<std::uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            tokens[static_cast<std::size_t>(count++)] = {v, 0};
            --run;
            for (; run >= 3; run -= std::min(run, 6))
                tokens[static_cast<std::size_t>(count++)] = {16, static_cast<std::uint8_t>(std::min(run, 6) - 3)};
        }
        for (; run > 0; --run) tokens[static_cast<std::size_t>(count++)] = {v, 0};
    }
    constexpr int kLengthSymbols = 19;
    std::array<std::uint32_t, kLengthSymbols> counts{};
    for (int k = 0; k < count; ++k) ++counts[tokens[static_cast<std::size_t>(k)].symbol];
    std::array<std::uint8_t, kLengthSymbols> length_lengths{};
    code_lengths(counts.data(), kLengthSymbols, kMaxLengthCodeBits, length_lengths.data());
    PrefixCode length_code;
    canonical(length_lengths.data(), kLengthSymbols, length_code);
    static constexpr std::array<std::uint8_t, kLengthSymbols> kOrder = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                                        7,  8,  9, 10, 11, 12, 13, 14, 15};
    int written = kLengthSymbols;
    while (written > 4 && length_lengths[kOrder[static_cast<std::size_t>(written - 1)]] == 0) --written;
    w.put(0, 1);  // not the simple code
    w.put(static_cast<std::uint32_t>(written - 4), 4);
    for (int k = 0; k < written; ++k) w.put(length_lengths[kOrder[static_cast<std::size_t>(k)]], 3);
    w.put(0, 1);  // a length for every symbol
    for (int k = 0; k < count; ++k) {
        const Token t = tokens[static_cast<std::size_t>(k)];
        length_code.put(w, t.symbol);
        if (t.symbol == 16) w.put(t.extra, 2);
        if (t.symbol == 17) w.put(t.extra, 3);
        if (t.symbol == 18) w.put(t.extra, 7);
    }
}

// The prefix code of an alphabet of `n` symbols for these counts, written:
// the simple form for one or two symbols below 256 (none used is the one
// symbol 0), else the code lengths.
void put_code(BitWriter& w, const std::uint32_t* counts, int n, PrefixCode& code) {
    std::array<int, 2> few{};
    int used = 0;
    for (int s = 0; s < n && used <= 2; ++s) {
        if (counts[s] != 0) {
            if (used < 2) few[static_cast<std::size_t>(used)] = s;
            ++used;
        }
    }
    if (used <= 2 && few[0] < kLiterals && few[1] < kLiterals) {
        std::fill(code.bits.begin(), code.bits.end(), std::uint8_t{0});
        w.put(1, 1);
        w.put(used == 2 ? 1u : 0u, 1);
        if (few[0] < 2) {
            w.put(0, 1);
            w.put(static_cast<std::uint32_t>(few[0]), 1);
        } else {
            w.put(1, 1);
            w.put(static_cast<std::uint32_t>(few[0]), 8);
        }
        if (used == 2) {
            w.put(static_cast<std::uint32_t>(few[1]), 8);
            // Each one bit, the lower symbol 0.
            code.bits[static_cast<std::size_t>(few[0])] = 1;
            code.bits[static_cast<std::size_t>(few[1])] = 1;
            code.code[static_cast<std::size_t>(few[0])] = 0;
            code.code[static_cast<std::size_t>(few[1])] = 1;
        }
        return;
    }
    std::array<std::uint8_t, kMaxSymbols> lengths{};
    code_lengths(counts, n, kMaxCodeBits, lengths.data());
    canonical(lengths.data(), n, code);
    put_lengths(w, lengths.data(), n);
}

// A copy's length (1 to 4096) or distance as a prefix symbol and the extra
// bits after it.
struct Prefixed {
    int symbol;
    int extra_bits;
    std::uint32_t extra;
};
[[gnu::always_inline]] inline Prefixed prefixed(int value) {
    const int d = value - 1;
    if (d < 4) return {d, 0, 0};
    const int high = static_cast<int>(std::bit_width(static_cast<unsigned>(d))) - 1;
    const int second = (d >> (high - 1)) & 1;
    const int extra_bits = high - 1;
    return {2 * high + second, extra_bits, static_cast<std::uint32_t>(d) & ((1u << extra_bits) - 1)};
}

// How many of the bytes from `a` and `b` on are equal, at most `most`.
int matching(const std::uint8_t* a, const std::uint8_t* b, int most) {
    int n = 0;
    for (; n + 8 <= most; n += 8) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) return n + std::countr_zero(x ^ y) / 8;
            break;
        }
    }
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

// The first four of the format's near distances: distance code k + 1
// copies from x columns to the left (to the right when negative) and y
// rows up, so from the pixel above, to the left, above and to the left,
// above and to the right. Copies are looked for there alone: on a GAL-only
// disc's frames the first 12 made the files a sixth smaller than these
// four and the run 1.1 times as long, the first two a quarter larger for
// no time saved.
struct Near {
    int x, y;
};
constexpr std::array<Near, 4> kNear = {{{0, 1}, {1, 0}, {1, 1}, {-1, 1}}};

}  // namespace

void encode_vp8l(const std::uint8_t* indices, std::size_t stride, int width, int height,
                 const std::array<std::uint32_t, 256>& colours, std::vector<std::uint8_t>& out) {
    if (width < 1 || height < 1 || width > 16383 || height > 16383 || stride < static_cast<std::size_t>(width))
        throw std::invalid_argument("a lossless WebP picture of " + std::to_string(width) + " x " +
                                    std::to_string(height));
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    // The colour table: the indices used, in their order.
    std::array<bool, 256> used{};
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = indices + y * stride;
        for (std::size_t x = 0; x < w; ++x) used[row[x]] = true;
    }
    std::array<std::uint8_t, 256> entry{};
    std::array<std::uint32_t, 256> table{};
    int n = 0;
    bool alpha = false;
    for (std::size_t i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        entry[i] = static_cast<std::uint8_t>(n);
        table[static_cast<std::size_t>(n++)] = colours[i];
        alpha = alpha || (colours[i] >> 24) != 0xFF;
    }
    // Pixels bundled: 8, 4 or 2 to a byte for tables of 2, 4 or 16 colours.
    const int bundle_bits = n <= 2 ? 3 : n <= 4 ? 2 : n <= 16 ? 1 : 0;
    const int index_bits = 8 >> bundle_bits;
    const std::size_t xs = (w + (std::size_t{1} << bundle_bits) - 1) >> bundle_bits;
    std::vector<std::uint8_t> packed(xs * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = indices + y * stride;
        std::uint8_t* to = packed.data() + y * xs;
        if (bundle_bits == 0) {
            for (std::size_t x = 0; x < w; ++x) to[x] = entry[row[x]];
        } else {
            const std::size_t mask = (std::size_t{1} << bundle_bits) - 1;
            for (std::size_t x = 0; x < w; ++x)
                to[x >> bundle_bits] = static_cast<std::uint8_t>(
                    to[x >> bundle_bits] | entry[row[x]] << (static_cast<int>(x & mask) * index_bits));
        }
    }

    // The pixels as literals and copies, greedily the longest copy from one
    // of the near places (the first of them in kNear when two are as long),
    // and what each symbol is used for.
    struct Token {
        std::uint16_t green;    // a literal, or 256 + a copy's length symbol
        std::uint8_t distance;  // a copy's distance code
        std::uint16_t extra_bits;
        std::uint32_t extra;
    };
    std::vector<Token> tokens;
    tokens.reserve(packed.size() / 4 + 16);
    std::array<std::uint32_t, kMaxSymbols> green{};
    std::array<std::uint32_t, kDistanceSymbols> distance{};
    const std::uint8_t* g = packed.data();
    const auto total = static_cast<std::ptrdiff_t>(packed.size());
    const auto row = static_cast<std::ptrdiff_t>(xs);
    std::array<std::ptrdiff_t, kNear.size()> offset{};
    for (std::size_t k = 0; k < kNear.size(); ++k)
        offset[k] = std::max<std::ptrdiff_t>(1, kNear[k].x + kNear[k].y * row);
    const auto pair_at = [g](std::ptrdiff_t at) {
        std::uint16_t v = 0;
        std::memcpy(&v, g + at, 2);
        return v;
    };
    for (std::ptrdiff_t p = 0; p < total;) {
        const int most = static_cast<int>(std::min<std::ptrdiff_t>(kMaxCopy, total - p));
        int length = 0;
        std::size_t code = 0;
        const std::uint16_t first = most >= kMinCopy ? pair_at(p) : 0;
        for (std::size_t k = 0; k < kNear.size() && most >= kMinCopy; ++k) {
            const std::ptrdiff_t from = p - offset[k];
            // A copy is at least kMinCopy (2) long: most fail on those.
            if (from < 0 || pair_at(from) != first) continue;
            const int l = matching(g + p, g + from, most);
            if (l > length) {
                length = l;
                code = k;
            }
        }
        if (length < kMinCopy) {
            tokens.push_back({g[p], 0, 0, 0});
            ++green[g[p]];
            ++p;
            continue;
        }
        const Prefixed l = prefixed(length);
        tokens.push_back({static_cast<std::uint16_t>(kLiterals + l.symbol), static_cast<std::uint8_t>(code + 1),
                          static_cast<std::uint16_t>(l.extra_bits), l.extra});
        ++green[static_cast<std::size_t>(kLiterals + l.symbol)];
        ++distance[static_cast<std::size_t>(prefixed(static_cast<int>(code) + 1).symbol)];
        p += length;
    }

    BitWriter bits(out);
    bits.put(0x2F, 8);  // the signature
    bits.put(static_cast<std::uint32_t>(width - 1), 14);
    bits.put(static_cast<std::uint32_t>(height - 1), 14);
    bits.put(alpha ? 1u : 0u, 1);
    bits.put(0, 3);  // version 0
    // The colour indexing transform: the table as a picture of n x 1, each
    // colour as its difference from the last, channel by channel.
    bits.put(1, 1);
    bits.put(3, 2);
    bits.put(static_cast<std::uint32_t>(n - 1), 8);
    bits.put(0, 1);                                                   // no colour cache
    std::array<std::array<std::uint32_t, kMaxSymbols>, 4> channel{};  // green, red, blue, alpha
    std::array<std::array<std::uint8_t, 4>, 256> delta{};
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
        const std::uint32_t c = table[k];
        for (int ch = 0; ch < 4; ++ch) {
            static constexpr std::array<int, 4> kShift = {8, 16, 0, 24};
            const auto s = static_cast<std::uint8_t>((c >> kShift[static_cast<std::size_t>(ch)]) -
                                                     (last >> kShift[static_cast<std::size_t>(ch)]));
            delta[k][static_cast<std::size_t>(ch)] = s;
            ++channel[static_cast<std::size_t>(ch)][s];
        }
        last = c;
    }
    std::array<PrefixCode, 4> table_codes;
    PrefixCode table_distance;
    put_code(bits, channel[0].data(), kGreenSymbols, table_codes[0]);
    for (std::size_t ch = 1; ch < 4; ++ch) put_code(bits, channel[ch].data(), kLiterals, table_codes[ch]);
    const std::array<std::uint32_t, kDistanceSymbols> none{};
    put_code(bits, none.data(), kDistanceSymbols, table_distance);
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
        for (std::size_t ch = 0; ch < 4; ++ch) table_codes[ch].put(bits, delta[k][ch]);
    }
    bits.put(0, 1);  // no more transforms

    // The indices: one prefix code group for the whole picture. Red, blue
    // and alpha are always 0 (only green holds an index).
    bits.put(0, 1);  // no colour cache
    bits.put(0, 1);  // one group
    PrefixCode green_code, zero_code, distance_code;
    std::array<std::uint32_t, kLiterals> zeros{};
    zeros[0] = 1;
    put_code(bits, green.data(), kGreenSymbols, green_code);
    for (int k = 0; k < 3; ++k) put_code(bits, zeros.data(), kLiterals, zero_code);
    put_code(bits, distance.data(), kDistanceSymbols, distance_code);
    for (const Token& t : tokens) {
        green_code.put(bits, t.green);
        if (t.green >= kLiterals) {
            bits.put(t.extra, t.extra_bits);
            const Prefixed d = prefixed(t.distance);
            distance_code.put(bits, d.symbol);
            bits.put(d.extra, d.extra_bits);
        }
    }
    bits.finish();
}

}  // namespace vorkel

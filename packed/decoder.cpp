#include "packed/decoder.h"

#include <algorithm>
#include <cstring>

namespace vorkel {
namespace {

// Format notes.
//
// The history ring is 1024 bytes, cleared per stream, written at
// 0x3DE + k (mod 1024) for output byte k. So while a stream runs, ring
// position q holds output byte o - d, where o is the current output offset
// and d = ((0x3DE + o - q - 1) mod 1024) + 1 is between 1 and 1024; when
// o - d is negative that position has not been written yet and holds 0.
// A ring copy is therefore a copy from distance d in the stream's own
// output, with zeros before its start, exactly like a near copy. The fast
// path below reads the output directly; the careful path keeps the ring
// itself, rebuilt from the output when it takes over.
//
// Copies read each source byte before storing the output byte, so a copy
// whose distance is below its length repeats its own output.

constexpr std::uint32_t ring_distance(std::int64_t o, std::uint32_t q) {
    return ((static_cast<std::uint32_t>(o) + kRingStart - q - 1) & 0x3FF) + 1;
}

inline void copy8(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint64_t v;
    std::memcpy(&v, src, 8);
    std::memcpy(dst, &v, 8);
}

inline void copy4(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint32_t v;
    std::memcpy(&v, src, 4);
    std::memcpy(dst, &v, 4);
}

// Stores exactly n bytes from src to dst, in 8- or 4-byte steps whose last
// step overlaps the one before instead of running past n: the bytes past a
// token must keep what an earlier stream left there (a near copy of
// distance 0 and the converters read them). The source may lie 8 or more
// bytes behind dst, or entirely before it: every step then reads only bytes
// that already hold their final value.
inline void copy_exact(std::uint8_t* dst, const std::uint8_t* src, std::int64_t n) {
    if (n >= 8) {
        for (std::int64_t k = 0; k + 8 < n; k += 8) copy8(dst + k, src + k);
        copy8(dst + n - 8, src + n - 8);
    } else if (n >= 4) {
        copy4(dst, src);
        copy4(dst + n - 4, src + n - 4);
    } else {
        for (std::int64_t k = 0; k < n; ++k) dst[k] = src[k];
    }
}

// Copies n bytes from `out + o - d` to `out + o` with the byte-by-byte
// meaning (source read before the store). Needs o - d >= 0.
inline void copy_back(std::uint8_t* out, std::int64_t o, std::int64_t d, std::int64_t n) {
    std::uint8_t* dst = out + o;
    if (d >= 8 || d >= n) {
        copy_exact(dst, dst - d, n);
        return;
    }
    // A short repeating pattern: one period of at least 8 bytes one by one,
    // then 8 at a time from a period back, the rest one by one.
    const std::int64_t period = d * ((8 + d - 1) / d);
    std::int64_t k = 0;
    for (; k < n && k < period; ++k) dst[k] = dst[k - d];
    for (; k + 8 <= n; k += 8) copy8(dst + k, dst + k - period);
    for (; k < n; ++k) dst[k] = dst[k - d];
}

// A token reads at most 73 coded bytes (flag, first byte, a run of 71) and
// stores at most 71 output bytes; this far from the buffers' ends the fast
// path needs no checks inside a token.
constexpr std::int64_t kMargin = 96;

}  // namespace

std::int64_t decode_packed_buffer(WorkBuffers& b, std::int32_t length) {
    std::uint8_t* const out = b.work.data();
    const std::int64_t out_size = static_cast<std::int64_t>(b.work.size());
    const std::uint8_t* const in = b.packed.data();
    const ConstByteSpan in_span(b.packed);

    std::int64_t i = 0;  // input index
    std::int64_t o = 0;  // output offset
    std::uint32_t flags = 0;

    const std::int64_t fast_in_end = std::min<std::int64_t>(length, static_cast<std::int64_t>(b.packed.size()) - kMargin);
    const std::int64_t fast_out_end = out_size - kMargin;
    while (i < fast_in_end && o < fast_out_end) {
        if ((flags & 0xFF00) == 0) {
            const std::uint32_t b = in[i++];
            if (b == 0 && i + 8 <= length) {
                // Eight literals; all of them start before the end.
                copy8(out + o, in + i);
                o += 8;
                i += 8;
                continue;
            }
            flags = b | 0xFF00u;
        }
        const std::uint32_t c = in[i++];
        const bool coded = (flags & 1) != 0;
        flags >>= 1;
        if (!coded) {
            out[o++] = static_cast<std::uint8_t>(c);
            continue;
        }
        if (c >= 0xC0) {
            const std::int64_t n = (c & 0x3F) + 8;
            copy_exact(out + o, in + i, n);
            o += n;
            i += n;
            continue;
        }
        std::int64_t d, n;
        if (c < 0x80) {
            d = ring_distance(o, ((c & 3) << 8) | in[i++]);
            n = (c >> 2) + 3;
        } else {
            d = c & 0x0F;
            n = ((c >> 4) & 3) + 2;
            if (d == 0) {
                // Reads and stores the bytes an earlier stream left there.
                o += n;
                continue;
            }
        }
        if (o >= d) {
            copy_back(out, o, d, n);
        } else {
            for (std::int64_t k = 0; k < n; ++k) out[o + k] = o + k >= d ? out[o + k - d] : 0;
        }
        o += n;
    }

    // The careful path: the last tokens before the end of the WorkBuffer,
    // where output stops when it is full. The PackedBuffer holds every byte
    // an accepted stream's tokens can read (fast_in_end is always `length`),
    // so only the WorkBuffer's end brings the decoder here: o is then at
    // least kWorkBytes - kMargin, so the ring's last 1024 bytes and a near
    // copy's source (at most 15 back) all lie inside the output, and neither
    // needs the zeros that stand before a stream's start. Input reads still
    // go through the checked helper.
    static_assert(kWorkBytes - kMargin >= 1024 && kPackedBytes - kMargin >= kMaxPackedLength);
    if (i < length && o < out_size) {
        std::uint8_t* const ring = b.history_ring.data();
        for (std::int64_t j = o - 1024; j < o; ++j) ring[(kRingStart + j) & 0x3FF] = out[j];
        std::uint32_t r = (kRingStart + static_cast<std::uint32_t>(o)) & 0x3FF;

        auto next = [&]() -> std::uint8_t { return byte_at(in_span, i++); };
        auto emit = [&](std::uint8_t x) {
            out[o++] = x;
            ring[r] = x;
            r = (r + 1) & 0x3FF;
        };
        while (i < length && o < out_size) {
            if ((flags & 0xFF00) == 0) flags = next() | 0xFF00u;
            const std::uint8_t c = next();
            if ((flags & 1) == 0) {
                emit(c);
            } else if (c < 0x80) {
                std::uint32_t q = static_cast<std::uint32_t>((c & 3) << 8) | next();
                for (int n = (c >> 2) + 3; n > 0 && o < out_size; --n) {
                    emit(ring[q]);
                    q = (q + 1) & 0x3FF;
                }
            } else if (c < 0xC0) {
                // Near copy from 0 to 15 bytes back; at the output position
                // itself, the byte an earlier stream left in the WorkBuffer.
                std::int64_t s = o - (c & 0x0F);
                for (int n = ((c >> 4) & 3) + 2; n > 0 && o < out_size; --n, ++s) emit(out[s]);
            } else {
                for (int n = (c & 0x3F) + 8; n > 0 && o < out_size; --n) emit(next());
            }
            flags >>= 1;
        }
    }

    return o;
}

std::int64_t decode_packed_stream(WorkBuffers& b, InputFile& input) {
    std::uint8_t word[4] = {};
    if (input.read(ByteSpan(word, 4)) < 4) return -1;
    const auto length = static_cast<std::int32_t>(read_le32(word));
    if (length <= 0 || length >= kMaxPackedLength) return -1;
    const std::int64_t coded = (static_cast<std::int64_t>(length) + 3) & 0x0FFFFFFC;
    input.read_into(b.packed, 0, coded);
    return decode_packed_buffer(b, length);
}

}  // namespace vorkel

#include "packed/decoder.h"

#include <algorithm>
#include <bit>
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

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store8(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

inline void copy8(std::uint8_t* dst, const std::uint8_t* src) { store8(dst, load8(src)); }

inline void copy16(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint8_t v[16];
    std::memcpy(v, src, 16);
    std::memcpy(dst, v, 16);
}

// Moves v by b bytes (0 to 7, or 8 and more for none left) toward its last
// byte in memory.
inline std::uint64_t later(std::uint64_t v, std::int64_t b) {
    if (b >= 8) return 0;
    if constexpr (std::endian::native == std::endian::little)
        return v << (8 * b);
    else
        return v >> (8 * b);
}

// Moves v by b bytes (0 to 7) toward its first byte in memory.
inline std::uint64_t earlier(std::uint64_t v, std::int64_t b) {
    if constexpr (std::endian::native == std::endian::little)
        return v >> (8 * b);
    else
        return v << (8 * b);
}

// The 8 bytes a copy from d back (0 to 15) starts with, read at src: the
// word there, or for 1 <= d < 8 its first d bytes repeated. For d < 8 the
// load is the word that ends where the copy starts, so that it reaches no
// byte at or past the output position: the fast loop has just stored
// there (a flag byte's literals, none or some), and a load across a store
// still on its way waits for it to reach the cache.
inline std::uint64_t repeat_near(const std::uint8_t* src, std::int64_t d) {
    const bool near = static_cast<std::uint64_t>(d - 1) < 7;
    const std::int64_t dn = near ? d : 8;
    std::uint64_t w = earlier(load8(src + dn - 8), 8 - dn);
    w |= later(w, dn);
    w |= later(w, 2 * dn);
    w |= later(w, 4 * dn);
    return w;
}

// Copies n bytes (1 to 34) from `dst - d` to `dst` for 1 <= d <= 15 with
// the byte-by-byte meaning, source read before the store, so the copy
// repeats its own output. Without a branch on d: the first 8 bytes are the
// word at the source, or for d < 8 its first d bytes repeated; the rest is
// copied 8 at a time from a whole number of periods back (d itself, or 8 to
// 14 bytes for d < 8), where every byte read already holds its final value.
// May store up to 7 bytes past dst + n.
inline void copy_near(std::uint8_t* dst, std::int64_t d, std::int64_t n) {
    static constexpr std::int64_t kPeriods[8] = {8, 8, 8, 9, 8, 10, 12, 14};
    store8(dst, repeat_near(dst - d, d));
    const bool near = d < 8;
    const std::int64_t period = near ? kPeriods[d & 7] : d;
    for (std::int64_t k = 8; k < n; k += 8) copy8(dst + k, dst + k - period);
}

// A token reads at most 82 coded bytes (flag, first byte, a run of 71 read
// as 80) and stores at most 80 output bytes (a run of 71 in 16-byte
// steps); this far from the buffers' ends the fast path needs no checks
// inside a token.
constexpr std::int64_t kMargin = 96;
// A flag byte and its eight tokens read at most 1 + 8 * 82 coded bytes and
// store at most 8 * 80 output bytes.
constexpr std::int64_t kGroupMargin = 8 * 82 + 16;

// Where a decoding loop stands between two tokens: coded bytes taken,
// bytes output, and the flag bits not yet used under their marker.
struct Position {
    std::int64_t i = 0;
    std::int64_t o = 0;
    std::uint32_t flags = 0;
};

// The careful loop, from `at` to the end of the stream: the token table read
// as it stands, one byte at a time. Every coded byte is read through
// byte_at, every output byte is stored only while the WorkBuffer has room,
// and the history ring itself is kept, rebuilt from the output when the loop
// takes over from the fast one (from the start, that is a cleared ring).
std::int64_t careful_tokens(WorkBuffers& b, std::int32_t length, Position at) {
    std::uint8_t* const out = b.work.data();
    const std::int64_t out_size = static_cast<std::int64_t>(b.work.size());
    const ConstByteSpan in(b.packed);
    std::int64_t i = at.i, o = at.o;
    std::uint32_t flags = at.flags;
    if (i >= length || o >= out_size) return o;

    std::uint8_t* const ring = b.history_ring.data();
    if (o < 1024) std::fill(ring, ring + 1024, std::uint8_t{0});
    for (std::int64_t j = std::max<std::int64_t>(0, o - 1024); j < o; ++j) ring[(kRingStart + j) & 0x3FF] = out[j];
    std::uint32_t r = (kRingStart + static_cast<std::uint32_t>(o)) & 0x3FF;

    auto next = [&]() -> std::uint8_t { return byte_at(in, i++); };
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
            // Near copy from 0 to 15 bytes back, zeros before the stream's
            // start; at the output position itself, the byte an earlier
            // stream left in the WorkBuffer.
            std::int64_t s = o - (c & 0x0F);
            for (int n = ((c >> 4) & 3) + 2; n > 0 && o < out_size; --n, ++s) emit(s >= 0 ? out[s] : 0);
        } else {
            for (int n = (c & 0x3F) + 8; n > 0 && o < out_size; --n) emit(next());
        }
        flags >>= 1;
    }
    return o;
}

// The fast loop, from the stream's start while it is far from the buffers'
// ends; returns where it stopped, its output already in the WorkBuffer.
Position fast_tokens(WorkBuffers& b, std::int32_t length) {
    std::uint8_t* const out = b.work.data();
    const std::int64_t out_size = static_cast<std::int64_t>(b.work.size());
    const std::uint8_t* const in = b.packed.data();

    std::int64_t i = 0;  // coded bytes taken
    std::int64_t o = 0;  // bytes output
    std::uint32_t flags = 0;

    // The fast path writes into the scratch output D, not the WorkBuffer, so
    // that every token may store past its end: those bytes are garbage that
    // a later token overwrites before anything reads them. Copies read D
    // behind o, where every byte is final, or the 1024 zero bytes before D's
    // start, which are what a copy reaching before the stream's start reads.
    // The one read at o itself, a near copy of distance 0, takes the bytes an
    // earlier stream left, and those are still intact in the WorkBuffer. When
    // the fast path ends, D's output goes into the WorkBuffer in one copy.
    const bool have_scratch = b.decode_scratch.size() >= kDecodeScratchBytes && out_size <= std::int64_t{kWorkBytes};
    std::uint8_t* const d_out = have_scratch ? b.decode_scratch.data() + kDecodeLeadBytes : nullptr;
    const std::int64_t fast_in_end =
        have_scratch ? std::min<std::int64_t>(length, static_cast<std::int64_t>(b.packed.size()) - kMargin) : 0;
    const std::int64_t fast_out_end = out_size - kMargin;
    // One coded token, its flag bit already taken: a literal run, a near
    // copy or a ring copy. Stores at most 80 bytes at the output position
    // and reads at most 81 coded bytes, none of them checked.
    const auto coded_token = [&] {
        std::uint8_t* const dst = d_out + o;
        const std::uint32_t c = in[i++];
        if (c >= 0xC0) {
            const std::int64_t n = (c & 0x3F) + 8;
            // Five 16-byte steps whatever the length (8 to 71): no branch
            // on it, and the margins cover the 80 bytes.
            copy16(dst, in + i);
            copy16(dst + 16, in + i + 16);
            copy16(dst + 32, in + i + 32);
            copy16(dst + 48, in + i + 48);
            copy16(dst + 64, in + i + 64);
            i += n;
            o += n;
            return;
        }
        if (c >= 0x80) {
            // A near copy, 2 to 5 bytes from 0 to 15 back: one 8-byte store,
            // the word at the source or for d < 8 its first d bytes
            // repeated; for distance 0, the bytes an earlier stream left.
            const std::int64_t d = c & 0x0F;
            store8(dst, repeat_near(d == 0 ? out + o : dst - d, d));
            o += ((c >> 4) & 3) + 2;
            return;
        }
        const std::int64_t d = ring_distance(o, ((c & 3) << 8) | in[i]);
        const std::int64_t n = (c >> 2) + 3;
        ++i;
        if (d >= 8) {
            // Five 8-byte steps in order cover the longest; each reads bytes
            // at least 8 behind its store, already final. From 8 to 15 back
            // (the row above in a tile) this takes no loop on the length.
            const std::uint8_t* const src = dst - d;
            copy8(dst, src);
            copy8(dst + 8, src + 8);
            copy8(dst + 16, src + 16);
            copy8(dst + 24, src + 24);
            copy8(dst + 32, src + 32);
        } else {
            copy_near(dst, d, n);
        }
        o += n;
    };
    // Far from the ends, a flag byte's eight tokens at a time: each step
    // takes the literals before the next coded token (8 bytes stored
    // whether there are any) and that token, and the only test on the flag
    // bits is whether the byte is used up. Nothing is tested against
    // `length` inside: this far from it, all eight tokens start before it.
    const std::int64_t group_in_end = fast_in_end - kGroupMargin;
    const std::int64_t group_out_end = fast_out_end - kGroupMargin;
    while (i < group_in_end && o < group_out_end) {
        flags = in[i++] | 0xFF00u;
        for (;;) {
            std::int64_t n = std::countr_zero(flags);
            copy8(d_out + o, in + i);
            i += n;
            o += n;
            flags >>= n;
            if (flags == 0xFF) break;
            flags >>= 1;
            coded_token();
        }
        flags = 0;
    }
    // Flag bits not yet used sit in the low bits of `flags`, under a
    // marker of ones: a new flag byte is read when only the marker is left.
    // A stretch of zero bits is a run of literals, stored in one step.
    while (i < fast_in_end && o < fast_out_end) {
        // A new flag byte when the last one is used up, without a branch:
        // when that happens depends on the tokens' kinds.
        const bool refill = (flags & 0xFF00) == 0;
        const std::uint32_t loaded = in[i] | 0xFF00u;
        flags = refill ? loaded : flags;
        i += refill;
        std::int64_t n = std::countr_zero(flags);
        if (n != 0) {
            // n literals (1 to 8). The first needs no end test: the loop's
            // test or the flag byte's covers it; each further one starts
            // only while fewer than `length` coded bytes are taken.
            if (i + n > length) [[unlikely]]
                n = std::max<std::int64_t>(1, length - i);
            flags >>= n;
            copy8(d_out + o, in + i);
            i += n;
            o += n;
            continue;
        }
        flags >>= 1;
        coded_token();
    }
    if (o > 0) std::memcpy(out, d_out, static_cast<std::size_t>(o));
    return {i, o, flags};
}

}  // namespace

std::int64_t decode_packed_buffer(WorkBuffers& b, std::int32_t length, DecodePath path) {
    // The careful loop decodes the whole stream when asked to, or without a
    // scratch output (a WorkBuffers put together by hand), and otherwise
    // the last tokens, near the end of the WorkBuffer or the PackedBuffer.
    const Position at = path == DecodePath::fast ? fast_tokens(b, length) : Position{};
    return careful_tokens(b, length, at);
}

std::int64_t decode_packed_stream(WorkBuffers& b, InputFile& input, DecodePath path) {
    std::uint8_t word[4] = {};
    if (input.read(ByteSpan(word, 4)) < 4) return -1;
    const auto length = static_cast<std::int32_t>(read_le32(word));
    if (length <= 0 || length >= kMaxPackedLength) return -1;
    const std::int64_t coded = (static_cast<std::int64_t>(length) + 3) & 0x0FFFFFFC;
    input.read_into(b.packed, 0, coded);
    return decode_packed_buffer(b, length, path);
}

}  // namespace vorkel

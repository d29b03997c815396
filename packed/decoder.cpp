#include "packed/decoder.h"

#include <cstring>

namespace vorkel {

std::int64_t decode_packed_buffer(RunState& state, std::int32_t length) {
    std::uint8_t* const out = state.work.data();
    const std::int64_t out_size = static_cast<std::int64_t>(state.work.size());
    const ConstByteSpan in(state.packed);
    std::uint8_t* const ring = state.history_ring.data();

    std::memset(ring, 0, kHistoryRingBytes);
    std::uint32_t r = kRingStart;  // ring write position
    std::int64_t i = 0;            // input index
    std::int64_t o = 0;            // output offset
    std::uint32_t flags = 0;

    // Input past the PackedBuffer reads as 0 (the buffer is sized so that
    // an accepted stream never gets there).
    auto next = [&]() -> std::uint8_t { return byte_at(in, i++); };
    // Output stops when the WorkBuffer is full.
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
            // Ring copy: each source byte is read before the output byte is
            // stored, so a copy that runs into the write position repeats
            // bytes of its own output.
            std::uint32_t q = static_cast<std::uint32_t>((c & 3) << 8) | next();
            for (int n = (c >> 2) + 3; n > 0 && o < out_size; --n) {
                emit(ring[q]);
                q = (q + 1) & 0x3FF;
            }
        } else if (c < 0xC0) {
            // Near copy from 0..15 bytes back; before the start reads 0.
            // Distance 0 reads the WorkBuffer byte at the output position,
            // which still holds what an earlier stream left there.
            std::int64_t s = o - (c & 0x0F);
            for (int n = ((c >> 4) & 3) + 2; n > 0 && o < out_size; --n, ++s) {
                emit(s >= 0 ? out[s] : 0);
            }
        } else {
            for (int n = (c & 0x3F) + 8; n > 0 && o < out_size; --n) emit(next());
        }
        flags >>= 1;
    }
    return o;
}

std::int64_t decode_packed_stream(RunState& state) {
    std::uint8_t word[4] = {};
    if (state.input.read(ByteSpan(word, 4)) < 4) return -1;
    const auto length = static_cast<std::int32_t>(read_le32(word));
    if (length <= 0 || length >= kMaxPackedLength) return -1;
    const std::int64_t coded = (static_cast<std::int64_t>(length) + 3) & 0x0FFFFFFC;
    state.input.read_into(state.packed, 0, coded);
    return decode_packed_buffer(state, length);
}

}  // namespace vorkel

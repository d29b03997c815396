// A second encoder of packed streams, with a token mix unlike the project's
// own (packed/encoder.cpp): it takes the longest copy at every position at
// once (no lazy matching), takes a copy of any length the format allows
// (near copies from 2 bytes, ring copies from 3), and writes every other
// byte as a single literal, never as a literal run. Its streams therefore
// have more copies, many more ring copies and no literal runs, which is how
// streams from other encoders can look. Used by the decoding benchmark, so
// its figures do not rest on one encoder's choices, and by the decoder
// tests. Header-only so that both can use it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vorkel::bench {

// The whole stream file (length word, coded bytes, zero filler) for `data`,
// which must be 1 to 0xC0000 bytes.
inline std::vector<std::uint8_t> encode_short_tokens(const std::vector<std::uint8_t>& data) {
    constexpr std::int64_t kRing = 1024, kNearMax = 15, kRingLenMax = 34, kNearLenMax = 5, kChain = 24;
    const auto size = static_cast<std::int64_t>(data.size());
    if (size == 0 || size > 0xC0000) throw std::invalid_argument("encode_short_tokens: size");
    std::vector<std::uint8_t> coded;
    std::vector<std::int32_t> head(1 << 16, -1), prev(static_cast<std::size_t>(size), -1);
    auto hash = [&](std::int64_t p) {
        return static_cast<std::size_t>(((data[static_cast<std::size_t>(p)] * 2654435761u) ^
                                         (std::uint32_t{data[static_cast<std::size_t>(p + 1)]} << 8) ^
                                         data[static_cast<std::size_t>(p + 2)]) &
                                        0xFFFF);
    };
    std::int64_t inserted = 0;
    auto insert_up_to = [&](std::int64_t end) {
        for (; inserted < end && inserted + 3 <= size; ++inserted) {
            const std::size_t h = hash(inserted);
            prev[static_cast<std::size_t>(inserted)] = head[h];
            head[h] = static_cast<std::int32_t>(inserted);
        }
    };
    auto match = [&](std::int64_t p, std::int64_t d, std::int64_t limit) {
        std::int64_t n = 0;
        while (n < limit && data[static_cast<std::size_t>(p + n)] == data[static_cast<std::size_t>(p + n - d)]) ++n;
        return n;
    };
    std::size_t flag_at = 0;
    int tokens_in_group = 8;
    auto token = [&](bool coded_token) {
        if (tokens_in_group == 8) {
            flag_at = coded.size();
            coded.push_back(0);
            tokens_in_group = 0;
        }
        if (coded_token) coded[flag_at] = static_cast<std::uint8_t>(coded[flag_at] | (1u << tokens_in_group));
        ++tokens_in_group;
    };

    for (std::int64_t p = 0; p < size;) {
        insert_up_to(p);
        std::int64_t ring_len = 0, ring_d = 0, near_len = 0, near_d = 0;
        for (std::int64_t d = 1; d <= std::min(kNearMax, p); ++d) {
            const std::int64_t n = match(p, d, std::min(kNearLenMax, size - p));
            if (n > near_len) near_len = n, near_d = d;
        }
        if (p + 3 <= size) {
            std::int32_t cand = head[hash(p)];
            for (int depth = 0; cand >= 0 && depth < kChain && p - cand <= kRing; ++depth) {
                const std::int64_t n = match(p, p - cand, std::min(kRingLenMax, size - p));
                if (n > ring_len) ring_len = n, ring_d = p - cand;
                cand = prev[static_cast<std::size_t>(cand)];
            }
        }
        if (ring_len >= 3 && ring_len > near_len) {
            const auto q = static_cast<std::uint32_t>((0x3DE + p - ring_d) & 0x3FF);
            token(true);
            coded.push_back(static_cast<std::uint8_t>(((ring_len - 3) << 2) | (q >> 8)));
            coded.push_back(static_cast<std::uint8_t>(q & 0xFF));
            p += ring_len;
        } else if (near_len >= 2) {
            token(true);
            coded.push_back(static_cast<std::uint8_t>(0x80 | ((near_len - 2) << 4) | near_d));
            p += near_len;
        } else {
            token(false);
            coded.push_back(data[static_cast<std::size_t>(p)]);
            ++p;
        }
    }
    if (coded.size() >= 0x80000) throw std::invalid_argument("encode_short_tokens: stream too long");
    const auto length = static_cast<std::uint32_t>(coded.size());
    std::vector<std::uint8_t> stream(((coded.size() + 3) & ~std::size_t{3}) + 4, 0);
    for (int k = 0; k < 3; ++k) stream[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(length >> (8 * k));
    std::copy(coded.begin(), coded.end(), stream.begin() + 4);
    return stream;
}

}  // namespace vorkel::bench

#include "packed/encoder.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "packed/decoder.h"

namespace vorkel {
namespace {

// Positions in the search buffer are ptrdiff_t, the type that indexes
// memory on every target (64 bits here, 32 in WebAssembly).
constexpr std::ptrdiff_t kWindow = 1024;  // the history ring
constexpr int kRingMin = 3, kRingMax = 34;
constexpr int kNearMin = 2, kNearMax = 5, kNearDistance = 15;
constexpr int kRunMin = 8, kRunMax = 71;
constexpr int kChainLimit = 128;
constexpr int kHashBits = 13;

// Collects tokens into flag groups: one flag byte, then up to eight tokens.
class TokenWriter {
public:
    void literal(std::uint8_t b) {
        begin_token(false);
        out_.push_back(b);
    }
    void ring_copy(int length, std::uint32_t position) {
        begin_token(true);
        out_.push_back(static_cast<std::uint8_t>(((length - 3) << 2) | (position >> 8)));
        out_.push_back(static_cast<std::uint8_t>(position & 0xFF));
    }
    void near_copy(int length, int distance) {
        begin_token(true);
        out_.push_back(static_cast<std::uint8_t>(0x80 | ((length - 2) << 4) | distance));
    }
    void literal_run(const std::uint8_t* bytes, int n) {
        begin_token(true);
        out_.push_back(static_cast<std::uint8_t>(0xC0 | (n - kRunMin)));
        out_.insert(out_.end(), bytes, bytes + n);
    }
    std::vector<std::uint8_t>& bytes() { return out_; }

private:
    void begin_token(bool coded) {
        if (bits_ == 8) {
            flag_at_ = out_.size();
            out_.push_back(0);
            bits_ = 0;
        }
        if (coded) out_[flag_at_] = static_cast<std::uint8_t>(out_[flag_at_] | (1u << bits_));
        ++bits_;
    }
    std::vector<std::uint8_t> out_;
    std::size_t flag_at_ = 0;
    int bits_ = 8;
};

}  // namespace

std::vector<std::uint8_t> encode_packed_stream(ConstByteSpan data) {
    if (data.empty() || data.size() > kWorkBytes) {
        throw std::invalid_argument("packed stream data must hold 1 to 0xC0000 bytes");
    }
    // The decoder starts with a zeroed ring and reads zeros before the
    // start of its output, so the search runs over 1024 zeros followed by
    // the data; buf index p is output offset p - 1024.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(kWindow) + data.size(), 0);
    std::copy(data.begin(), data.end(), buf.begin() + kWindow);
    const auto end = static_cast<std::ptrdiff_t>(buf.size());

    std::vector<std::ptrdiff_t> head(std::size_t{1} << kHashBits, -1);
    std::vector<std::ptrdiff_t> prev(buf.size(), -1);
    auto hash_at = [&](std::ptrdiff_t p) {
        const std::uint32_t v = static_cast<std::uint32_t>(buf[p] << 16 | buf[p + 1] << 8 | buf[p + 2]);
        return static_cast<std::size_t>((v * 2654435761u) >> (32 - kHashBits));
    };
    std::ptrdiff_t inserted = 0;  // positions below this are in the chains
    auto insert_up_to = [&](std::ptrdiff_t limit) {
        for (; inserted < limit && inserted + 2 < end; ++inserted) {
            const std::size_t h = hash_at(inserted);
            prev[inserted] = head[h];
            head[h] = inserted;
        }
    };
    auto match_length = [&](std::ptrdiff_t from, std::ptrdiff_t p, int max) {
        int n = 0;
        while (n < max && p + n < end && buf[from + n] == buf[p + n]) ++n;
        return n;
    };

    TokenWriter w;
    std::vector<std::uint8_t> pending;  // literals not yet written
    auto flush_literals = [&]() {
        std::size_t at = 0;
        while (pending.size() - at >= static_cast<std::size_t>(kRunMin)) {
            const int n = static_cast<int>(std::min<std::size_t>(kRunMax, pending.size() - at));
            w.literal_run(pending.data() + at, n);
            at += static_cast<std::size_t>(n);
        }
        for (; at < pending.size(); ++at) w.literal(pending[at]);
        pending.clear();
    };

    // The best token at p: the longest ring match and the longest near
    // match, and which of them to take. A ring copy costs two bytes, a near
    // copy one; `need` is the least a copy must save to be worth taking.
    struct Choice {
        int ring_len = 0, near_len = 0, near_dist = 0;
        std::ptrdiff_t ring_from = 0;
        bool ring = false, near = false;
        int saves() const { return ring ? ring_len - 2 : near ? near_len - 1 : 0; }
    };
    auto choose = [&](std::ptrdiff_t p, int need) {
        Choice m;
        if (p >= end) return m;
        insert_up_to(p);
        if (p + 2 < end) {
            int chain = 0;
            for (std::ptrdiff_t j = head[hash_at(p)]; j >= 0 && p - j <= kWindow && chain < kChainLimit;
                 j = prev[j], ++chain) {
                const int n = match_length(j, p, kRingMax);
                if (n > m.ring_len) {
                    m.ring_len = n;
                    m.ring_from = j;
                    if (n == kRingMax) break;
                }
            }
        }
        for (int d = 1; d <= kNearDistance; ++d) {
            const int n = match_length(p - d, p, kNearMax);
            if (n > m.near_len) {
                m.near_len = n;
                m.near_dist = d;
            }
        }
        m.ring = m.ring_len >= kRingMin && m.ring_len - 2 > m.near_len - 1 && m.ring_len - 2 >= need;
        m.near = !m.ring && m.near_len >= kNearMin && m.near_len - 1 >= need;
        return m;
    };

    for (std::ptrdiff_t p = kWindow; p < end;) {
        // Inside a stretch of literals a copy must save three bytes: a
        // shorter one only splits a literal run (which costs a run byte of
        // its own) and makes the stream slower to decode for little gain.
        const int need = pending.empty() ? 1 : 3;
        const Choice m = choose(p, need);
        // Lazy matching: when the token one byte on saves more, take this
        // byte as a literal and let that token have it.
        if (m.saves() == 0 || choose(p + 1, 3).saves() > m.saves()) {
            pending.push_back(buf[static_cast<std::size_t>(p)]);
            ++p;
            continue;
        }
        flush_literals();
        if (m.ring) {
            // Output offset k sits at ring position (0x3DE + k) mod 1024.
            const std::ptrdiff_t from = m.ring_from - kWindow;
            w.ring_copy(m.ring_len, static_cast<std::uint32_t>((kRingStart + from + 2 * kWindow) & 0x3FF));
            p += m.ring_len;
        } else {
            w.near_copy(m.near_len, m.near_dist);
            p += m.near_len;
        }
    }
    flush_literals();

    std::vector<std::uint8_t>& coded = w.bytes();
    if (coded.size() >= static_cast<std::size_t>(kMaxPackedLength)) {
        throw std::invalid_argument("data does not fit one packed stream");
    }
    const auto length = static_cast<std::uint32_t>(coded.size());
    std::vector<std::uint8_t> stream;
    stream.reserve(coded.size() + 8);
    for (int shift = 0; shift < 32; shift += 8) stream.push_back(static_cast<std::uint8_t>(length >> shift));
    stream.insert(stream.end(), coded.begin(), coded.end());
    stream.resize((stream.size() + 3) & ~std::size_t{3}, 0);
    return stream;
}

}  // namespace vorkel

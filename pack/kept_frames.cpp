#include "pack/kept_frames.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vorkel::pack {
namespace {

// A packed frame is a list of runs, each a header, (length - 1) x 4 + its
// kind as a base-128 number of up to five bytes, low bits first, then what
// the kind takes: nothing, one value, or `length` bytes.
enum Kind : std::uint8_t { kSame = 0, kFill = 1, kBytes = 2 };

// Runs shorter than this go into a run of bytes: a header costs as much.
constexpr std::size_t kShortestRun = 4;

// How many of the bytes from `i` to `end` are the same in `a` and `b` (or,
// with `b` null, are a[i]), eight a step where bytes are little-endian.
std::size_t run_from(const std::uint8_t* a, const std::uint8_t* b, std::size_t i, std::size_t end) {
    std::size_t k = i;
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t fill = std::uint64_t{a[i]} * 0x0101010101010101ULL;
        for (; k + 8 <= end; k += 8) {
            std::uint64_t x = 0, y = fill;
            std::memcpy(&x, a + k, 8);
            if (b != nullptr) std::memcpy(&y, b + k, 8);
            if (x != y) return k + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8) - i;
        }
    }
    while (k < end && a[k] == (b != nullptr ? b[k] : a[i])) ++k;
    return k - i;
}

void put_header(std::vector<std::uint8_t>& out, Kind kind, std::size_t length) {
    std::uint64_t v = (std::uint64_t{length} - 1) << 2 | kind;
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    put_header(out, kBytes, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::uint8_t> pack_frame(std::span<const std::uint8_t> drawn, std::span<const std::uint8_t> wanted) {
    std::vector<std::uint8_t> out;
    const std::size_t n = wanted.size();
    const std::size_t same_end = std::min(n, drawn.size());  // pixels past the drawn frame are never the same
    std::size_t i = 0, loose = 0;                            // loose: the first pixel of no run yet
    while (i < n) {
        const std::size_t same = i < same_end ? i + run_from(wanted.data(), drawn.data(), i, same_end) : i;
        if (same - i >= kShortestRun) {
            put_bytes(out, wanted.subspan(loose, i - loose));
            put_header(out, kSame, same - i);
            i = loose = same;
            continue;
        }
        const std::size_t fill = i + run_from(wanted.data(), nullptr, i, n);
        if (fill - i >= kShortestRun) {
            put_bytes(out, wanted.subspan(loose, i - loose));
            put_header(out, kFill, fill - i);
            out.push_back(wanted[i]);
            i = loose = fill;
            continue;
        }
        ++i;
    }
    put_bytes(out, wanted.subspan(loose, n - loose));
    return out;
}

bool unpack_frame(std::span<const std::uint8_t> drawn, std::span<const std::uint8_t> packed,
                  std::vector<std::uint8_t>& out) {
    const std::size_t n = drawn.size();
    out.resize(n);
    std::size_t at = 0, k = 0;
    while (k < packed.size()) {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            if (k >= packed.size() || shift > 28) return false;
            const std::uint8_t b = packed[k++];
            v |= std::uint64_t{b & 0x7Fu} << shift;
            if (b < 0x80) break;
        }
        const std::uint64_t length = (v >> 2) + 1;
        if (length > n - at) return false;
        const auto len = static_cast<std::size_t>(length);
        switch (v & 3) {
            case kSame: std::memcpy(out.data() + at, drawn.data() + at, len); break;
            case kFill:
                if (k >= packed.size()) return false;
                std::memset(out.data() + at, packed[k++], len);
                break;
            case kBytes:
                if (len > packed.size() - k) return false;
                std::memcpy(out.data() + at, packed.data() + k, len);
                k += len;
                break;
            default: return false;
        }
        at += len;
    }
    return at == n;
}

bool KeptFrames::keep(std::int64_t key, std::span<const std::uint8_t> drawn, std::span<const std::uint8_t> wanted) {
    if (used_ + static_cast<std::int64_t>(sizeof(Kept)) >= budget_) return false;  // full: not even packed
    std::vector<std::uint8_t> packed = pack_frame(drawn, wanted);
    const auto cost = static_cast<std::int64_t>(packed.size() + sizeof(Kept));
    if (used_ + cost > budget_ || (!kept_.empty() && kept_.back().key >= key)) return false;
    packed.shrink_to_fit();
    kept_.push_back({key, std::move(packed)});
    used_ += cost;
    return true;
}

bool KeptFrames::take(std::int64_t key, std::span<const std::uint8_t> drawn, std::vector<std::uint8_t>& out) const {
    const auto it =
        std::lower_bound(kept_.begin(), kept_.end(), key, [](const Kept& k, std::int64_t v) { return k.key < v; });
    return it != kept_.end() && it->key == key && unpack_frame(drawn, it->packed, out);
}

}  // namespace vorkel::pack

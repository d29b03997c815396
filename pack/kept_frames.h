// The pixels of the changed frames of one file as they were compared, kept
// for the rebuild so that each frame's picture file need not be read again
// (the encoder asks for every changed frame while it traces, and again to
// name a pixel that differs). A frame is kept packed against the frame the
// file draws: runs that leave it as it was, runs of one value, and the
// bytes between. An edited GAL frame (47.5 KiB) is mostly ground and
// runs and packs to a small part of that; a frame of noise packs to about
// its own size.
//
// Memory stays bounded whatever the pictures: the frames are kept until
// their packed bytes would pass a budget, the later ones not at all (their
// picture files are read again when asked for).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorkel::pack {

// The budget of one file's kept frames: a real GAL's few hundred frames
// fit even if none packed smaller than it is (300 x 47.5 KiB is 14 MiB).
inline constexpr std::int64_t kKeptFrameBytes = std::int64_t{32} << 20;

// `wanted` packed against `drawn` (the same size; when they are not, a
// packing that unpack_frame refuses).
std::vector<std::uint8_t> pack_frame(std::span<const std::uint8_t> drawn, std::span<const std::uint8_t> wanted);

// The pixels `packed` stands for, against the frame `drawn` it was packed
// against, into `out` (drawn.size() bytes). False, `out` then of no use,
// for bytes that are no packing of a frame of that size.
bool unpack_frame(std::span<const std::uint8_t> drawn, std::span<const std::uint8_t> packed,
                  std::vector<std::uint8_t>& out);

// The packed frames of one file, by the caller's frame numbers, within a
// budget of bytes.
class KeptFrames {
public:
    explicit KeptFrames(std::int64_t budget) : budget_(budget) {}
    // Keeps `wanted` for frame `key` (in ascending order of keys, each
    // once) when its packing fits in what is left of the budget; true when
    // it was kept.
    bool keep(std::int64_t key, std::span<const std::uint8_t> drawn, std::span<const std::uint8_t> wanted);
    // Frame `key`'s pixels into `out`, `drawn` being the frame it was
    // packed against; false when it was not kept.
    bool take(std::int64_t key, std::span<const std::uint8_t> drawn, std::vector<std::uint8_t>& out) const;
    std::int64_t used() const { return used_; }

private:
    struct Kept {
        std::int64_t key = 0;
        std::vector<std::uint8_t> packed;
    };
    std::int64_t budget_;
    std::int64_t used_ = 0;
    std::vector<Kept> kept_;  // ascending keys
};

}  // namespace vorkel::pack

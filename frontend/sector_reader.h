// The sector reader: a disc image's data track as 2048-byte sectors, out
// of 2048-, 2352-byte Mode 1 or Mode 2 Form 1 sectors (how it works is at
// the top of sector_reader.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/cue_sheet.h"
#include "frontend/raw_sector.h"

namespace vorkel::frontend {

inline constexpr std::int64_t kUserBytes = 2048;
// A raw sector's size (kRawSectorBytes) as a signed count, for offsets in
// an image file.
inline constexpr std::int64_t kRawBytes = std::int64_t{kRawSectorBytes};

struct ImageTrack;

// Bytes read by place, for a track held otherwise than in one open file
// (a patched image's pieces).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    // Up to `n` bytes at `at` into `out`: how many, fewer only at the end
    // or on an error (`error` set then).
    virtual std::int64_t read_at(std::int64_t at, std::uint8_t* out, std::int64_t n, std::string& error) const = 0;
};

// The data track of one image file, sector by sector. Thread-safe: reads
// use pread on one descriptor.
class SectorReader {
public:
    // The track `image` describes, in the file it holds open: of the places
    // it may start, the first with an ISO 9660 primary volume descriptor
    // at its sector 16, and of the addresses its file system may count
    // its first sector as, the one its root directory is found at. A set-up
    // step: throws std::runtime_error (naming the track of a CUE sheet)
    // when the file holds no whole sector there or no volume descriptor.
    static std::unique_ptr<SectorReader> open(struct ImageTrack image);
    // The same over `bytes`, laid out as `layout`, starting at one of
    // `starts`, its address one of `addresses` (as an ImageTrack gives them).
    static std::unique_ptr<SectorReader> over(std::shared_ptr<const ByteSource> bytes, SectorLayout layout,
                                              const std::vector<std::int64_t>& starts,
                                              const std::vector<std::int64_t>& addresses);
    // Over bytes in memory instead of a file (fuzzing).
    static std::unique_ptr<SectorReader> over_memory(std::vector<std::uint8_t> bytes, SectorLayout layout);
    ~SectorReader();
    SectorReader(const SectorReader&) = delete;
    SectorReader& operator=(const SectorReader&) = delete;

    // The track's sectors.
    std::int64_t sectors() const { return sectors_; }
    // The ISO 9660 file system's sector number of the track's first sector:
    // 0, or where the track lies on its disc when the file system counts
    // from the disc's start (a data track behind an audio track). Sectors
    // are numbered so from here on; below it, the track's volume
    // descriptors are read at their place from the track's start (where
    // they are looked for) and every other sector reads as zeros.
    std::int64_t address() const { return address_; }
    // Where the track starts in its file, in bytes, and how its sectors
    // are stored (for a patched copy of the image).
    std::int64_t start() const { return start_; }
    SectorLayout layout() const { return layout_; }
    // One past the last sector's number, in user bytes.
    std::int64_t size() const { return (address_ + sectors_) * kUserBytes; }
    // The user data of sector n: false with `error` set (naming the sector)
    // for wrong sync bytes, a mode it cannot read or a read error.
    bool read_sector(std::int64_t n, std::uint8_t* out, std::string& error) const;
    // The user data of up to `count` sectors from n on, into `out` (room for
    // count sectors): how many were read before the first that cannot be,
    // which `error` names (0 when it is sector n).
    std::int64_t read_sectors(std::int64_t n, std::int64_t count, std::uint8_t* out, std::string& error) const;
    // How many sectors were read so far, for tests and benchmarks.
    std::int64_t sectors_read() const { return sectors_read_.load(std::memory_order_relaxed); }

private:
    SectorReader() = default;
    // Sector n's user data from its raw bytes; false with `error` set.
    bool user_data(const std::uint8_t* raw, std::int64_t n, std::uint8_t* out, std::string& error) const;
    // The disc address a raw sector's header gives the track's sector t.
    std::optional<std::int64_t> header_address(std::int64_t t) const;
    // The track found in a file of `size` bytes (open's search).
    static std::unique_ptr<SectorReader> find_track(std::unique_ptr<SectorReader> r, std::int64_t size,
                                                    const std::vector<std::int64_t>& starts,
                                                    const std::vector<std::int64_t>& addresses, const std::string& who);
    // Up to `n` bytes of the file at `at`: how many, fewer at its end or on
    // an error (`error` set then).
    std::int64_t read_bytes(std::int64_t at, std::uint8_t* out, std::int64_t n, std::string& error) const;
    int fd_ = -1;
    std::shared_ptr<const ByteSource> source_;
    std::vector<std::uint8_t> memory_;
    SectorLayout layout_ = SectorLayout::Cooked;
    std::int64_t start_ = 0;  // byte offset of the track in the file
    std::int64_t sectors_ = 0;
    std::int64_t address_ = 0;
    std::int64_t descriptors_end_ = 17;  // one past the volume descriptor set's last sector
    mutable std::atomic<std::int64_t> sectors_read_{0};
};

}  // namespace vorkel::frontend

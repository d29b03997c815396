// Disc images read in place: an ISO 9660 file, a raw BIN image given
// directly, or a CUE sheet and the BIN it names. A sector reader turns the
// data track into 2048-byte sectors; libarchive walks the ISO 9660 file
// system on it (plain, Joliet and Rock Ridge names) through callbacks.
// Every read stays inside the image file, whatever its directory says.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/cue_sheet.h"

namespace vorkel::frontend {

inline constexpr std::int64_t kUserBytes = 2048;
inline constexpr std::int64_t kRawSectorBytes = 2352;

// The data track of one image file, sector by sector. Thread-safe: reads
// use pread on one descriptor.
class SectorReader {
public:
    // Opens `path` with the track starting at `start_sector`. A set-up
    // step: throws std::runtime_error when the file cannot be opened, is not
    // a regular file or holds no whole sector.
    static std::unique_ptr<SectorReader> open(const std::string& path, SectorLayout layout, std::int64_t start_sector);
    // Over bytes in memory instead of a file (fuzzing).
    static std::unique_ptr<SectorReader> over_memory(std::vector<std::uint8_t> bytes, SectorLayout layout);
    ~SectorReader();
    SectorReader(const SectorReader&) = delete;
    SectorReader& operator=(const SectorReader&) = delete;

    std::int64_t sectors() const { return sectors_; }
    std::int64_t size() const { return sectors_ * kUserBytes; }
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
    int fd_ = -1;
    std::vector<std::uint8_t> memory_;
    SectorLayout layout_ = SectorLayout::Cooked;
    std::int64_t start_ = 0;  // byte offset of the track in the file
    std::int64_t sectors_ = 0;
    mutable std::atomic<std::int64_t> sectors_read_{0};
};

// How SOURCE is to be read, from its name and first bytes: nullopt for a
// directory (or anything not an image file).
struct ImageSpec {
    std::string path;  // the file holding the track
    SectorLayout layout = SectorLayout::Cooked;
    std::int64_t start_sector = 0;
};
// Throws std::runtime_error with the reason for a CUE sheet that cannot be used.
std::optional<ImageSpec> image_spec(const std::string& source);

struct ImageEntry {
    std::string path;  // below the image's root, '/' between parts
    std::int64_t size = 0;
};

// The regular files of the ISO 9660 file system on the track. Throws
// std::runtime_error with libarchive's or the sector reader's reason.
std::vector<ImageEntry> list_image(const SectorReader& reader);

// The most bytes read_image_file takes of one file: far more than any
// file on a disc holds, and little enough to hold in memory.
inline constexpr std::int64_t kMostImageFileBytes = std::int64_t{256} << 20;

// The bytes of one file; throws std::runtime_error with the reason, which
// for a file longer than `most` bytes says so (its data past them unread).
std::vector<std::uint8_t> read_image_file(const SectorReader& reader, const std::string& path,
                                          std::int64_t most = kMostImageFileBytes);

// What read_image_files hands on for one of its paths: the file's bytes and
// an empty reason, or the reason it could not be read. False stops the reading.
using TakeImageFile =
    std::function<bool(std::size_t index, std::vector<std::uint8_t> bytes, const std::string& reason)>;

// The files `paths` names, read in one walk of the file system: each is
// handed to `take` once, in the order the walk meets them (the order their
// data lies on the track), with the index of its path. A graphics file
// (known by its name) is read only up to its kind's largest read, which
// its converter cannot tell from the whole file. A path named twice is
// handed twice; one that names no file is handed last with "not in the
// image". A file whose data cannot be read fails alone, with the reason
// (a bad sector names it), and the walk goes on; when the walk itself
// cannot, every file it has not handed yet fails with its reason. The walk
// has the one read budget a walk has. A file with more than one name gives
// the same bytes under each (a later name is read through the first, in one
// more walk once this one ends). (On a crafted image whose file data
// overlaps its directories, a walk that reads the data may meet other names
// than list_image met; what is handed stays inside the image all the same.)
void read_image_files(const SectorReader& reader, const std::vector<std::string>& paths, const TakeImageFile& take);

// An ISO 9660 name as shown: without a ";1" version and the dot that a
// level-1 name without extension keeps ("0.;1" is "0").
std::string plain_iso_name(std::string name);

}  // namespace vorkel::frontend

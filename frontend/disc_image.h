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

struct ImageTrack;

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
    int fd_ = -1;
    std::vector<std::uint8_t> memory_;
    SectorLayout layout_ = SectorLayout::Cooked;
    std::int64_t start_ = 0;  // byte offset of the track in the file
    std::int64_t sectors_ = 0;
    std::int64_t address_ = 0;
    std::int64_t descriptors_end_ = 17;  // one past the volume descriptor set's last sector
    mutable std::atomic<std::int64_t> sectors_read_{0};
};

// A file descriptor, closed by its owner.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// How SOURCE is to be read, from its name and first bytes: nullopt for a
// directory (or anything not a regular file).
struct ImageTrack {
    std::string path;     // the file holding the track
    FileDescriptor file;  // that file, open: the bytes looked at are the bytes read
    SectorLayout layout = SectorLayout::Cooked;
    // Byte offsets in the file where the track may start, the likeliest first.
    std::vector<std::int64_t> starts = {0};
    // Disc addresses its file system may count its first sector as, besides
    // 0 and (raw sectors) the address in that sector's header.
    std::vector<std::int64_t> addresses;
    std::string track;  // "track 2 (in DISC.BIN)" for a track of a CUE sheet, empty otherwise
};
// Every file is opened once, never blocking (a FIFO opens at once) and
// never through a link swapped in after its path was resolved, and read
// only when it is a regular file. Throws std::runtime_error with the
// reason for a CUE sheet that cannot be used.
std::optional<ImageTrack> find_image_track(const std::string& source);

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

// The ISO walk: the files of the ISO 9660 file system on a data track,
// listed and read through libarchive (the strategy is at the top of
// iso_walk.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frontend/sector_reader.h"

namespace vorkel::frontend {

struct ImageEntry {
    std::string path;  // below the image's root, '/' between parts
    std::int64_t size = 0;
    // Where the walk that listed it found its data: the position in user
    // bytes (sectors numbered as the reader numbers them) of data that
    // lies there as it is, or -1 when it is to be read by a walk (an entry
    // libarchive warned about).
    std::int64_t data = -1;
};

// The regular files of the ISO 9660 file system on the track, in one walk.
// Throws std::runtime_error with libarchive's or the sector reader's reason.
std::vector<ImageEntry> list_image(const SectorReader& reader);

// The most bytes read_image_file takes of one file: far more than any
// file on a disc holds, and little enough to hold in memory.
inline constexpr std::int64_t kMostImageFileBytes = std::int64_t{256} << 20;

// The bytes of one file, found by a walk of the directories; throws
// std::runtime_error with the reason, which for a file longer than `most`
// bytes says so (its data past them unread).
std::vector<std::uint8_t> read_image_file(const SectorReader& reader, const std::string& path,
                                          std::int64_t most = kMostImageFileBytes);

// The bytes of a file list_image gave, read where its data lies without
// walking the directories again: the same bytes and reasons as
// read_image_file. An entry whose data the listing could not place, or
// whose data is zisofs-compressed (libarchive inflates it), is read by
// read_image_file.
std::vector<std::uint8_t> read_listed_file(const SectorReader& reader, const ImageEntry& entry,
                                           std::int64_t most = kMostImageFileBytes);

// One file read_image_files is to read: its path and how many of its
// bytes to take at most (the caller's read limit: for a graphics file its
// kind's largest read, which its converter cannot tell from the whole file).
struct ImageRead {
    std::string path;
    std::int64_t most = kMostImageFileBytes;
};

// What read_image_files hands on for one of its files: the file's bytes and
// an empty reason, or the reason it could not be read. False stops the reading.
using TakeImageFile =
    std::function<bool(std::size_t index, std::vector<std::uint8_t> bytes, const std::string& reason)>;

// The files `files` names, read in one walk of the file system: each is
// handed to `take` once, in the order the walk meets them (the order their
// data lies on the track), with its index in `files`, and each read up to
// its `most` bytes. A path named twice is handed twice; one that names no
// file is handed last with "not in the image". A file whose data cannot be
// read fails alone, with the reason (a bad sector names it), and the walk
// goes on; when the walk itself cannot, every file it has not handed yet
// fails with its reason. The walk has the one read budget a walk has. A
// file with more than one name gives the same bytes under each (a later
// name is read through the first, in one more walk once this one ends).
// (On a crafted image whose file data overlaps its directories, a walk
// that reads the data may meet other names than list_image met; what is
// handed stays inside the image all the same.)
void read_image_files(const SectorReader& reader, const std::vector<ImageRead>& files, const TakeImageFile& take);

// An ISO 9660 name as shown: without a ";1" version and the dot that a
// level-1 name without extension keeps ("0.;1" is "0").
std::string plain_iso_name(std::string name);

}  // namespace vorkel::frontend

// The directory records of a data track's ISO 9660 file system, read by a
// walk of its own (libarchive tells no sector numbers): where each file's
// data and records lie, which sectors anything uses, and where the volume
// descriptors keep the volume's size. What a patched image is planned from
// (image_writer.h); how the walk is bounded is at the top of iso_records.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frontend/sector_reader.h"

namespace vorkel::frontend {

// Where one directory record lies: its sector (numbered as the reader
// numbers them) and its offset in that sector's user data.
struct RecordPlace {
    std::int64_t sector = 0;
    std::int64_t offset = 0;
};

// A file of the volume, by its first sector: every record that names it,
// in every tree (primary, Joliet, the newer tree), changes together.
struct IsoFile {
    std::int64_t extent = 0;  // first sector
    std::int64_t size = 0;    // bytes
    std::vector<RecordPlace> records;
    std::string path;  // the first name met, for messages
    // Why it cannot be rewritten in place or moved (several extents,
    // interleaved, extended attribute records, compressed data, records
    // that disagree on its length); empty when it can.
    std::string refused;
};

struct IsoVolume {
    // The volume space size the primary volume descriptor gives, in
    // sectors counted as the reader numbers them.
    std::int64_t volume_sectors = 0;
    // The sectors of the primary and supplementary (or enhanced) volume
    // descriptors: each keeps the volume space size at 80.
    std::vector<std::int64_t> descriptors;
    // Sectors something uses, as [first, one past the last): the system
    // area and the descriptors, path tables, directories, continuation
    // areas and every file's data.
    std::map<std::int64_t, std::int64_t> used;
    // The files with data, by first sector.
    std::map<std::int64_t, IsoFile> files;

    // Whether any of sectors [first, first + count) is used.
    bool any_used(std::int64_t first, std::int64_t count) const;
    void mark_used(std::int64_t first, std::int64_t count);
};

// Walks every tree the volume descriptors name. Throws std::runtime_error
// with the reason for a volume it cannot walk (a sector that cannot be
// read, a directory deeper than the walk goes, a loop, too many records).
IsoVolume read_iso_records(const SectorReader& reader);

// Both-endian 32-bit fields, as the records and descriptors store their
// sizes and places: the little-endian half, and a store of both halves.
std::uint32_t both32_at(const std::uint8_t* p);
void store_both32(std::uint8_t* p, std::uint32_t v);

}  // namespace vorkel::frontend

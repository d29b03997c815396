// The directory records of a data track's ISO 9660 file system.
//
// How it works. The volume descriptor set (sector 16 on, up to its
// terminator) names the trees: the primary volume descriptor's root, and
// the root of each supplementary or enhanced descriptor (Joliet, the newer
// tree). Each tree is walked from its root, directory by directory; every
// record's place is kept by the sector its data starts at, so the names a
// file has in the trees (and hard links within one) are one file whose
// records change together. Besides the files, the walk notes every sector
// something uses: the system area, the descriptors, the path tables, the
// directories, Rock Ridge continuation areas and the files' data, so that
// a patched image can tell which sectors are free.
//
// Why it is careful. The image is untrusted. Every offset and size read
// from it goes through core/bytes.h over the bytes read (a field outside
// them reads as 0); a directory is read up to kMostDirectoryBytes, the walk
// goes kMostDepth directories deep, meets at most kMostRecords records and
// follows at most kMostContinuations continuation areas a record; a
// directory met twice in one tree (a loop) ends the walk with the reason.

#include "frontend/iso_records.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/bytes.h"
#include "frontend/iso_walk.h"

namespace vorkel::frontend {
namespace {

constexpr std::int64_t kMostDirectoryBytes = std::int64_t{4} << 20;
constexpr int kMostDepth = 64;
constexpr std::int64_t kMostRecords = std::int64_t{1} << 20;
constexpr int kMostContinuations = 16;
// The descriptor set is looked through this far from sector 16.
constexpr std::int64_t kMostDescriptors = 64;

std::int64_t sectors_of(std::int64_t bytes) { return (bytes + kUserBytes - 1) / kUserBytes; }

std::uint32_t le32(ConstByteSpan b, std::int64_t at) { return read_le32_at(b, at); }

// Both halves of a both-endian field at `at` inside `b`: the little-endian one.
std::int64_t both32(ConstByteSpan b, std::int64_t at) { return le32(b, at); }

class Walker {
public:
    Walker(const SectorReader& reader, IsoVolume& volume) : reader_(reader), volume_(volume) {}

    // `count` sectors from `first`, read whole; throws with the reason.
    std::vector<std::uint8_t> read(std::int64_t first, std::int64_t count) const {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * kUserBytes));
        std::string error;
        if (reader_.read_sectors(first, count, bytes.data(), error) != count) throw std::runtime_error(error);
        return bytes;
    }

    // One tree, from the root record at `root` in descriptor `d`.
    void tree(ConstByteSpan d, std::int64_t root, bool wide_names) {
        wide_ = wide_names;
        visited_.clear();
        directory(both32(d, root + 2), both32(d, root + 10), "", 0);
    }

private:
    void directory(std::int64_t extent, std::int64_t size, const std::string& path, int depth) {
        if (depth > kMostDepth) throw std::runtime_error(path + ": directories nested too deep to walk");
        if (size <= 0 || size > kMostDirectoryBytes)
            throw std::runtime_error((path.empty() ? "/" : path) + ": a directory of " + std::to_string(size) +
                                     " bytes");
        if (!visited_.insert(extent).second)
            throw std::runtime_error((path.empty() ? "/" : path) + ": a directory met twice (a loop)");
        const std::vector<std::uint8_t> bytes = read(extent, sectors_of(size));
        volume_.mark_used(extent, sectors_of(size));
        const ConstByteSpan dir(bytes.data(), static_cast<std::size_t>(size));
        bool continues = false;  // the record before was a file's extent with more after it
        std::int64_t at = 0;
        while (at < size) {
            const std::int64_t length = byte_at(dir, at);
            if (length == 0) {  // the rest of this sector is padding
                at = (at / kUserBytes + 1) * kUserBytes;
                continue;
            }
            if (length < 34 || !range_inside(at, length, dir.size()) ||
                at / kUserBytes != (at + length - 1) / kUserBytes)
                throw std::runtime_error((path.empty() ? "/" : path) + ": a damaged directory record");
            if (++records_ > kMostRecords) throw std::runtime_error("more directory records than the walk reads");
            const ConstByteSpan rec = dir.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
            record(rec, extent + at / kUserBytes, at % kUserBytes, path, depth, continues);
            at += length;
        }
    }

    void record(ConstByteSpan rec, std::int64_t sector, std::int64_t offset, const std::string& path, int depth,
                bool& continues) {
        const std::int64_t name_length = byte_at(rec, 32);
        const std::uint8_t first_name_byte = byte_at(rec, 33);
        if (name_length == 1 && first_name_byte <= 1) return;  // "." and ".."
        const std::uint8_t flags = byte_at(rec, 25);
        const std::int64_t extent = both32(rec, 2);
        const std::int64_t size = both32(rec, 10);
        const std::int64_t attributes = byte_at(rec, 1);
        const std::string name = path + "/" + name_of(rec, name_length);
        if ((flags & 2) != 0) {
            directory(extent, size, name, depth + 1);
            return;
        }
        volume_.mark_used(extent, attributes + sectors_of(size));
        const bool part_of_more = continues || (flags & 0x80) != 0;
        continues = (flags & 0x80) != 0;
        if (size == 0) return;
        std::string refused;
        if (part_of_more)
            refused = "its data lies in several extents";
        else if (byte_at(rec, 26) != 0 || byte_at(rec, 27) != 0)
            refused = "its data is interleaved";
        else if (attributes != 0)
            refused = "it has an extended attribute record";
        if (system_use(rec, name_length)) refused = "its data is compressed (zisofs)";
        IsoFile& f = volume_.files[extent];
        if (f.records.empty()) {
            f.extent = extent;
            f.size = size;
            f.path = name.substr(1);
        } else if (f.size != size && f.refused.empty()) {
            f.refused = "its names give it different lengths";
        }
        if (f.refused.empty()) f.refused = refused;
        f.records.push_back({sector, offset});
    }

    // The System Use entries after the name: continuation areas are noted
    // as used and followed; true when one says the data is compressed.
    bool system_use(ConstByteSpan rec, std::int64_t name_length) {
        std::int64_t at = 33 + name_length + (name_length % 2 == 0 ? 1 : 0);
        std::vector<std::uint8_t> area;
        ConstByteSpan in = rec;
        std::int64_t end = static_cast<std::int64_t>(rec.size());
        for (int hops = 0; hops <= kMostContinuations;) {
            std::int64_t next_extent = -1, next_offset = 0, next_length = 0;
            while (at + 4 <= end) {
                const std::uint8_t a = byte_at(in, at), b = byte_at(in, at + 1);
                const std::int64_t length = byte_at(in, at + 2);
                if (length < 4) break;
                if (a == 'Z' && b == 'F') return true;
                if (a == 'C' && b == 'E') {
                    next_extent = both32(in, at + 4);
                    next_offset = both32(in, at + 12);
                    next_length = both32(in, at + 20);
                }
                if (a == 'S' && b == 'T') break;
                at += length;
            }
            if (next_extent < 0 || next_length <= 0 || next_offset + next_length > kUserBytes) return false;
            ++hops;
            volume_.mark_used(next_extent, 1);
            area = read(next_extent, 1);
            in = ConstByteSpan(area);
            at = next_offset;
            end = next_offset + next_length;
        }
        return false;
    }

    std::string name_of(ConstByteSpan rec, std::int64_t length) const {
        std::string name;
        for (std::int64_t k = wide_ ? 1 : 0; k < length; k += wide_ ? 2 : 1)
            name += static_cast<char>(byte_at(rec, 33 + k));
        return wide_ ? name : plain_iso_name(name);
    }

    const SectorReader& reader_;
    IsoVolume& volume_;
    std::set<std::int64_t> visited_;
    std::int64_t records_ = 0;
    bool wide_ = false;
};

void mark_path_tables(IsoVolume& volume, ConstByteSpan d) {
    const std::int64_t sectors = sectors_of(both32(d, 132));
    for (const std::int64_t at : {140, 144}) {
        if (const std::int64_t place = le32(d, at); place != 0) volume.mark_used(place, sectors);
    }
    for (const std::int64_t at : {148, 152}) {
        const std::int64_t place = std::int64_t{byte_at(d, at)} << 24 | std::int64_t{byte_at(d, at + 1)} << 16 |
                                   std::int64_t{byte_at(d, at + 2)} << 8 | byte_at(d, at + 3);
        if (place != 0) volume.mark_used(place, sectors);
    }
}

}  // namespace

std::uint32_t both32_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void store_both32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<std::uint8_t>(v >> (8 * k));
        p[7 - k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

bool IsoVolume::any_used(std::int64_t first, std::int64_t count) const {
    auto it = used.upper_bound(first);
    if (it != used.begin() && std::prev(it)->second > first) return true;
    return it != used.end() && it->first < first + count;
}

void IsoVolume::mark_used(std::int64_t first, std::int64_t count) {
    if (count <= 0) return;
    std::int64_t last = first + count;
    auto it = used.upper_bound(first);
    if (it != used.begin() && std::prev(it)->second >= first) {
        --it;
        first = it->first;
        last = std::max(last, it->second);
        it = used.erase(it);
    }
    while (it != used.end() && it->first <= last) {
        last = std::max(last, it->second);
        it = used.erase(it);
    }
    used.emplace(first, last);
}

IsoVolume read_iso_records(const SectorReader& reader) {
    IsoVolume volume;
    Walker walker(reader, volume);
    volume.mark_used(0, 16);
    struct Tree {
        std::vector<std::uint8_t> descriptor;
        bool wide = false;
    };
    std::vector<Tree> trees;
    for (std::int64_t n = 16; n < 16 + kMostDescriptors; ++n) {
        std::vector<std::uint8_t> d = walker.read(n, 1);
        const ConstByteSpan s(d);
        if (byte_at(s, 1) != 'C' || byte_at(s, 2) != 'D' || byte_at(s, 3) != '0' || byte_at(s, 4) != '0' ||
            byte_at(s, 5) != '1')
            break;
        volume.mark_used(n, 1);
        const std::uint8_t type = byte_at(s, 0);
        if (type == 255) break;
        if (type == 0) volume.mark_used(le32(s, 71), 1);  // a boot record's catalog
        if (type != 1 && type != 2) continue;
        volume.descriptors.push_back(n);
        mark_path_tables(volume, s);
        if (type == 1 && trees.empty()) volume.volume_sectors = both32(s, 80);
        // Joliet names are UCS-2, marked by their escape sequence at 88.
        const bool joliet = type == 2 && byte_at(s, 88) == '%' && byte_at(s, 89) == '/';
        if (type == 1)
            trees.insert(trees.begin(), {std::move(d), false});
        else
            trees.push_back({std::move(d), joliet});
    }
    if (volume.descriptors.empty()) throw std::runtime_error("no primary volume descriptor");
    for (const Tree& t : trees) walker.tree(t.descriptor, 156, t.wide);
    return volume;
}

}  // namespace vorkel::frontend

// The ISO walk: the files of the ISO 9660 file system on a data track,
// listed and read through libarchive, the one place that includes it.
//
// How it works. libarchive reads ISO 9660 as a stream: the sector reader
// hands it 2048-byte sectors through read, seek and skip callbacks (a
// Stream), and it returns the files one header at a time in the order
// their data lies on the track, reading the directories on its way. So a
// walk that reads many files reads the image about once, front to back;
// read_image_files is that walk. Plain, Joliet and Rock Ridge names, zisofs
// and a file with several names are libarchive's to tell; a name is shown
// without its ";1" version.
//
// The directories are walked once per image: list_image keeps, for each
// file, its size and the position libarchive stood at when it gave the
// header, which is where the file's data starts. read_listed_file reads
// those sectors straight from the sector reader, with the reasons a walk
// gives (a bad or missing sector names its number). Data that lies there
// as it is only: an entry libarchive warned about, or data that starts
// with a zisofs header, is read by a walk (read_image_file), as libarchive
// has to inflate it.
//
// Why the Stream is careful. Images are untrusted, and libarchive keeps
// what it reads: a crafted directory can send it round the same sectors
// for ever. Each walk has a read budget (eight times the distinct sectors
// read, and a MiB), a walk gives up after more files than the sectors
// could hold, and Rock Ridge continuation entries that point backwards are
// defused before libarchive sees them. A sector that cannot be read while a
// file's data is read fails that file alone: libarchive is handed zeros
// and goes on to the next file. How much of a file is read is the caller's
// to say (ImageRead::most); this part knows no kinds of file.

#include "frontend/iso_walk.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

#include "core/file_names.h"
#include "core/paths.h"

namespace vorkel::frontend {
namespace {

// The most sectors libarchive is handed at once.
constexpr std::int64_t kMostAtOnce = 32;

// libarchive's view of the track: a stream of 2048-byte sectors with
// seeking. One read's sectors are held at a time: one after a seek, twice
// as many each time the reads go on where the last one ended, up to
// kMostAtOnce (a file's data comes in large reads, a directory's sector
// alone).
struct Stream {
    explicit Stream(const SectorReader& r) : reader(&r) {}
    const SectorReader* reader;
    std::int64_t position = 0;   // in user bytes
    std::int64_t read_end = -1;  // where the last read ended
    std::int64_t run = 1;        // sectors the last read asked for
    // A crafted directory can send libarchive reading the same sectors over
    // and over, and it keeps what it reads. An honest walk reads each sector
    // about once, so the sectors read in all may be eight times the distinct
    // sectors of the image read so far, and a MiB more: that bounds the
    // time and the memory whatever size the image claims (a sparse hole
    // adds no sectors anyone reads). Sectors past the end count only
    // against the bound.
    std::map<std::int64_t, std::int64_t> seen;  // distinct sectors read: first -> one past the last
    std::int64_t distinct = 0;                  // sectors in `seen`
    std::int64_t total = 0;                     // sectors handed to libarchive
    std::int64_t allowed() const { return 8 * distinct + (1 << 20) / kUserBytes - total; }
    std::vector<std::uint8_t> sectors = std::vector<std::uint8_t>(kMostAtOnce * kUserBytes);
    std::string error;
    // While a file's data is read, a sector that cannot be read fails that
    // file alone: libarchive is given zeros for it, so it can go on to the
    // next file, and the first such reason is kept here.
    bool in_data = false;
    std::string data_error;
};

// Adds sectors [first, end) to those read.
void note_read(Stream& s, std::int64_t first, std::int64_t end) {
    auto it = s.seen.upper_bound(first);
    if (it != s.seen.begin() && std::prev(it)->second >= first) {
        --it;
        if (it->second >= end) return;
        s.distinct -= it->second - it->first;
        first = it->first;
        it = s.seen.erase(it);
    }
    while (it != s.seen.end() && it->first <= end) {
        end = std::max(end, it->second);
        s.distinct -= it->second - it->first;
        it = s.seen.erase(it);
    }
    s.seen.emplace(first, end);
    s.distinct += end - first;
}

// A file system on a track that does not start its disc numbers its
// sectors from the disc's start, and may yet give the size of its volume
// from the track's start; libarchive takes a file that ends past that size
// for a damaged one. The size in the volume descriptors among `count`
// sectors from n (the primary and the Joliet one), when the track could
// hold it from its own start, is given from the disc's start. (A size made
// too large only lets a crafted directory name sectors past the end, which
// read as missing.)
void volume_sizes_from_disc_start(const SectorReader& reader, std::int64_t n, std::int64_t count, std::uint8_t* data) {
    const std::int64_t address = reader.address();
    for (std::int64_t k = 0; k < count && n + k < address; ++k) {
        std::uint8_t* s = data + k * kUserBytes;
        if (n + k < 16 || (s[0] != 1 && s[0] != 2) || std::memcmp(s + 1, "CD001", 5) != 0) continue;
        const std::int64_t size =
            std::int64_t{s[80]} | std::int64_t{s[81]} << 8 | std::int64_t{s[82]} << 16 | std::int64_t{s[83]} << 24;
        if (size > reader.sectors()) continue;
        const auto from_start = static_cast<std::uint32_t>(
            std::min<std::int64_t>(size + address, std::numeric_limits<std::uint32_t>::max()));
        for (int b = 0; b < 4; ++b) {
            s[80 + b] = static_cast<std::uint8_t>(from_start >> (8 * b));
            s[87 - b] = static_cast<std::uint8_t>(from_start >> (8 * b));
        }
    }
}

// A Rock Ridge continuation entry ("CE": where more of a record's System
// Use entries are) that points at its own sector or an earlier one can send
// libarchive round the same entries for ever, holding more memory each time
// (a crafted image; libarchive takes no notice). Such an entry, in the
// directory sectors handed over (never in a file's data), loses its
// signature, so it is passed over as an unknown entry; one that points
// further on is left alone. `data` holds `count` sectors from n.
void drop_backward_continuations(std::int64_t n, std::int64_t count, std::uint8_t* data) {
    constexpr std::int64_t kEntry = 28;  // "CE", length 28, version 1, then three both-endian numbers
    for (std::int64_t k = 0; k < count; ++k) {
        std::uint8_t* sector = data + k * kUserBytes;
        for (std::int64_t i = 0; i + kEntry <= kUserBytes; ++i) {
            std::uint8_t* e = sector + i;
            if (e[0] != 'C' || e[1] != 'E' || e[2] != kEntry || e[3] != 1) continue;
            const std::int64_t target =
                std::int64_t{e[4]} | std::int64_t{e[5]} << 8 | std::int64_t{e[6]} << 16 | std::int64_t{e[7]} << 24;
            if (target <= n + k) e[0] = e[1] = 'X';
        }
    }
}

la_ssize_t stream_read(struct archive* a, void* data, const void** buffer) {
    auto* s = static_cast<Stream*>(data);
    // Past the end only a file's data is read (as missing sectors), and not
    // from where no image reaches, which a crafted directory may name: the
    // sums below cannot wrap.
    constexpr std::int64_t kFarthest = std::numeric_limits<std::int64_t>::max() / 2;
    if (s->position >= s->reader->size() && (!s->in_data || s->position > kFarthest)) return 0;
    if (s->allowed() < 1) {
        s->error = "the image's directory asks for more reading than the image holds";
        archive_set_error(a, EIO, "%s", s->error.c_str());
        return -1;
    }
    const std::int64_t n = s->position / kUserBytes;
    const std::int64_t within = s->position % kUserBytes;
    s->run = s->position == s->read_end ? std::min(2 * s->run, kMostAtOnce) : 1;
    const std::int64_t want = std::min(s->run, s->allowed());
    std::int64_t got = s->reader->read_sectors(n, want, s->sectors.data(), s->error);
    if (got > 0) {
        // A sector that failed after these fails when it is read again.
        s->error.clear();
        note_read(*s, n, n + got);
        volume_sizes_from_disc_start(*s->reader, n, got, s->sectors.data());
        if (!s->in_data) drop_backward_continuations(n, got, s->sectors.data());
    } else if (!s->in_data) {
        archive_set_error(a, EIO, "%s", s->error.c_str());
        return -1;
    } else {
        if (s->data_error.empty()) s->data_error = s->error;
        s->error.clear();
        std::fill_n(s->sectors.begin(), kUserBytes, std::uint8_t{0});
        got = 1;
    }
    s->total += got;
    *buffer = s->sectors.data() + within;
    s->position = (n + got) * kUserBytes;
    s->read_end = s->position;
    return static_cast<la_ssize_t>(got * kUserBytes - within);
}

// Positions may lie past the end of a cut image, as its directory says:
// reads there find nothing (and a file's data there fails with the number
// of its first missing sector), so only what needs the missing sectors
// fails, and the files before the cut are still read.
la_int64_t stream_seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* s = static_cast<Stream*>(data);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = s->position;
    if (whence == SEEK_END) base = s->reader->size();
    // Compared one quantity at a time, so the sum cannot wrap.
    if (offset < -base || offset > std::numeric_limits<std::int64_t>::max() - base) return ARCHIVE_FATAL;
    s->position = base + offset;
    return s->position;
}

la_int64_t stream_skip(struct archive*, void* data, la_int64_t request) {
    auto* s = static_cast<Stream*>(data);
    if (request <= 0 || request > std::numeric_limits<std::int64_t>::max() - s->position) return 0;
    s->position += request;
    return request;
}

struct ArchiveCloser {
    struct archive* a;
    ~ArchiveCloser() { archive_read_free(a); }
};

struct archive* open_archive(Stream& stream) {
    struct archive* a = archive_read_new();
    if (a == nullptr) throw std::runtime_error("out of memory");
    archive_read_support_format_iso9660(a);
    archive_read_set_callback_data(a, &stream);
    archive_read_set_read_callback(a, stream_read);
    archive_read_set_seek_callback(a, stream_seek);
    archive_read_set_skip_callback(a, stream_skip);
    if (archive_read_open1(a) != ARCHIVE_OK) {
        // The sector reader's own reason (a sector's number) comes first.
        const std::string why =
            !stream.error.empty() ? stream.error
            : archive_error_string(a) != nullptr
                ? std::string("not a readable ISO 9660 file system (") + archive_error_string(a) + ")"
                : "not an ISO 9660 image";
        archive_read_free(a);
        throw std::runtime_error(why);
    }
    return a;
}

std::string archive_reason(struct archive* a, const Stream& stream) {
    if (!stream.error.empty()) return stream.error;
    const char* e = archive_error_string(a);
    return e != nullptr ? e : "damaged ISO 9660 file system";
}

// Why the walk of the directories cannot go on, in the walk's own words
// with libarchive's after them.
std::string walk_reason(struct archive* a, const Stream& stream) {
    if (!stream.error.empty()) return stream.error;
    const char* e = archive_error_string(a);
    return e != nullptr ? std::string("damaged ISO 9660 file system (") + e + ")" : "damaged ISO 9660 file system";
}

// A path libarchive gives as the tree shows it.
std::string tree_path(const char* p) {
    std::string path = p != nullptr ? p : "";
    while (path.rfind("./", 0) == 0) path.erase(0, 2);
    // Each component without its ISO 9660 version.
    std::string out;
    for (const std::string& component : path_components(path)) out = join_path(out, plain_iso_name(component));
    return out;
}

std::string entry_path(struct archive_entry* e) { return tree_path(archive_entry_pathname(e)); }

// A later name of a file with more than one: libarchive gives it no data,
// only the name it met first, whose data it shares.
const char* link_target(struct archive_entry* e) { return archive_entry_hardlink(e); }

// Whether `data` starts with the header of a zisofs-compressed file of
// `size` bytes: its magic number, the size, and a header of 4 words.
bool zisofs_header(const std::vector<std::uint8_t>& data, std::int64_t size) {
    constexpr std::uint8_t kMagic[8] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
    if (data.size() < 16 || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) return false;
    const std::int64_t named = std::int64_t{data[8]} | std::int64_t{data[9]} << 8 | std::int64_t{data[10]} << 16 |
                               std::int64_t{data[11]} << 24;
    return named == size && data[12] == 4;
}

// The most files an image can hold: each takes a directory record of at
// least 34 bytes in a directory sector. More means its directories loop.
std::int64_t most_entries(const SectorReader& reader) { return reader.sectors() * (kUserBytes / 34); }

}  // namespace

std::string plain_iso_name(std::string name) {
    const std::size_t semi = name.rfind(';');
    if (semi != std::string::npos && semi + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(semi) + 1, name.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        name.erase(semi);
        if (!name.empty() && name.back() == '.') name.pop_back();
    }
    return name;
}

std::vector<ImageEntry> list_image(const SectorReader& reader) {
    Stream stream(reader);
    struct archive* a = open_archive(stream);
    const ArchiveCloser closer{a};
    std::vector<ImageEntry> out;
    // Each file by its first name, for the later names of a file.
    std::map<std::string, ImageEntry> firsts;
    struct archive_entry* e = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw std::runtime_error(walk_reason(a, stream));
        if (archive_entry_filetype(e) != AE_IFREG) continue;
        ImageEntry entry{entry_path(e), archive_entry_size(e), -1};
        if (const char* target = link_target(e); target != nullptr) {
            // A later name: its first name's size and data.
            const auto it = firsts.find(tree_path(target));
            entry.size = it != firsts.end() ? it->second.size : 0;
            entry.data = it != firsts.end() ? it->second.data : -1;
        } else if (r == ARCHIVE_OK) {
            // libarchive is now at the start of the entry's data.
            entry.data = archive_filter_bytes(a, 0);
        }
        out.push_back(entry);
        firsts.emplace(entry.path, std::move(entry));
        if (static_cast<std::int64_t>(out.size()) > most_entries(reader)) throw std::runtime_error("directory loops");
    }
    return out;
}

namespace {

// The data of entry `e`, which the archive is at, up to its first `most`
// bytes (`cut` tells when there was more; the rest is not read); false
// with `reason` set. The walk goes on after a file that failed: a sector
// that cannot be read is no error to libarchive while it reads data, and
// what libarchive itself refuses (a compressed file that does not inflate)
// it refuses for that file alone.
bool read_entry_data(struct archive* a, struct archive_entry* e, Stream& stream, std::int64_t most,
                     std::vector<std::uint8_t>& bytes, bool& cut, std::string& reason) {
    const std::int64_t limit = stream.reader->size();
    cut = false;
    // The size the entry claims is only a hint (what the data holds
    // counts), taken up to what an honest file on a disc holds.
    bytes.reserve(static_cast<std::size_t>(
        std::clamp<std::int64_t>(archive_entry_size(e), 0, std::min({limit, most, std::int64_t{64} << 20}))));
    stream.in_data = true;
    stream.data_error.clear();
    for (;;) {
        // Straight from the sectors libarchive was handed (or inflated).
        const void* block = nullptr;
        std::size_t n = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &n, &offset);
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (!stream.data_error.empty()) {
            reason = stream.data_error;
        } else if (r == ARCHIVE_EOF) {
            // The whole file.
        } else if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            reason = archive_reason(a, stream);
        } else if (offset < size || offset > limit || static_cast<std::int64_t>(n) > limit - offset) {
            // A file cannot hold more than the image does; its blocks come in order.
            reason = offset < size ? "damaged file data" : "file larger than the image";
        } else if (offset >= most) {
            cut = true;
        } else {
            bytes.resize(static_cast<std::size_t>(offset));  // a hole reads as zeros
            const auto* from = static_cast<const std::uint8_t*>(block);
            const std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(n), most - offset);
            bytes.insert(bytes.end(), from, from + take);
            if (take == static_cast<std::int64_t>(n)) continue;
            cut = true;
        }
        stream.in_data = false;
        return reason.empty();
    }
}

// read_image_file; a later name of a file is read through its first name
// when `follow` (a first name is never such a name itself).
std::vector<std::uint8_t> read_one(const SectorReader& reader, const std::string& path, std::int64_t most,
                                   bool follow) {
    Stream stream(reader);
    struct archive* a = open_archive(stream);
    const ArchiveCloser closer{a};
    struct archive_entry* e = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) throw std::runtime_error("not in the image");
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw std::runtime_error(walk_reason(a, stream));
        if (archive_entry_filetype(e) == AE_IFREG && entry_path(e) == path) break;
    }
    if (const char* target = link_target(e); target != nullptr) {
        if (!follow) throw std::runtime_error("damaged file system: a file's name leads to another name");
        return read_one(reader, tree_path(target), most, false);
    }
    std::vector<std::uint8_t> bytes;
    std::string reason;
    bool cut = false;
    if (!read_entry_data(a, e, stream, most, bytes, cut, reason)) throw std::runtime_error(reason);
    if (cut) throw std::runtime_error("file larger than " + std::to_string(most >> 20) + " MiB");
    return bytes;
}

// read_image_files. A path named twice is read up to the larger of its
// limits. The later names
// of a file met on the way (when `follow`) are read through its first name
// in one more walk, once this one has ended: the walk cannot know, when it
// reads a file, that a later name shares it.
void walk_files(const SectorReader& reader, const std::vector<ImageRead>& files, const TakeImageFile& take,
                bool follow) {
    // The indices each path stands for, until its file is handed on, and
    // how much of it they take.
    std::map<std::string, std::vector<std::size_t>> wanted;
    std::map<std::string, std::int64_t> most;
    for (std::size_t k = 0; k < files.size(); ++k) {
        wanted[files[k].path].push_back(k);
        const auto [it, added] = most.emplace(files[k].path, files[k].most);
        if (!added) it->second = std::max(it->second, files[k].most);
    }
    // The indices of the later names wanted, by the first name they share.
    std::map<std::string, std::vector<std::size_t>> links;
    std::map<std::string, std::int64_t> link_most;
    bool stopped = false;
    // Hands every path still wanted with `reason`, in the order given.
    auto fail_the_rest = [&](const std::string& reason) {
        std::vector<std::size_t> rest;
        for (const auto& [path, indices] : wanted) rest.insert(rest.end(), indices.begin(), indices.end());
        wanted.clear();
        std::sort(rest.begin(), rest.end());
        for (const std::size_t k : rest) {
            if (!take(k, {}, reason)) {
                stopped = true;
                return;
            }
        }
    };
    // Hands the file to every one of `indices`; false when take stops.
    auto hand_to = [&](const std::vector<std::size_t>& indices, std::vector<std::uint8_t> bytes,
                       const std::string& reason) {
        // A copy for each index but the last, which takes the bytes.
        for (std::size_t j = 0; j + 1 < indices.size(); ++j) {
            if (!take(indices[j], bytes, reason)) return false;
        }
        return take(indices.back(), std::move(bytes), reason);
    };

    Stream stream(reader);
    struct archive* a = nullptr;
    try {
        a = open_archive(stream);
    } catch (const std::runtime_error& e) {
        fail_the_rest(e.what());
        return;
    }
    {
        const ArchiveCloser closer{a};
        std::int64_t seen = 0;
        struct archive_entry* e = nullptr;
        while (!wanted.empty()) {
            const int r = archive_read_next_header(a, &e);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                fail_the_rest(walk_reason(a, stream));
                break;
            }
            if (archive_entry_filetype(e) != AE_IFREG) continue;
            if (++seen > most_entries(reader)) {
                fail_the_rest("directory loops");
                break;
            }
            const std::string path = entry_path(e);
            const auto it = wanted.find(path);
            if (it == wanted.end()) continue;
            const std::vector<std::size_t> indices = std::move(it->second);
            wanted.erase(it);
            std::vector<std::uint8_t> bytes;
            std::string reason;
            if (const char* target = link_target(e); target != nullptr) {
                if (follow) {
                    const std::string first = tree_path(target);
                    auto& to = links[first];
                    to.insert(to.end(), indices.begin(), indices.end());
                    link_most[first] = std::max(link_most[first], most[path]);
                    continue;
                }
                reason = "damaged file system: a file's name leads to another name";
            } else {
                bool cut = false;
                if (!read_entry_data(a, e, stream, most[path], bytes, cut, reason)) bytes.clear();
            }
            if (!hand_to(indices, std::move(bytes), reason)) return;
        }
    }
    if (stopped) return;
    if (!links.empty()) {
        std::vector<ImageRead> firsts;
        firsts.reserve(links.size());
        for (const auto& entry : links) firsts.push_back({entry.first, link_most[entry.first]});
        walk_files(
            reader, firsts,
            [&](std::size_t k, std::vector<std::uint8_t> bytes, const std::string& reason) {
                if (hand_to(links[firsts[k].path], std::move(bytes), reason)) return true;
                stopped = true;
                return false;
            },
            false);
        if (stopped) return;
    }
    fail_the_rest("not in the image");
}

}  // namespace

std::vector<std::uint8_t> read_image_file(const SectorReader& reader, const std::string& path, std::int64_t most) {
    return read_one(reader, path, most, true);
}

void read_image_files(const SectorReader& reader, const std::vector<ImageRead>& files, const TakeImageFile& take) {
    walk_files(reader, files, take, true);
}

std::vector<std::uint8_t> read_listed_file(const SectorReader& reader, const ImageEntry& entry, std::int64_t most) {
    if (entry.data < 0) return read_image_file(reader, entry.path, most);
    // The sectors that hold the bytes taken, a few at a time, so that a
    // size a crafted directory claims takes no memory the image does not
    // hold; the first bad sector fails the file, as in a walk.
    constexpr std::int64_t kAtOnce = 64;
    const std::int64_t take = std::clamp<std::int64_t>(entry.size, 0, most);
    const std::int64_t first = entry.data / kUserBytes, within = entry.data % kUserBytes;
    const std::int64_t end = first + (within + take + kUserBytes - 1) / kUserBytes;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kAtOnce * kUserBytes));
    std::string error;
    for (std::int64_t n = first; n < end;) {
        const std::int64_t want = std::min(kAtOnce, end - n);
        const std::int64_t got = reader.read_sectors(n, want, chunk.data(), error);
        if (got < want) throw std::runtime_error(error);
        const auto from = chunk.begin() + static_cast<std::ptrdiff_t>(n == first ? within : 0);
        bytes.insert(bytes.end(), from, chunk.begin() + static_cast<std::ptrdiff_t>(got * kUserBytes));
        // Compressed data is libarchive's to inflate: its header names the
        // size the listing gave.
        if (n == first && zisofs_header(bytes, entry.size)) return read_image_file(reader, entry.path, most);
        n += got;
    }
    bytes.resize(static_cast<std::size_t>(take));
    if (entry.size > most) throw std::runtime_error("file larger than " + std::to_string(most >> 20) + " MiB");
    return bytes;
}

}  // namespace vorkel::frontend

#include "frontend/disc_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#include "converters/registry.h"
#include "core/file_names.h"

namespace vorkel::frontend {
namespace {

constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The disc address a raw sector header's minutes, seconds and frames (BCD)
// give: its sector number counted from 00:02:00, where a disc's first
// track starts.
std::optional<std::int64_t> msf_address(const std::uint8_t* msf) {
    int v[3];
    for (int k = 0; k < 3; ++k) {
        const int hi = msf[k] >> 4, lo = msf[k] & 0x0F;
        if (hi > 9 || lo > 9) return std::nullopt;
        v[k] = hi * 10 + lo;
    }
    if (v[1] >= 60 || v[2] >= 75) return std::nullopt;
    return (std::int64_t{v[0]} * 60 + v[1]) * 75 + v[2] - 150;
}

bool ends_with_nocase(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && iequals_ascii(std::string_view(s).substr(s.size() - tail.size()), tail);
}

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

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

namespace {

// The sector numbers of a track whose file system counts from the disc's
// start are tried only from here on: the volume descriptors from sector
// 16 on must lie below them.
constexpr std::int64_t kLeastAddress = 32;
// How far into a track its root directory is looked for.
constexpr std::int64_t kRootSearch = 256;

std::uint32_t le32_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Whether a sector is an ISO 9660 volume descriptor of type `type` (1 the
// primary one, 255 the set's end).
bool volume_descriptor(const std::uint8_t* s, std::uint8_t type) {
    return s[0] == type && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1;
}

// The primary volume descriptor among the descriptors from sector 16 on
// (a boot record may come first), into `pvd`; false with `error` set by a
// sector that cannot be read, empty when there is none.
bool find_primary(const SectorReader& r, std::uint8_t* pvd, std::string& error) {
    for (std::int64_t n = 16; n < 32; ++n) {
        if (!r.read_sector(n, pvd, error)) return false;
        if (volume_descriptor(pvd, 1)) return true;
        if (pvd[0] == 255 || std::memcmp(pvd + 1, "CD001", 5) != 0) break;
    }
    error.clear();
    return false;
}

// Whether the root directory the primary volume descriptor names is
// there: its first record is "." and names the directory's own sector.
bool root_is_there(const SectorReader& r, const std::uint8_t* pvd) {
    const std::uint8_t* root = pvd + 156;
    const std::uint32_t extent = le32_at(root + 2);
    std::uint8_t dir[kUserBytes];
    std::string error;
    if (!r.read_sector(extent, dir, error)) return false;
    return dir[0] >= 34 && le32_at(dir + 2) == extent && (dir[25] & 2) != 0 && dir[32] == 1 && dir[33] == 0;
}

}  // namespace

std::unique_ptr<SectorReader> SectorReader::open(ImageTrack image) {
    // A track of a sheet is named in the reason; SOURCE itself is named by the caller.
    const std::string who = image.track.empty() ? std::string() : image.track + ": ";
    struct stat st {};
    if (::fstat(image.file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw std::runtime_error(who + image.path + ": not a file");
    }
    const std::int64_t sector_bytes = image.layout == SectorLayout::Cooked ? kUserBytes : kRawSectorBytes;
    std::unique_ptr<SectorReader> r(new SectorReader());
    r->fd_ = image.file.release();
    r->layout_ = image.layout;
    // Each place the track may start, until one holds a primary volume
    // descriptor; the reason is the first place's.
    std::string reason;
    bool found = false;
    std::vector<std::uint8_t> pvd(kUserBytes);
    for (const std::int64_t start : image.starts) {
        // Compared one quantity at a time: a start past the end is an
        // error, not a wrap.
        std::string why;
        if (start < 0 || start > st.st_size) {
            why = "the track starts past the end of the file";
        } else if ((st.st_size - start) / sector_bytes == 0) {
            why = "too short for a disc image (no whole sector)";
        } else {
            r->start_ = start;
            r->sectors_ = (st.st_size - start) / sector_bytes;
            r->address_ = 0;
            if (find_primary(*r, pvd.data(), why)) {
                found = true;
                break;
            }
            if (why.empty()) why = "no ISO 9660 file system (no primary volume descriptor from sector 16 on)";
        }
        if (reason.empty()) reason = why;
    }
    if (!found) throw std::runtime_error(who + reason);
    // The volume descriptor set, up to its terminator.
    std::vector<std::uint8_t> vd(kUserBytes);
    std::string ignored;
    for (std::int64_t n = 16; n < kLeastAddress && r->read_sector(n, vd.data(), ignored); ++n) {
        if (std::memcmp(vd.data() + 1, "CD001", 5) != 0) break;
        r->descriptors_end_ = n + 1;
        if (vd[0] == 255) break;
    }
    // The file system's sector numbers count from the track's start, or
    // from the disc's: the address in the first sector's header, or where
    // the sheet places the track.
    std::vector<std::int64_t> addresses = {0};
    const std::optional<std::int64_t> header = r->header_address(0);
    if (header) addresses.push_back(*header);
    addresses.insert(addresses.end(), image.addresses.begin(), image.addresses.end());
    for (const std::int64_t address : addresses) {
        if (address != 0 && address < kLeastAddress) continue;
        r->address_ = address;
        if (root_is_there(*r, pvd.data())) return r;
    }
    // Else the root directory looked for near the start of the track (it
    // follows the volume descriptors and path tables): where its "." names
    // its own sector gives the address, for a track taken off its disc
    // alone without a header to say where it lay.
    const std::uint32_t root = le32_at(pvd.data() + 156 + 2);
    for (std::int64_t t = 17; t < std::min<std::int64_t>(r->sectors_, kRootSearch); ++t) {
        if (root < t + kLeastAddress) break;
        r->address_ = root - t;
        if (root_is_there(*r, pvd.data())) return r;
    }
    // No root directory anywhere: read as the header numbers the sectors
    // (or from the track's start), and the walk says what is wrong.
    r->address_ = header && *header >= kLeastAddress ? *header : 0;
    return r;
}

std::optional<std::int64_t> SectorReader::header_address(std::int64_t t) const {
    if (layout_ == SectorLayout::Cooked || fd_ < 0 || t < 0 || t >= sectors_) return std::nullopt;
    std::uint8_t head[16];
    if (::pread(fd_, head, sizeof head, start_ + t * kRawSectorBytes) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, kSync, sizeof kSync) != 0) {
        return std::nullopt;
    }
    const auto msf = msf_address(head + 12);
    if (!msf) return std::nullopt;
    return *msf - t;
}

std::unique_ptr<SectorReader> SectorReader::over_memory(std::vector<std::uint8_t> bytes, SectorLayout layout) {
    std::unique_ptr<SectorReader> r(new SectorReader());
    r->layout_ = layout;
    const std::int64_t sector_bytes = layout == SectorLayout::Cooked ? kUserBytes : kRawSectorBytes;
    r->sectors_ = static_cast<std::int64_t>(bytes.size()) / sector_bytes;
    r->memory_ = std::move(bytes);
    return r;
}

SectorReader::~SectorReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool SectorReader::read_sector(std::int64_t n, std::uint8_t* out, std::string& error) const {
    return read_sectors(n, 1, out, error) == 1;
}

std::int64_t SectorReader::read_sectors(std::int64_t n, std::int64_t count, std::uint8_t* out,
                                        std::string& error) const {
    if (n >= 0 && n < address_ && (n < 16 || n >= descriptors_end_)) {
        // Below the track's address only its volume descriptors are read
        // from the track; the rest lies on the disc before it (an audio
        // track) and reads as zeros.
        count = std::min(count, (n < 16 ? std::min<std::int64_t>(16, address_) : address_) - n);
        std::fill_n(out, count * kUserBytes, std::uint8_t{0});
        return count;
    }
    // The track's own sector: sectors from address_ on are the track's
    // from its start, and so are its volume descriptors below it.
    const std::int64_t t = n >= address_ ? n - address_ : n;
    if (n < 0 || t >= sectors_) {
        error = "sector " + std::to_string(n) + " is past the end of the image";
        return 0;
    }
    count = std::min(count, sectors_ - t);
    if (n < address_) count = std::min(count, descriptors_end_ - n);
    if (count <= 0) return 0;
    sectors_read_.fetch_add(count, std::memory_order_relaxed);
    const bool cooked = layout_ == SectorLayout::Cooked;
    const std::int64_t sector_bytes = cooked ? kUserBytes : kRawSectorBytes;
    // Raw sectors pass through here, a few at a time.
    constexpr std::int64_t kRawAtOnce = 16;
    std::uint8_t raw[kRawAtOnce * kRawSectorBytes];
    std::int64_t done = 0;  // sectors read and checked
    while (done < count) {
        const std::int64_t first = n + done;
        const std::int64_t want = cooked ? count - done : std::min(kRawAtOnce, count - done);
        std::uint8_t* buf = cooked ? out + done * kUserBytes : raw;
        const std::int64_t at = start_ + (t + done) * sector_bytes;
        std::int64_t got = want;  // whole sectors read
        if (fd_ >= 0) {
            const std::int64_t bytes = want * sector_bytes;
            std::int64_t have = 0;
            while (have < bytes) {
                const ssize_t r = ::pread(fd_, buf + have, static_cast<std::size_t>(bytes - have), at + have);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    got = have / sector_bytes;
                    error = "sector " + std::to_string(first + got) + ": " +
                            (r < 0 ? std::strerror(errno) : "image cut short");
                    break;
                }
                have += r;
            }
        } else {
            std::memcpy(buf, memory_.data() + at, static_cast<std::size_t>(want * sector_bytes));
        }
        if (!cooked) {
            for (std::int64_t k = 0; k < got; ++k) {
                if (!user_data(raw + k * kRawSectorBytes, first + k, out + (done + k) * kUserBytes, error)) {
                    return done + k;
                }
            }
        }
        done += got;
        if (got < want) return done;
    }
    return done;
}

bool SectorReader::user_data(const std::uint8_t* raw, std::int64_t n, std::uint8_t* out, std::string& error) const {
    if (std::memcmp(raw, kSync, sizeof kSync) != 0) {
        error = "sector " + std::to_string(n) + ": wrong sync bytes";
        return false;
    }
    const std::uint8_t mode = raw[15];
    if (layout_ == SectorLayout::Mode1Raw) {
        if (mode != 1) {
            error = "sector " + std::to_string(n) + ": mode " + std::to_string(mode) + ", not 1";
            return false;
        }
        std::memcpy(out, raw + 16, kUserBytes);
        return true;
    }
    // Mode 2: the subheader's submode byte (at 18) has bit 5 set for Form 2.
    if (mode != 2) {
        error = "sector " + std::to_string(n) + ": mode " + std::to_string(mode) + ", not 2";
        return false;
    }
    if ((raw[18] & 0x20) != 0) {
        error = "sector " + std::to_string(n) + ": Mode 2 Form 2, which holds no file system data";
        return false;
    }
    std::memcpy(out, raw + 24, kUserBytes);
    return true;
}

namespace {

// The file `name` ('/' between its parts) names from directory `dir`, each
// part found in any case; an absolute name is looked up from the root.
std::optional<std::string> find_path(const std::string& dir, const std::string& name) {
    std::string resolved = !name.empty() && name[0] == '/' ? std::string("/") : dir;
    for (const std::string& part : path_components(name)) {
        if (part.empty()) continue;
        const auto found = find_entry(resolved, part);
        if (!found) return std::nullopt;
        resolved = join_path(resolved, *found);
    }
    return resolved;
}

}  // namespace

namespace {

// Opens `path` for reading as the front ends open every file they read:
// its links resolved first and the resolved path opened with O_NOFOLLOW,
// so a name swapped for a link after that fails to open instead of being
// followed, and with O_NONBLOCK, so a FIFO opens at once instead of
// waiting for a writer. `st` gets what the descriptor is; only a regular
// file is read. An invalid descriptor with `reason` set when it cannot be.
FileDescriptor open_checked(const std::string& path, struct stat& st, std::string& reason) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) {
        reason = ec.message();
        return FileDescriptor();
    }
    FileDescriptor fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        reason = std::strerror(errno);
        return FileDescriptor();
    }
    return fd;
}

// A regular file opened so, for reading; throws with `path` and the reason.
FileDescriptor open_regular(const std::string& path) {
    struct stat st {};
    std::string reason;
    FileDescriptor fd = open_checked(path, st, reason);
    if (fd.get() < 0) throw std::runtime_error(path + ": " + reason);
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + ": not a regular file");
    return fd;
}

// Up to `n` bytes at `at`; fewer at the end of the file.
std::size_t read_at(int fd, std::uint8_t* out, std::size_t n, std::int64_t at) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, at + static_cast<std::int64_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// A raw image's data track may follow its pregap (or an audio track) in
// the file; the sectors looked at for its first sync pattern.
constexpr std::int64_t kLeadingSectors = 750;

// A raw sector's sync pattern and a mode of data at `at`: the mode, or 0.
int raw_mode_at(int fd, std::int64_t at, std::uint8_t (&head)[16]) {
    if (read_at(fd, head, sizeof head, at) != sizeof head || std::memcmp(head, kSync, sizeof kSync) != 0) return 0;
    return head[15] == 1 || head[15] == 2 ? head[15] : 0;
}

// The file a CUE sheet's FILE names, found at or below the sheet's folder
// `dir` by sheet_file_lookup, each part in any case. Only a file that
// still lies there once its links are resolved is taken: a sheet handed
// over with its folder leads the reader to no file outside it, by its
// name or by a link (as SOURCE's links are followed only inside SOURCE).
// nullopt with `why` set when there is none.
std::optional<std::string> sheet_file(const std::filesystem::path& dir, const std::string& named, std::string& why) {
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::canonical(dir.empty() ? "." : dir, ec);
    const SheetFileLookup lookup = sheet_file_lookup(named);
    why = "which is not there";
    if (lookup.outside && !lookup.paths.empty()) {
        why += " (a FILE outside the sheet's folder is looked for beside it, as " + lookup.paths.back() + ")";
    }
    bool linked_out = false;
    for (const std::string& candidate : lookup.paths) {
        std::optional<std::string> found = find_path(dir.string(), candidate);
        if (!found || ec) continue;
        std::error_code resolve_ec;
        const std::filesystem::path resolved = std::filesystem::canonical(*found, resolve_ec);
        // A link that leads nowhere is left for the open to report.
        if (resolve_ec) return found;
        const auto [r, p] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
        if (r == root.end()) return found;
        linked_out = true;
    }
    if (linked_out) why = "a symbolic link to outside the sheet's folder";
    return std::nullopt;
}

ImageTrack sheet_image(const std::string& source, const FileDescriptor& fd, const struct stat& st) {
    // A sheet is small; a larger file is no sheet.
    if (st.st_size > (1 << 20)) throw std::runtime_error("CUE sheet larger than 1 MiB");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    text.resize(read_at(fd.get(), reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0));
    CueSheet sheet;
    try {
        sheet = parse_cue(text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("CUE sheet ") + e.what());
    }
    DataTrack track;
    try {
        track = first_data_track(sheet);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("CUE sheet: ") + e.what());
    }
    const std::filesystem::path dir = std::filesystem::path(source).parent_path();
    std::string why;
    const std::optional<std::string> found = sheet_file(dir, track.file, why);
    if (!found) throw std::runtime_error("the CUE sheet names " + track.file + ", " + why);
    ImageTrack image;
    image.path = *found;
    image.file = open_regular(*found);
    image.layout = track.layout;
    image.track = "track " + std::to_string(track.number) + " (in " + track.file + ")";
    image.starts = {track.start_byte};
    if (track.start_byte_alike != track.start_byte) image.starts.push_back(track.start_byte_alike);
    // Where the sheet puts the track on the disc: the frames of the FILEs
    // before its own (by their sizes) and its INDEX 01 in its own.
    const auto address = disc_address(sheet, track, [&](const std::string& file) -> std::optional<std::int64_t> {
        std::string why;
        const std::optional<std::string> path = sheet_file(dir, file, why);
        if (!path) return std::nullopt;
        struct stat fst {};
        std::string reason;
        const FileDescriptor f = open_checked(*path, fst, reason);
        if (f.get() < 0 || !S_ISREG(fst.st_mode)) return std::nullopt;
        return file_frames(sheet, file, fst.st_size);
    });
    if (address) image.addresses.push_back(*address);
    return image;
}

}  // namespace

std::optional<ImageTrack> find_image_track(const std::string& source) {
    struct stat st {};
    std::string reason;
    FileDescriptor fd = open_checked(source, st, reason);
    if (fd.get() < 0) {
        // What cannot be opened as a file is left to be read as a directory,
        // unless it is a file.
        std::error_code ec;
        if (std::filesystem::is_regular_file(source, ec)) throw std::runtime_error(reason);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    if (ends_with_nocase(source, ".cue")) return sheet_image(source, fd, st);

    ImageTrack image;
    image.path = source;
    // A raw image starts with the sync bytes of its first sector, or of the
    // first sector after its pregap (or what else comes first): the first
    // sector that has them tells by its header's address where the disc's
    // sector 0 lies. An ISO file has its volume descriptors at 32768 and is
    // not looked through.
    std::uint8_t head[16] = {};
    int mode = raw_mode_at(fd.get(), 0, head);
    const bool iso =
        mode == 0 && read_at(fd.get(), head, 6, 16 * kUserBytes) == 6 && std::memcmp(head + 1, "CD001", 5) == 0;
    std::int64_t k = 0;
    for (std::int64_t n = 1; mode == 0 && !iso && n < kLeadingSectors; ++n) {
        mode = raw_mode_at(fd.get(), n * kRawSectorBytes, head);
        k = n;
    }
    if (mode != 0) {
        image.layout = mode == 2 ? SectorLayout::Mode2Raw : SectorLayout::Mode1Raw;
        image.starts.clear();
        if (const auto a = msf_address(head + 12); a && *a <= k) image.starts.push_back((k - *a) * kRawSectorBytes);
        for (const std::int64_t s : {k * kRawSectorBytes, std::int64_t{0}}) {
            if (std::find(image.starts.begin(), image.starts.end(), s) == image.starts.end()) image.starts.push_back(s);
        }
    }
    image.file = std::move(fd);
    return image;
}

std::vector<ImageEntry> list_image(const SectorReader& reader) {
    Stream stream(reader);
    struct archive* a = open_archive(stream);
    const ArchiveCloser closer{a};
    std::vector<ImageEntry> out;
    // Each file's size by its name, for the later names of a file.
    std::map<std::string, std::int64_t> sizes;
    struct archive_entry* e = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw std::runtime_error(walk_reason(a, stream));
        if (archive_entry_filetype(e) != AE_IFREG) continue;
        std::int64_t size = archive_entry_size(e);
        if (const char* target = link_target(e); target != nullptr) {
            const auto it = sizes.find(tree_path(target));
            size = it != sizes.end() ? it->second : 0;
        }
        out.push_back({entry_path(e), size});
        sizes.emplace(out.back().path, size);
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

// As much of the file at `path` as its converter can read: a graphics
// file's kind's largest read (its converter never reads past it, so the
// file cut there converts alike), any other file whole.
std::int64_t largest_read_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const ConverterKind* kind = converter_for(base_name_of(slash == std::string::npos ? path : path.substr(slash + 1)));
    return kind != nullptr ? kind->max_read_bytes : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

namespace {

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

using MostOf = std::function<std::int64_t(const std::string& path)>;

// read_image_files, each file read up to most_of(its path). The later names
// of a file met on the way (when `follow`) are read through its first name
// in one more walk, once this one has ended: the walk cannot know, when it
// reads a file, that a later name shares it.
void walk_files(const SectorReader& reader, const std::vector<std::string>& paths, const TakeImageFile& take,
                const MostOf& most_of, bool follow) {
    // The indices each path stands for, until its file is handed on.
    std::map<std::string, std::vector<std::size_t>> wanted;
    for (std::size_t k = 0; k < paths.size(); ++k) wanted[paths[k]].push_back(k);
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
                    link_most[first] = std::max(link_most[first], most_of(path));
                    continue;
                }
                reason = "damaged file system: a file's name leads to another name";
            } else {
                bool cut = false;
                if (!read_entry_data(a, e, stream, most_of(path), bytes, cut, reason)) bytes.clear();
            }
            if (!hand_to(indices, std::move(bytes), reason)) return;
        }
    }
    if (stopped) return;
    if (!links.empty()) {
        std::vector<std::string> firsts;
        firsts.reserve(links.size());
        for (const auto& entry : links) firsts.push_back(entry.first);
        walk_files(
            reader, firsts,
            [&](std::size_t k, std::vector<std::uint8_t> bytes, const std::string& reason) {
                if (hand_to(links[firsts[k]], std::move(bytes), reason)) return true;
                stopped = true;
                return false;
            },
            [&](const std::string& first) { return link_most[first]; }, false);
        if (stopped) return;
    }
    fail_the_rest("not in the image");
}

}  // namespace

std::vector<std::uint8_t> read_image_file(const SectorReader& reader, const std::string& path, std::int64_t most) {
    return read_one(reader, path, most, true);
}

void read_image_files(const SectorReader& reader, const std::vector<std::string>& paths, const TakeImageFile& take) {
    walk_files(reader, paths, take, largest_read_of, true);
}

}  // namespace vorkel::frontend

// The sector reader: a disc image's data track as 2048-byte sectors.
//
// How it works. An image file stores its data track in one of three
// layouts (SectorLayout): 2048 bytes of user data a sector (an ISO file,
// MODE1/2048), or raw 2352-byte sectors with sync bytes and a header, whose
// user data starts at 16 (Mode 1) or after the subheader at 24 (Mode 2
// Form 1). The reader checks each raw sector's sync bytes and mode and hands
// out its user data only; a sector it cannot read fails with its number.
//
// The file systems on a track number their sectors either from the track's
// start or, for a data track behind an audio track, from the disc's start.
// The reader keeps both apart: it reads sector n of the file system as the
// track's sector n - address(), gives the track's volume descriptors at
// their place from the track's start (where they are looked for) and
// zeros for the rest of the disc before the track. Where the track starts
// in its file and which address it has are found once, when it is opened,
// by trying what track detection lists: the first start that holds a
// primary volume descriptor at sector 16, then of the addresses (0, the
// first sector's header, the sheet's), the first at which the root
// directory's "." names its own sector. A track cut off its disc with no
// header to tell has its address found from where its root directory lies
// near its start. Why the trouble: a BIN holds one track, yet its
// directories name sectors of the whole disc, and a wrong address reads
// every file from the wrong place.
//
// Every read stays inside the file, whatever the image's directories say:
// a sector past the end fails with its number. Reads use pread on one
// descriptor, so threads may read at once; raw sectors pass through a small
// buffer, 2048-byte sectors go straight to the caller's memory.

#include "frontend/sector_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "frontend/image_track.h"

namespace vorkel::frontend {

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
    std::unique_ptr<SectorReader> r(new SectorReader());
    r->fd_ = image.file.release();
    r->layout_ = image.layout;
    return find_track(std::move(r), st.st_size, image.starts, image.addresses, who);
}

std::unique_ptr<SectorReader> SectorReader::over(std::shared_ptr<const ByteSource> bytes, SectorLayout layout,
                                                 const std::vector<std::int64_t>& starts,
                                                 const std::vector<std::int64_t>& addresses) {
    std::unique_ptr<SectorReader> r(new SectorReader());
    const std::int64_t size = bytes->size();
    r->source_ = std::move(bytes);
    r->layout_ = layout;
    return find_track(std::move(r), size, starts, addresses, "");
}

std::unique_ptr<SectorReader> SectorReader::find_track(std::unique_ptr<SectorReader> r, std::int64_t size,
                                                       const std::vector<std::int64_t>& starts,
                                                       const std::vector<std::int64_t>& extra_addresses,
                                                       const std::string& who) {
    const std::int64_t sector_bytes = r->layout_ == SectorLayout::Cooked ? kUserBytes : kRawBytes;
    // Each place the track may start, until one holds a primary volume
    // descriptor; the reason is the first place's.
    std::string reason;
    bool found = false;
    std::vector<std::uint8_t> pvd(kUserBytes);
    for (const std::int64_t start : starts) {
        // Compared one quantity at a time: a start past the end is an
        // error, not a wrap.
        std::string why;
        if (start < 0 || start > size) {
            why = "the track starts past the end of the file";
        } else if ((size - start) / sector_bytes == 0) {
            why = "too short for a disc image (no whole sector)";
        } else {
            r->start_ = start;
            r->sectors_ = (size - start) / sector_bytes;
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
    addresses.insert(addresses.end(), extra_addresses.begin(), extra_addresses.end());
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
    if (layout_ == SectorLayout::Cooked || (fd_ < 0 && !source_) || t < 0 || t >= sectors_) return std::nullopt;
    std::uint8_t head[16];
    std::string ignored;
    if (read_bytes(start_ + t * kRawBytes, head, sizeof head, ignored) != static_cast<std::int64_t>(sizeof head) ||
        std::memcmp(head, kSyncBytes, sizeof kSyncBytes) != 0) {
        return std::nullopt;
    }
    const auto msf = msf_address(head + 12);
    if (!msf) return std::nullopt;
    return *msf - t;
}

std::unique_ptr<SectorReader> SectorReader::over_memory(std::vector<std::uint8_t> bytes, SectorLayout layout) {
    std::unique_ptr<SectorReader> r(new SectorReader());
    r->layout_ = layout;
    const std::int64_t sector_bytes = layout == SectorLayout::Cooked ? kUserBytes : kRawBytes;
    r->sectors_ = static_cast<std::int64_t>(bytes.size()) / sector_bytes;
    r->memory_ = std::move(bytes);
    return r;
}

std::int64_t SectorReader::read_bytes(std::int64_t at, std::uint8_t* out, std::int64_t n, std::string& error) const {
    if (source_) return source_->read_at(at, out, n, error);
    std::int64_t have = 0;
    while (have < n) {
        const ssize_t r = ::pread(fd_, out + have, static_cast<std::size_t>(n - have), at + have);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = std::strerror(errno);
            break;
        }
        if (r == 0) break;
        have += r;
    }
    return have;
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
    const std::int64_t sector_bytes = cooked ? kUserBytes : kRawBytes;
    // Raw sectors pass through here, a few at a time.
    constexpr std::int64_t kRawAtOnce = 16;
    std::uint8_t raw[kRawAtOnce * kRawBytes];
    std::int64_t done = 0;  // sectors read and checked
    while (done < count) {
        const std::int64_t first = n + done;
        const std::int64_t want = cooked ? count - done : std::min(kRawAtOnce, count - done);
        std::uint8_t* buf = cooked ? out + done * kUserBytes : raw;
        const std::int64_t at = start_ + (t + done) * sector_bytes;
        std::int64_t got = want;  // whole sectors read
        if (fd_ >= 0 || source_) {
            const std::int64_t bytes = want * sector_bytes;
            std::string why;
            const std::int64_t have = read_bytes(at, buf, bytes, why);
            if (have < bytes) {
                got = have / sector_bytes;
                error = "sector " + std::to_string(first + got) + ": " + (why.empty() ? "image cut short" : why);
            }
        } else {
            std::memcpy(buf, memory_.data() + at, static_cast<std::size_t>(want * sector_bytes));
        }
        if (!cooked) {
            for (std::int64_t k = 0; k < got; ++k) {
                if (!user_data(raw + k * kRawBytes, first + k, out + (done + k) * kUserBytes, error)) {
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
    if (std::memcmp(raw, kSyncBytes, sizeof kSyncBytes) != 0) {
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

}  // namespace vorkel::frontend

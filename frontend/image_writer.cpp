// A patched copy of a disc image.
//
// How it works. The plan first: each rebuilt file is found by where its
// data starts (list_image's position, matched with the directory records
// iso_records.h walks), and goes back into its own sectors when it fits
// there; else into the first run of sectors inside the volume that nothing
// uses and that hold only zeros; else, when the data track ends the image
// (an ISO file, a BIN alone, a sheet's last track), into new sectors after
// the volume's end, the volume space size of every descriptor grown to
// cover them. A track followed by others (audio is read by place) never
// grows: a file with no free sectors inside the volume is refused.
//
// Then the pieces: each output as ranges of SOURCE's files and new bytes,
// the new bytes being only the changed sectors: the file's data, the
// sectors holding its records (the location and length fields only; a
// sector whose fields end as they were is left alone) and, when the volume
// grew, the descriptors (and a raw image's CUE sheet). A raw sector of the track keeps
// its sync, header and subheader, gets the new user data, and is sealed
// again (EDC and ECC); a new one past the track's end gets the header
// address of its place and the subheader of the file's last sector, whose
// end-of-file bits move to the new last sector (RawSectors). Mode 2 Form 2
// and audio sectors are never written: the copy keeps them as they were.
// Then the copy: each output is made in OUT's directory as an unnamed file
// (O_TMPFILE), or under a temporary name where the file system has none,
// and its pieces written into it (a range copied with copy_file_range, a
// reflink where the file system can). Before any output gets its name the
// copy is read back through the project's own reader: every file must give
// its bytes in SOURCE, every rebuilt file its new bytes. Then each output
// is put in place; any failure removes what was made, so the image is
// there whole or not at all. The page, which writes no file, takes the
// pieces and has the same check made by reading through them.

#include "frontend/image_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>

#include "core/ascii_case.h"
#include "core/file_io.h"
#include "frontend/image_track.h"
#include "frontend/output_tree.h"
#include "frontend/raw_sector.h"

namespace vorkel::frontend {
namespace {

std::int64_t sectors_of(std::int64_t bytes) { return (bytes + kUserBytes - 1) / kUserBytes; }

std::string errno_text() { return std::strerror(errno); }

bool ends_with_nocase(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && iequals_ascii(std::string_view(s).substr(s.size() - tail.size()), tail);
}

// All of `n` bytes at `at`; false on an error or the file's end.
bool pread_all(int fd, std::uint8_t* out, std::size_t n, std::int64_t at) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, at + static_cast<std::int64_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool pwrite_all(int fd, const std::uint8_t* data, std::size_t n, std::int64_t at) {
    std::size_t put = 0;
    while (put < n) {
        const ssize_t r = ::pwrite(fd, data + put, n - put, at + static_cast<std::int64_t>(put));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += static_cast<std::size_t>(r);
    }
    return true;
}

// The bytes of `from` from `start` to `end` into `to` at `at`; false with
// errno set (EIO when `from` ends first).
bool copy_range(int from, std::int64_t start, std::int64_t end, int to, std::int64_t at) {
    std::int64_t done = 0;
    std::vector<std::uint8_t> buffer;
#ifdef __linux__
    bool kernel = true;
#else
    // No copy_file_range (the page's C library): plain reads and writes.
    buffer.resize(std::size_t{1} << 20);
#endif
    while (done < end - start) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - start - done, std::int64_t{1} << 30));
#ifdef __linux__
        if (kernel) {
            loff_t in = start + done, out = at + done;
            const ssize_t r = ::copy_file_range(from, &in, to, &out, want, 0);
            if (r > 0) {
                done += r;
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
            kernel = false;  // the file system cannot (or the range ended early): plain reads and writes
            buffer.resize(std::size_t{1} << 20);
            continue;
        }
#endif
        const std::size_t n = std::min(want, buffer.size());
        errno = 0;
        if (!pread_all(from, buffer.data(), n, start + done) || !pwrite_all(to, buffer.data(), n, at + done)) {
            if (errno == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::int64_t>(n);
    }
    return true;
}

// Renames `from` to `to` in `dir` unless `to` is there (EEXIST). The page's
// C library, which writes no image, has no renameat2.
int rename_noreplace(int dir, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE);
#else
    (void)dir, (void)from, (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

// One output being made: open, unnamed or under a temporary name, until
// it is put in place or dropped.
struct Output {
    std::string path;  // where it goes
    std::string name;  // its last part
    int dir = -1;      // its directory, owned
    int fd = -1;
    std::string temp;  // its temporary name; empty while it has none
    bool placed = false;

    ~Output() { drop(); }
    // Put in place for good: no longer removed when dropped.
    void keep() { placed = false; }
    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp.empty() && dir >= 0) ::unlinkat(dir, temp.c_str(), 0);
        temp.clear();
        if (placed && dir >= 0) ::unlinkat(dir, name.c_str(), 0);
        placed = false;
        if (dir >= 0) ::close(dir);
        dir = -1;
    }
    // Made empty, in the directory of `path`; an empty string, or why not.
    std::string make(const std::string& to) {
        path = to;
        const std::filesystem::path p(to);
        name = p.filename().string();
        const std::string parent = p.parent_path().empty() ? "." : p.parent_path().string();
        dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return parent + ": " + errno_text();
        fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
        if (fd >= 0) return "";
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = "." + name + ".vorkel-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            temp.clear();
            return to + ": " + errno_text();
        }
        return "";
    }
    // Gives the complete file its name; an empty string, or why not.
    std::string place(bool overwrite) {
        if (temp.empty()) {
            // An unnamed file: linked, to its name or (to replace a file) a
            // temporary name first.
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            std::string target = overwrite ? "." + name + ".vorkel-" + std::to_string(::getpid()) : name;
            if (::linkat(AT_FDCWD, proc.c_str(), dir, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (errno == EEXIST && !overwrite) return path + ": already there (--overwrite replaces it)";
                return path + ": " + errno_text();
            }
            if (!overwrite) {
                placed = true;
                return "";
            }
            temp = target;
        }
        const int r = overwrite ? ::renameat(dir, temp.c_str(), dir, name.c_str()) : rename_noreplace(dir, temp, name);
        if (r != 0) {
            if (errno == EEXIST) return path + ": already there (--overwrite replaces it)";
            return path + ": " + errno_text();
        }
        temp.clear();
        placed = true;
        return "";
    }
};

}  // namespace

// The data track's file as the copy holds it: the file's bytes with the
// writes laid over them, each over those before it. Only the writes are
// held; past the file's end, up to the last write, it holds zeros.
class ImageOverlay {
public:
    ImageOverlay(int fd, std::int64_t size) : fd_(fd), size_(size) {}

    std::int64_t size() const {
        return writes_.empty() ? size_
                               : std::max(size_, writes_.rbegin()->first +
                                                     static_cast<std::int64_t>(writes_.rbegin()->second.size()));
    }

    void write(std::int64_t at, const std::uint8_t* data, std::size_t n) {
        if (n == 0) return;
        const std::int64_t end = at + static_cast<std::int64_t>(n);
        // The writes it touches or meets become one.
        auto first = writes_.upper_bound(at);
        if (first != writes_.begin() &&
            std::prev(first)->first + static_cast<std::int64_t>(std::prev(first)->second.size()) >= at)
            --first;
        auto last = first;
        std::int64_t from = at, to = end;
        while (last != writes_.end() && last->first <= end) {
            from = std::min(from, last->first);
            to = std::max(to, last->first + static_cast<std::int64_t>(last->second.size()));
            ++last;
        }
        std::vector<std::uint8_t> merged(static_cast<std::size_t>(to - from));
        for (auto it = first; it != last; ++it)
            std::copy(it->second.begin(), it->second.end(),
                      merged.begin() + static_cast<std::ptrdiff_t>(it->first - from));
        std::copy(data, data + n, merged.begin() + static_cast<std::ptrdiff_t>(at - from));
        writes_.erase(first, last);
        writes_.emplace(from, std::move(merged));
    }

    // All `n` bytes at `at` as the copy holds them; false past its end or
    // on a read error.
    bool read(std::uint8_t* out, std::size_t n, std::int64_t at) const {
        const std::int64_t end = at + static_cast<std::int64_t>(n);
        if (at < 0 || end > size()) {
            errno = EIO;
            return false;
        }
        const std::int64_t in_file = std::clamp<std::int64_t>(size_ - at, 0, static_cast<std::int64_t>(n));
        if (in_file > 0 && !pread_all(fd_, out, static_cast<std::size_t>(in_file), at)) return false;
        std::fill(out + in_file, out + n, std::uint8_t{0});
        auto it = writes_.upper_bound(at);
        if (it != writes_.begin()) --it;
        for (; it != writes_.end() && it->first < end; ++it) {
            const std::int64_t from = std::max(at, it->first);
            const std::int64_t to = std::min(end, it->first + static_cast<std::int64_t>(it->second.size()));
            if (from < to)
                std::copy(it->second.begin() + static_cast<std::ptrdiff_t>(from - it->first),
                          it->second.begin() + static_cast<std::ptrdiff_t>(to - it->first), out + (from - at));
        }
        return true;
    }

    // The copy as pieces: ranges of the file (input `input`) between the
    // writes, and the writes.
    std::vector<ImagePart> parts(int input) const {
        std::vector<ImagePart> parts;
        std::int64_t at = 0;
        const auto file_up_to = [&](std::int64_t to) {
            if (std::min(to, size_) > at) parts.push_back({input, at, std::min(to, size_), {}});
            if (to > size_ && to > std::max(at, size_))
                parts.push_back(
                    {-1, 0, 0, std::vector<std::uint8_t>(static_cast<std::size_t>(to - std::max(at, size_)))});
            at = to;
        };
        for (const auto& [start, bytes] : writes_) {
            file_up_to(start);
            parts.push_back({-1, 0, 0, bytes});
            at = start + static_cast<std::int64_t>(bytes.size());
        }
        file_up_to(std::max(at, size_));
        return parts;
    }

private:
    int fd_;
    std::int64_t size_;
    std::map<std::int64_t, std::vector<std::uint8_t>> writes_;
};

namespace {

// An output read through its pieces, the ranges from SOURCE's files.
class PartsSource : public ByteSource {
public:
    PartsSource(const std::vector<ImagePart>& parts, const std::vector<std::string>& inputs) : parts_(parts) {
        std::int64_t at = 0;
        for (const ImagePart& p : parts_) {
            starts_.push_back(at);
            at += p.input < 0 ? static_cast<std::int64_t>(p.bytes.size()) : p.end - p.start;
            if (p.input >= 0 && files_.find(p.input) == files_.end()) {
                FileDescriptor fd(::open(inputs.at(static_cast<std::size_t>(p.input)).c_str(), O_RDONLY | O_CLOEXEC));
                if (fd.get() < 0)
                    throw std::runtime_error(inputs[static_cast<std::size_t>(p.input)] + ": " + errno_text());
                files_.emplace(p.input, std::move(fd));
            }
        }
        size_ = at;
    }
    std::int64_t size() const override { return size_; }
    std::int64_t read_at(std::int64_t at, std::uint8_t* out, std::int64_t n, std::string& error) const override {
        std::int64_t done = 0;
        auto k = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin());
        if (k > 0) --k;
        for (; k < parts_.size() && done < n && at + done < size_; ++k) {
            const ImagePart& p = parts_[k];
            const std::int64_t length = p.input < 0 ? static_cast<std::int64_t>(p.bytes.size()) : p.end - p.start;
            const std::int64_t from = at + done - starts_[k];
            if (from < 0 || from >= length) continue;
            const std::int64_t take = std::min(length - from, n - done);
            if (p.input < 0) {
                std::copy_n(p.bytes.begin() + static_cast<std::ptrdiff_t>(from), take, out + done);
            } else {
                errno = 0;
                if (!pread_all(files_.at(p.input).get(), out + done, static_cast<std::size_t>(take), p.start + from)) {
                    error = errno != 0 ? errno_text() : "cut short";
                    return done;
                }
            }
            done += take;
        }
        return done;
    }

private:
    const std::vector<ImagePart>& parts_;
    std::vector<std::int64_t> starts_;
    std::map<int, FileDescriptor> files_;
    std::int64_t size_ = 0;
};

// The last part of a sheet's FILE name, '\' taken as '/'.
std::string last_part(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name.substr(name.rfind('/') + 1);
}

// The sheet with each FILE's name replaced by `rename` of it; every other
// byte as it was.
std::string renamed_sheet(const std::string& text, const std::function<std::string(const std::string&)>& rename) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        const std::size_t word = line.find_first_not_of(" \t");
        if (word != std::string::npos && line.size() >= word + 5 &&
            iequals_ascii(std::string_view(line).substr(word, 5), "FILE ")) {
            const std::size_t open = line.find('"', word);
            const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close != std::string::npos) {
                const std::string named = line.substr(open + 1, close - open - 1);
                line = line.substr(0, open + 1) + rename(named) + line.substr(close);
            } else {
                // An unquoted name: the word after FILE.
                const std::size_t from = line.find_first_not_of(" \t", word + 4);
                const std::size_t to = line.find_first_of(" \t\r\n", from);
                if (from != std::string::npos && to != std::string::npos)
                    line = line.substr(0, from) + rename(line.substr(from, to - from)) + line.substr(to);
            }
        }
        out += line;
        at = end;
    }
    return out;
}

// The submode bits a file's last sector carries: end of record, end of file.
constexpr std::uint8_t kEndOfFile = 0x81;

// Raw sectors of the copy being written. A sector of the track keeps its
// sync, header and subheader and gets the new user data; one past the
// track's end is made: sync, the header address of its place, the mode
// and, for Mode 2, the subheader given, whose end-of-file bits only the
// file's last sector keeps. Either is sealed (EDC and ECC).
class RawSectors {
public:
    RawSectors(const ImageOverlay& copy, SectorLayout layout, std::int64_t track_sectors, std::int64_t address,
               std::int64_t start)
        : copy_(copy), mode1_(layout == SectorLayout::Mode1Raw), track_sectors_(track_sectors), first_lba_(address) {
        // The disc address of the track's first sector, as its last
        // sector's header counts it (new sectors follow that one), else
        // as the reader numbers the sectors.
        std::uint8_t head[16];
        if (track_sectors > 0 && copy.read(head, sizeof head, start + (track_sectors - 1) * kRawBytes) &&
            std::memcmp(head, kSyncBytes, sizeof kSyncBytes) == 0) {
            if (const auto lba = msf_address(head + 12)) first_lba_ = *lba - (track_sectors - 1);
        }
    }

    // The subheader of the track's sector `t`, at byte `at` (zeros for Mode 1).
    std::string subheader_of(std::int64_t t, std::int64_t at, std::array<std::uint8_t, 8>& out) const {
        out.fill(0);
        if (mode1_) return "";
        std::uint8_t head[24];
        if (t >= track_sectors_ || !copy_.read(head, sizeof head, at))
            return "sector " + std::to_string(t) + " of the track cannot be read";
        std::memcpy(out.data(), head + 16, out.size());
        return "";
    }

    // The whole raw sector `t` of the track, at byte `at`, with `user` as
    // its data, into `out`; an empty string, or why it cannot be written.
    std::string make(std::int64_t t, std::int64_t at, const std::uint8_t* user,
                     const std::array<std::uint8_t, 8>& subheader, bool last, std::uint8_t* out) const {
        const std::span<std::uint8_t, kRawSectorBytes> sector(out, kRawSectorBytes);
        if (t < track_sectors_) {
            if (!copy_.read(out, kRawSectorBytes, at)) return "sector " + std::to_string(t) + ": " + errno_text();
            const bool data = std::memcmp(out, kSyncBytes, sizeof kSyncBytes) == 0 &&
                              (mode1_ ? out[15] == 1 : out[15] == 2 && (out[18] & 0x20) == 0);
            if (!data)
                return "sector " + std::to_string(t) + " of the track holds no " +
                       (mode1_ ? "Mode 1" : "Mode 2 Form 1") + " data to write over";
        } else {
            std::memset(out, 0, kRawSectorBytes);
            std::memcpy(out, kSyncBytes, sizeof kSyncBytes);
            try {
                const auto msf = header_address(first_lba_ + t);
                std::copy(msf.begin(), msf.end(), out + 12);
            } catch (const std::out_of_range&) {
                return "sector " + std::to_string(t) + " of the track lies past the last address a disc has";
            }
            out[15] = mode1_ ? 1 : 2;
            if (!mode1_) {
                std::memcpy(out + 16, subheader.data(), subheader.size());
                for (const std::size_t submode : {std::size_t{18}, std::size_t{22}})
                    out[submode] = static_cast<std::uint8_t>((out[submode] & ~kEndOfFile) |
                                                             (last ? subheader[submode - 16] & kEndOfFile : 0));
            }
        }
        std::memcpy(out + (mode1_ ? 16 : 24), user, kUserBytes);
        if (mode1_) {
            seal_mode1_sector(sector);
        } else {
            seal_mode2_form1_sector(sector);
        }
        return "";
    }

private:
    const ImageOverlay& copy_;
    bool mode1_;
    std::int64_t track_sectors_;
    std::int64_t first_lba_;
};

}  // namespace

struct ImagePatch::Copy {
    Output image;  // the data track's file
    std::deque<Output> others;
    std::optional<Output> sheet;
};

ImagePatch::ImagePatch(const std::string& source) : source_(source) {
    std::optional<ImageTrack> track = find_image_track(source);
    if (!track) throw std::runtime_error("not a disc image (an ISO file, a raw BIN or a CUE sheet)");
    data_file_ = track->path;
    inputs_ = {source};
    if (data_file_ != source) inputs_.push_back(data_file_);
    if (ends_with_nocase(source, ".cue")) {
        sheet_ = true;
        const WholeFileRead text = read_regular_file(source, 1 << 20);
        if (text.outcome != WholeFile::Read)
            throw std::runtime_error(text.reason.empty() ? "the CUE sheet is not there" : text.reason);
        cue_text_.assign(text.bytes.begin(), text.bytes.end());
        cue_ = parse_cue(cue_text_);
        data_index_ = first_data_track(cue_).index;
        track_ends_image_ = data_index_ + 1 == cue_.tracks.size();
        const std::string dir = std::filesystem::path(source).parent_path().string();
        for (const CueTrack& t : cue_.tracks) {
            const std::optional<std::string> file = find_sheet_file(dir.empty() ? "." : dir, t.file);
            if (!file) throw std::runtime_error("the CUE sheet names " + t.file + ", which is not there");
            // One file however the sheet and track detection spell its path.
            const std::optional<FileId> id = file_id(*file);
            const bool known = std::any_of(inputs_.begin(), inputs_.end(), [&](const std::string& in) {
                return in == *file || (id && file_id(in) == id);
            });
            if (!known) inputs_.push_back(*file);
        }
    }
    reader_ = SectorReader::open(std::move(*track));
    volume_ = read_iso_records(*reader_);
    listing_ = list_image(*reader_);
}

ImagePatch::~ImagePatch() = default;

std::vector<std::string> ImagePatch::outputs(const std::string& out) const {
    std::string base = out;
    for (const char* ext : {".iso", ".bin", ".cue"}) {
        if (ends_with_nocase(base, ext) && base.size() > 4) {
            base.resize(base.size() - 4);
            break;
        }
    }
    if (reader_->layout() == SectorLayout::Cooked && !sheet_) return {base + ".iso"};
    std::vector<std::string> names = {base + ".bin", base + ".cue"};
    const std::string dir = std::filesystem::path(base).parent_path().string();
    for (std::size_t k = 2; k < inputs_.size(); ++k) {
        if (inputs_[k] == data_file_) continue;
        const std::string name = std::filesystem::path(inputs_[k]).filename().string();
        names.push_back(dir.empty() ? name : dir + "/" + name);
    }
    return names;
}

ImagePlan ImagePatch::plan(const std::vector<RebuiltFile>& files) const {
    ImagePlan plan;
    plan.volume_sectors_before = plan.volume_sectors = volume_.volume_sectors;
    IsoVolume used = volume_;  // the sectors taken so far
    std::map<std::string, const ImageEntry*> by_path;
    for (const ImageEntry& e : listing_) by_path.emplace(e.path, &e);
    std::vector<std::uint8_t> sector(kUserBytes);
    const auto zeros = [&](std::int64_t n) {
        std::string error;
        if (!reader_->read_sector(n, sector.data(), error)) return false;
        return std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; });
    };
    // The first sector number past the track's end in its file.
    const std::int64_t track_end = reader_->address() + reader_->sectors();
    for (const RebuiltFile& f : files) {
        const auto refuse = [&](const std::string& why) {
            plan.refused_path = f.path;
            plan.refused = why;
        };
        const auto entry = by_path.find(f.path);
        if (entry == by_path.end() || entry->second->data < 0 || entry->second->data % kUserBytes != 0) {
            refuse("its place on the disc cannot be told");
            return plan;
        }
        const std::int64_t extent = entry->second->data / kUserBytes;
        const auto record = volume_.files.find(extent);
        if (record == volume_.files.end()) {
            refuse("no directory record names its first sector");
            return plan;
        }
        if (!record->second.refused.empty()) {
            refuse(record->second.refused);
            return plan;
        }
        if (static_cast<std::int64_t>(f.bytes.size()) > std::int64_t{0xFFFFFFFF}) {
            refuse("larger than a directory record can say");
            return plan;
        }
        PlacedFile placed{f.path, extent, extent, sectors_of(static_cast<std::int64_t>(f.bytes.size()))};
        if (placed.sectors > sectors_of(record->second.size)) {
            // The first run of free sectors inside the volume that hold zeros.
            std::int64_t found = -1;
            std::int64_t run_start = 0, run = 0;
            for (std::int64_t n = 0; n < plan.volume_sectors_before && found < 0;) {
                const auto next = used.used.upper_bound(n);
                if (next != used.used.begin() && std::prev(next)->second > n) {
                    n = std::prev(next)->second;  // past the used range n lies in
                    run = 0;
                    continue;
                }
                if (zeros(n)) {
                    if (run == 0) run_start = n;
                    if (++run == placed.sectors) found = run_start;
                } else {
                    run = 0;
                }
                ++n;
            }
            if (found < 0 && track_ends_image_) {
                found = plan.volume_sectors;
                // Raw sectors past the track's end are made whole, one after
                // another: the volume may not end past the track's end.
                if (reader_->layout() != SectorLayout::Cooked && found > track_end) {
                    refuse("it outgrows its sectors, and the volume ends past the end of the image");
                    return plan;
                }
                for (std::int64_t n = found; n < found + placed.sectors && n < track_end; ++n) {
                    if (!zeros(n)) {
                        refuse("it outgrows its sectors, and the sectors after the volume's end are not free");
                        return plan;
                    }
                }
                plan.volume_sectors = found + placed.sectors;
            }
            if (found < 0) {
                refuse("it outgrows its " + std::to_string(sectors_of(record->second.size)) + " sectors and no " +
                       std::to_string(placed.sectors) +
                       " free sectors lie inside the volume; the tracks after the data track are read by place "
                       "and cannot move");
                return plan;
            }
            placed.extent = found;
            used.mark_used(found, placed.sectors);
        }
        plan.placed.push_back(placed);
    }
    return plan;
}

std::string ImagePatch::lay_over(ImageOverlay& copy, const std::string& path, const ImagePlan& plan,
                                 const std::vector<RebuiltFile>& files) const {
    const bool raw = reader_->layout() != SectorLayout::Cooked;
    const std::int64_t start = reader_->start(), address = reader_->address();
    const std::int64_t sector_bytes = raw ? kRawBytes : kUserBytes;
    const auto track_sector = [&](std::int64_t n) { return n >= address ? n - address : n; };
    const auto place_of = [&](std::int64_t n) { return start + track_sector(n) * sector_bytes; };
    // The sectors that change besides the files' data: those holding their
    // records, and the descriptors when the volume grew.
    std::map<std::int64_t, std::vector<std::uint8_t>> changed;
    const auto sector = [&](std::int64_t n) -> std::vector<std::uint8_t>& {
        auto it = changed.find(n);
        if (it != changed.end()) return it->second;
        std::vector<std::uint8_t> bytes(kUserBytes);
        std::string error;
        if (!reader_->read_sector(n, bytes.data(), error)) throw std::runtime_error(error);
        return changed.emplace(n, std::move(bytes)).first->second;
    };
    try {
        for (std::size_t k = 0; k < plan.placed.size(); ++k) {
            const PlacedFile& p = plan.placed[k];
            for (const RecordPlace& r : volume_.files.at(p.extent_before).records) {
                std::uint8_t* rec = sector(r.sector).data() + r.offset;
                store_both32(rec + 2, static_cast<std::uint32_t>(p.extent));
                store_both32(rec + 10, static_cast<std::uint32_t>(files[k].bytes.size()));
            }
        }
        if (plan.volume_sectors != plan.volume_sectors_before) {
            for (const std::int64_t d : volume_.descriptors)
                store_both32(sector(d).data() + 80, static_cast<std::uint32_t>(plan.volume_sectors));
        }
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // A record sector whose fields end up as they were (a file rebuilt to
    // its old length) is not written: every byte of it stays.
    for (auto it = changed.begin(); it != changed.end();) {
        std::vector<std::uint8_t> was(kUserBytes);
        std::string error;
        if (reader_->read_sector(it->first, was.data(), error) && was == it->second)
            it = changed.erase(it);
        else
            ++it;
    }
    if (!raw) {
        for (std::size_t k = 0; k < plan.placed.size(); ++k) {
            const PlacedFile& p = plan.placed[k];
            const std::vector<std::uint8_t>& bytes = files[k].bytes;
            copy.write(place_of(p.extent), bytes.data(), bytes.size());
            // The rest of the last sector is zeros.
            const std::size_t tail = static_cast<std::size_t>(p.sectors * kUserBytes) - bytes.size();
            const std::vector<std::uint8_t> zeros(tail);
            copy.write(place_of(p.extent) + static_cast<std::int64_t>(bytes.size()), zeros.data(), tail);
        }
        for (const auto& [n, bytes] : changed) copy.write(place_of(n), bytes.data(), bytes.size());
        return "";
    }
    RawSectors sectors(copy, reader_->layout(), reader_->sectors(), reader_->address(), start);
    for (std::size_t k = 0; k < plan.placed.size(); ++k) {
        const PlacedFile& p = plan.placed[k];
        // The subheader new sectors get: that of the file's last sector.
        std::array<std::uint8_t, 8> subheader{};
        const std::int64_t last_before =
            p.extent_before + std::max<std::int64_t>(1, sectors_of(volume_.files.at(p.extent_before).size)) - 1;
        if (std::string why = sectors.subheader_of(track_sector(last_before), place_of(last_before), subheader);
            !why.empty())
            return path + ": " + why;
        const std::vector<std::uint8_t>& bytes = files[k].bytes;
        std::vector<std::uint8_t> run(static_cast<std::size_t>(p.sectors * kRawBytes));
        std::uint8_t user[kUserBytes];
        for (std::int64_t i = 0; i < p.sectors; ++i) {
            const auto from = static_cast<std::size_t>(i * kUserBytes);
            const std::size_t n = std::min<std::size_t>(kUserBytes, bytes.size() - from);
            std::memcpy(user, bytes.data() + from, n);
            std::memset(user + n, 0, kUserBytes - n);
            const std::int64_t at = p.extent + i;
            if (std::string why = sectors.make(track_sector(at), place_of(at), user, subheader, i + 1 == p.sectors,
                                               run.data() + i * kRawBytes);
                !why.empty())
                return path + ": " + why;
        }
        copy.write(place_of(p.extent), run.data(), run.size());
    }
    std::uint8_t raw_sector[kRawSectorBytes];
    for (const auto& [n, bytes] : changed) {
        if (std::string why = sectors.make(track_sector(n), place_of(n), bytes.data(), {}, false, raw_sector);
            !why.empty())
            return path + ": " + why;
        copy.write(place_of(n), raw_sector, kRawSectorBytes);
    }
    return "";
}

std::string ImagePatch::check_image(const std::function<std::unique_ptr<SectorReader>()>& open_copy,
                                    const ImagePlan& plan, const std::vector<RebuiltFile>& files,
                                    const std::function<bool()>& stop) const {
    try {
        const std::unique_ptr<SectorReader> reader = open_copy();
        const std::vector<ImageEntry> listing = list_image(*reader);
        std::map<std::string, const ImageEntry*> now;
        for (const ImageEntry& e : listing) now.emplace(e.path, &e);
        std::map<std::string, const std::vector<std::uint8_t>*> rebuilt;
        for (std::size_t k = 0; k < plan.placed.size(); ++k) rebuilt.emplace(files[k].path, &files[k].bytes);
        if (now.size() != listing_.size()) return "the new image lists other files than SOURCE";
        for (const ImageEntry& before : listing_) {
            if (stop && stop()) return "interrupted";
            const auto it = now.find(before.path);
            if (it == now.end()) return before.path + ": not in the new image";
            const std::vector<std::uint8_t> got = read_listed_file(*reader, *it->second);
            const auto r = rebuilt.find(before.path);
            if (r != rebuilt.end()) {
                if (got != *r->second) return before.path + ": reads otherwise than rebuilt in the new image";
            } else if (got != read_listed_file(*reader_, before)) {
                return before.path + ": reads otherwise in the new image than in SOURCE";
            }
        }
    } catch (const std::runtime_error& e) {
        return std::string("the new image cannot be read back: ") + e.what();
    }
    return "";
}

std::string ImagePatch::make_pieces(const ImagePlan& plan, const std::vector<RebuiltFile>& files,
                                    const std::vector<std::string>& outs, std::vector<ImageOutput>& made) const {
    made.clear();
    {
        const FileDescriptor from(::open(data_file_.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (from.get() < 0 || ::fstat(from.get(), &st) != 0) return outs[0] + ": " + errno_text();
        ImageOverlay copy(from.get(), st.st_size);
        if (std::string why = lay_over(copy, outs[0], plan, files); !why.empty()) return why;
        made.push_back({outs[0], copy.parts(data_file_ == source_ ? 0 : 1)});
    }
    if (outs.size() == 1) return "";
    // The sheet and the other BIN files of a raw image.
    const std::string bin_name = std::filesystem::path(outs[0]).filename().string();
    std::string text;
    if (sheet_) {
        const std::string dir = std::filesystem::path(source_).parent_path().string();
        const std::optional<FileId> data_id = file_id(data_file_);
        text = renamed_sheet(cue_text_, [&](const std::string& named) {
            const std::optional<std::string> file = find_sheet_file(dir.empty() ? "." : dir, named);
            const bool data = file && (*file == data_file_ || (data_id && file_id(*file) == data_id));
            return data ? bin_name : last_part(named);
        });
    } else {
        const bool mode1 = reader_->layout() == SectorLayout::Mode1Raw;
        const std::int64_t frames = reader_->start() / kRawBytes;
        char index[16];
        std::snprintf(index, sizeof index, "%02d:%02d:%02d", static_cast<int>(frames / (75 * 60)),
                      static_cast<int>(frames / 75 % 60), static_cast<int>(frames % 75));
        text = "FILE \"" + bin_name + "\" BINARY\n  TRACK 01 " + (mode1 ? "MODE1/2352" : "MODE2/2352") +
               "\n    INDEX 01 " + index + "\n";
    }
    made.push_back({outs[1], {{-1, 0, 0, std::vector<std::uint8_t>(text.begin(), text.end())}}});
    std::size_t next = 2;
    for (std::size_t k = 2; k < inputs_.size(); ++k) {
        if (inputs_[k] == data_file_) continue;
        struct stat st {};
        if (::stat(inputs_[k].c_str(), &st) != 0) return outs[next] + ": " + errno_text();
        made.push_back({outs[next++], {{static_cast<int>(k), 0, st.st_size, {}}}});
    }
    return "";
}

std::string ImagePatch::pieces(const ImagePlan& plan, const std::vector<RebuiltFile>& files, const std::string& out,
                               std::vector<ImageOutput>& made, const std::function<bool()>& stop) const {
    if (!plan.refused.empty()) return plan.refused;
    std::string why = make_pieces(plan, files, outputs(out), made);
    if (why.empty() && stop && stop()) why = "interrupted";
    if (why.empty()) {
        const std::vector<ImagePart>& image = made.front().parts;
        why = check_image(
            [&] {
                return SectorReader::over(std::make_shared<PartsSource>(image, inputs_), reader_->layout(),
                                          {reader_->start()}, {reader_->address()});
            },
            plan, files, stop);
    }
    if (!why.empty()) made.clear();
    return why;
}

namespace {

// Writes `parts` into `fd` (the output `path`), the ranges from `inputs`;
// an empty string, or why not.
std::string write_parts(int fd, const std::string& path, const std::vector<ImagePart>& parts,
                        const std::vector<std::string>& inputs) {
    std::int64_t at = 0;
    std::map<int, FileDescriptor> from;
    for (const ImagePart& p : parts) {
        if (p.input < 0) {
            if (!pwrite_all(fd, p.bytes.data(), p.bytes.size(), at)) return path + ": " + errno_text();
            at += static_cast<std::int64_t>(p.bytes.size());
            continue;
        }
        auto in = from.find(p.input);
        if (in == from.end())
            in = from.emplace(p.input, FileDescriptor(::open(inputs.at(static_cast<std::size_t>(p.input)).c_str(),
                                                             O_RDONLY | O_CLOEXEC)))
                     .first;
        if (in->second.get() < 0 || !copy_range(in->second.get(), p.start, p.end, fd, at))
            return path + ": " + errno_text();
        at += p.end - p.start;
    }
    return "";
}

}  // namespace

std::string ImagePatch::write(const ImagePlan& plan, const std::vector<RebuiltFile>& files, const std::string& out,
                              bool overwrite, const std::function<bool()>& stop) const {
    if (!plan.refused.empty()) return plan.refused;
    const std::vector<std::string> outs = outputs(out);
    // No output is a file SOURCE is read from, by any name or link.
    std::vector<FileId> ids;
    for (const std::string& in : inputs_)
        if (const auto id = file_id(in)) ids.push_back(*id);
    for (const std::string& o : outs) {
        const auto id = file_id(o);
        if (id && std::find(ids.begin(), ids.end(), *id) != ids.end())
            return o + ": a file SOURCE is read from, which is never written to";
        struct stat st {};
        if (!overwrite && ::lstat(o.c_str(), &st) == 0) return o + ": already there (--overwrite replaces it)";
    }
    const auto stopped = [&]() { return stop && stop(); };
    std::vector<ImageOutput> made;
    if (std::string why = make_pieces(plan, files, outs, made); !why.empty()) return why;
    if (stopped()) return "interrupted";
    Copy copy;
    if (std::string why = copy.image.make(outs[0]); !why.empty()) return why;
    if (std::string why = write_parts(copy.image.fd, outs[0], made[0].parts, inputs_); !why.empty()) return why;
    if (stopped()) return "interrupted";
    const auto open_copy = [&] {
        ImageTrack track;
        track.path = copy.image.path;
        track.file = FileDescriptor(::fcntl(copy.image.fd, F_DUPFD_CLOEXEC, 0));
        track.layout = reader_->layout();
        track.starts = {reader_->start()};
        track.addresses = {reader_->address()};
        return SectorReader::open(std::move(track));
    };
    if (std::string why = check_image(open_copy, plan, files, stop); !why.empty()) return why;
    if (stopped()) return "interrupted";
    if (made.size() > 1) {
        copy.sheet.emplace();
        if (std::string why = copy.sheet->make(outs[1]); !why.empty()) return why;
        if (std::string why = write_parts(copy.sheet->fd, outs[1], made[1].parts, inputs_); !why.empty()) return why;
        for (std::size_t k = 2; k < made.size(); ++k) {
            Output& other = copy.others.emplace_back();
            if (std::string why = other.make(made[k].path); !why.empty()) return why;
            if (std::string why = write_parts(other.fd, other.path, made[k].parts, inputs_); !why.empty()) return why;
            if (stopped()) return "interrupted";
        }
    }
    // Every output in place, or none.
    if (std::string why = copy.image.place(overwrite); !why.empty()) return why;
    if (copy.sheet) {
        if (std::string why = copy.sheet->place(overwrite); !why.empty()) return why;
    }
    for (Output& other : copy.others) {
        if (std::string why = other.place(overwrite); !why.empty()) return why;
    }
    copy.image.keep();
    if (copy.sheet) copy.sheet->keep();
    for (Output& other : copy.others) other.keep();
    return "";
}

}  // namespace vorkel::frontend

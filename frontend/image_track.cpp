// Track detection: which file holds SOURCE's data track, where in it the
// track may start and how its sectors are stored.
//
// How it works. SOURCE is looked at once, through one descriptor opened
// without blocking and without following a link swapped in after its path
// was resolved; what is no regular file is left to be read as a directory.
// Its name and first bytes decide the rest:
// - A name ending in .cue is a CUE sheet (cue_sheet.h parses it): its first
//   data track, in the FILE the sheet names (found from the sheet's
//   directory in any case, or beside it under its last name when a sheet
//   written on Windows names a path on another machine). The track may
//   start where the sheet's frames put it counted at each track's own
//   sector size or all at the data track's size (sheets written by hand
//   mean either); and where the sheet places it on the disc (the frames of
//   the FILEs before its own) is one more address its file system may count
//   from.
// - A file with the ISO 9660 signature at 32768 is an ISO file: 2048-byte
//   sectors from its start.
// - Else the file is looked through for the first raw sector's sync bytes
//   (a BIN alone may hold a pregap or an audio track first): that sector's
//   header says where the disc's sector 0 lies, which is the likeliest start;
//   the sector itself and the file's start come after it. A file without
//   either is taken as 2048-byte sectors, for the reader to refuse.
// Which of these places holds the file system is the sector reader's to
// find (SectorReader::open); this part only lists them, likeliest first.

#include "frontend/image_track.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "core/ascii_case.h"
#include "core/file_names.h"
#include "core/paths.h"
#include "frontend/sector_reader.h"

namespace vorkel::frontend {
namespace {

bool ends_with_nocase(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && iequals_ascii(std::string_view(s).substr(s.size() - tail.size()), tail);
}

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
    if (read_at(fd, head, sizeof head, at) != sizeof head || std::memcmp(head, kSyncBytes, sizeof kSyncBytes) != 0)
        return 0;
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

std::optional<std::string> find_sheet_file(const std::string& dir, const std::string& named) {
    std::string why;
    return sheet_file(dir, named, why);
}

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
        mode = raw_mode_at(fd.get(), n * kRawBytes, head);
        k = n;
    }
    if (mode != 0) {
        image.layout = mode == 2 ? SectorLayout::Mode2Raw : SectorLayout::Mode1Raw;
        image.starts.clear();
        if (const auto a = msf_address(head + 12); a && *a <= k) image.starts.push_back((k - *a) * kRawBytes);
        for (const std::int64_t s : {k * kRawBytes, std::int64_t{0}}) {
            if (std::find(image.starts.begin(), image.starts.end(), s) == image.starts.end()) image.starts.push_back(s);
        }
    }
    image.file = std::move(fd);
    return image;
}

}  // namespace vorkel::frontend

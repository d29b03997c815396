// Track detection: which file holds SOURCE's data track (a CUE sheet's
// track, a BIN alone, an ISO file), where in it the track may start and how
// its sectors are stored (how it works is at the top of image_track.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/cue_sheet.h"

namespace vorkel::frontend {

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

// The file a CUE sheet's FILE `named` names, found as track detection finds
// it from the sheet's directory `dir`; nullopt when it is not there.
std::optional<std::string> find_sheet_file(const std::string& dir, const std::string& named);

}  // namespace vorkel::frontend

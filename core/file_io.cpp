/*
 * Moves whole byte buffers between descriptors and memory and reports system call failures as
 * values. Both ways of reading share one helper that opens the path and lets only regular files
 * through. From there one wraps the descriptor in a stdio stream for the caller, and the other
 * reads it to the end and closes it.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace vorkel {

// An empty span returns 0 without calling write. After a failure, part of the bytes may already be
// written.
int write_all(int fd, ConstByteSpan bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, SSIZE_MAX));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {

// Opens `path` for reading, a regular file only: the descriptor, or -1 with
// the outcome and reason set.
int open_regular(const std::string& path, WholeFile& outcome, std::string& reason, std::int64_t& size) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            outcome = WholeFile::Missing;
        } else {
            outcome = WholeFile::Failed;
            reason = std::strerror(errno);
        }
        return -1;
    }
    struct stat st {};
    // Tested on the descriptor, not the path, so the file checked is the one read even if the path
    // is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        outcome = WholeFile::Failed;
        reason = "not a regular file";
        return -1;
    }
    size = static_cast<std::int64_t>(st.st_size);
    return fd;
}

}  // namespace

RegularFileOpen open_regular_file(const std::string& path) {
    RegularFileOpen r;
    const int fd = open_regular(path, r.outcome, r.reason, r.size);
    if (fd < 0) return r;
    r.file = ::fdopen(fd, "rb");
    // fdopen owns the descriptor only when it succeeds. The outcome is still the default Failed,
    // since open_regular sets it only on failure.
    if (r.file == nullptr) {
        r.reason = std::strerror(errno);
        ::close(fd);
        return r;
    }
    r.outcome = WholeFile::Read;
    return r;
}

WholeFileRead read_regular_file(const std::string& path, std::int64_t max_bytes) {
    WholeFileRead r;
    std::int64_t size = 0;
    const int fd = open_regular(path, r.outcome, r.reason, size);
    if (fd < 0) return r;
    r.outcome = WholeFile::Failed;
    // Comes before the allocation, so max_bytes bounds the memory too; a file of exactly max_bytes
    // passes.
    if (size > max_bytes) {
        ::close(fd);
        r.reason = "larger than " + std::to_string(max_bytes) + " bytes";
        return r;
    }
    r.bytes.assign(static_cast<std::size_t>(size), 0);
    std::size_t got = 0;
    int err = 0;
    while (got < r.bytes.size()) {
        const ssize_t n = ::read(fd, r.bytes.data() + got, r.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (err != 0) {
        r.bytes.clear();
        r.reason = std::strerror(err);
        return r;
    }
    // A file that shrank while it was read gives what it still held.
    r.bytes.resize(got);
    r.outcome = WholeFile::Read;
    return r;
}

}  // namespace vorkel

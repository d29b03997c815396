#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace vorkel {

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

WholeFileRead read_regular_file(const std::string& path, std::int64_t max_bytes) {
    WholeFileRead r;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            r.outcome = WholeFile::Missing;
        } else {
            r.reason = std::strerror(errno);
        }
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.reason = "not a regular file";
        return r;
    }
    if (st.st_size > max_bytes) {
        ::close(fd);
        r.reason = "larger than " + std::to_string(max_bytes) + " bytes";
        return r;
    }
    r.bytes.assign(static_cast<std::size_t>(st.st_size), 0);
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

/*
 * Stateless helpers for text, paths and descriptors, callable in any order. The text and path
 * functions work on single bytes and return new strings, leaving their input alone. The file
 * functions loop over the system calls until the whole buffer is done, since one call may move
 * only part of it, and hand failures back as values.
 */
#include "core/toolbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace vorkel {

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Equal lengths keep b[i] in range below and stop a prefix from matching.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string join_path(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    // "/" and "x" give "/x", not "//x".
    if (out.back() != '/') out += '/';
    out += b;
    return out;
}

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t next = path.find('/', pos);
        parts.emplace_back(path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        if (next == std::string_view::npos) return parts;
        pos = next + 1;
    }
}

PathParts split_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(path)};
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string escape_control_bytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte of 0x80 or more would be negative, pass the test below 0x20
        // and index kHex before its start.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            // High half first: 0x1B gives the digits 1 and B.
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

int write_all(int fd, ConstByteSpan bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, SSIZE_MAX));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        // If 4 of 10 bytes went out, the next call starts at the fifth with 6 left.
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
        // Missing carries no reason. The other early returns set only a reason, because the
        // outcome starts as Failed.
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
    // The size taken at opening is the limit, so bytes appended meanwhile are not read. An empty
    // file skips the loop and counts as Read.
    while (got < r.bytes.size()) {
        const ssize_t n = ::read(fd, r.bytes.data() + got, r.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Saved now, because close may change errno before the reason is built.
        if (n < 0) err = errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Bytes read before the error are dropped, so a Failed result never holds part of a file.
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

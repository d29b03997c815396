#include "cli/bmp_file_sink.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "cli/fatal.h"
#include "cli/messages.h"
#include "image/bmp.h"

namespace vorkel {
namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Writes every byte the parts hold, resuming after short writes and
// interruptions; false when the system reports an error or writes nothing.
bool write_all(int fd, std::vector<iovec>& parts) {
    std::size_t first = 0;
    while (first < parts.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, parts.data() + first, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        auto left = static_cast<std::size_t>(n);
        while (first < parts.size() && left >= parts[first].iov_len) left -= parts[first++].iov_len;
        if (left > 0) {
            parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

}  // namespace

std::string bmp_output_path(const std::string& directory, const Picture& picture) {
    return directory + picture_stem(picture) + ".BMP";
}

void BmpFileSink::picture(const Picture& picture) {
    const std::string path = bmp_output_path(directory_, picture);
    // A converter always hands over whole pictures; nothing is written for one that is not.
    if (!picture_is_whole(picture)) throw Fatal(std::string(messages::kFileWriteError));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Fatal(messages::file_create_error(path));
    const FdCloser closer{fd};

    // Header and palette, then the pixel rows bottom-up straight from the
    // picture, gathered into as few writes as the system allows. The rows
    // must go out in full; a failure ends the run with the partly written
    // file left in place.
    const std::vector<std::uint8_t> header = bmp_header(picture.width, picture.height, picture.palette);
    const auto width = static_cast<std::size_t>(picture.width);
    const std::size_t pad = bmp_row_pad(picture.width);
    static const std::uint8_t zeros[4] = {};
    std::vector<iovec> parts;
    parts.push_back({const_cast<std::uint8_t*>(header.data()), header.size()});
    for (std::int32_t row = picture.height - 1; row >= 0; --row) {
        const std::uint8_t* p = picture.pixels.data() + static_cast<std::size_t>(row) * width;
        parts.push_back({const_cast<std::uint8_t*>(p), width});
        if (pad != 0) parts.push_back({const_cast<std::uint8_t*>(zeros), pad});
    }
    if (!write_all(fd, parts)) throw Fatal(std::string(messages::kFileWriteError));
}

void BmpFileSink::progress(int remaining) {
    char line[16];
    std::snprintf(line, sizeof line, "%2d\r", remaining);
    console_.write(line);
    console_.flush();
    counting_down_ = true;
}

void BmpFileSink::finish() {
    if (counting_down_) console_.write("\n");
    counting_down_ = false;
}

}  // namespace vorkel

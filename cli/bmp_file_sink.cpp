#include "cli/bmp_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/fatal.h"
#include "cli/messages.h"
#include "core/file_io.h"
#include "image/bmp.h"

namespace vorkel {
namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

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

    // Header and palette, then the pixel rows bottom-up with their padding,
    // in one buffer and one write. The header is built again only when the
    // size or the palette changes. The bytes must go out in full; a failure
    // ends the run with the partly written file left in place.
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    const std::size_t pad = bmp_row_pad(picture.width);
    const std::size_t stride = width + pad;
    const std::size_t total = kBmpPixelOffset + stride * height;
    const bool same_header =
        picture.width == header_width_ && picture.height == header_height_ &&
        std::equal(picture.palette.begin(), picture.palette.end(), header_palette_.begin(), header_palette_.end());
    if (file_.size() < total) file_.resize(total);
    if (!same_header) {
        const std::vector<std::uint8_t> header = bmp_header(picture.width, picture.height, picture.palette);
        std::copy(header.begin(), header.end(), file_.begin());
        header_width_ = picture.width;
        header_height_ = picture.height;
        header_palette_.assign(picture.palette.begin(), picture.palette.end());
    }
    std::uint8_t* to = file_.data() + kBmpPixelOffset;
    for (std::size_t row = height; row-- > 0; to += stride) {
        std::memcpy(to, picture.pixels.data() + row * width, width);
        std::memset(to + width, 0, pad);
    }
    if (write_all(fd, ConstByteSpan(file_.data(), total)) != 0) throw Fatal(std::string(messages::kFileWriteError));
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

#include "image/bmp.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "driver/fatal.h"
#include "driver/messages.h"

namespace vorkel {
namespace {

constexpr std::uint32_t kHeaderBytes = 54;
constexpr std::uint32_t kPaletteEntries = 256;
constexpr std::uint32_t kPixelOffset = kHeaderBytes + 4 * kPaletteEntries;

char hex_digit(std::int64_t v) { return "0123456789ABCDEF"[v & 15]; }

std::uint32_t row_pad(std::int32_t width) { return static_cast<std::uint32_t>((4 - (width % 4)) % 4); }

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

std::string picture_suffix(std::int64_t number) {
    if (number < 0) return {};
    if (number < 0x2000) return {hex_digit(number >> 4), hex_digit(number)};
    if (number < 0x3000) return {hex_digit(number >> 8), hex_digit(number >> 4), hex_digit(number)};
    std::string digits;
    for (std::int64_t v = number - 0x2000; v != 0; v >>= 4) digits.insert(digits.begin(), hex_digit(v));
    return digits;
}

std::string output_path(const RunState& state, std::string_view base_name, std::int64_t number) {
    return state.program_directory + std::string(base_name) + picture_suffix(number) + ".BMP";
}

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

std::vector<std::uint8_t> bmp_header(const RunState& state, std::size_t reserve) {
    const std::int32_t width = state.canvas.width;
    const std::int32_t height = state.canvas.height;
    const std::uint32_t stride = static_cast<std::uint32_t>(width) + row_pad(width);

    std::vector<std::uint8_t> out;
    out.reserve(std::max<std::size_t>(reserve, kPixelOffset));
    out.push_back('B');
    out.push_back('M');
    put_le32(out, kPixelOffset + stride * static_cast<std::uint32_t>(height));
    put_le32(out, 0);
    put_le32(out, kPixelOffset);
    put_le32(out, 40);
    put_le32(out, static_cast<std::uint32_t>(width));
    put_le32(out, static_cast<std::uint32_t>(height));  // positive: rows bottom-up
    put_le16(out, 1);                                   // planes
    put_le16(out, 8);                                   // bits per pixel
    put_le32(out, 0);                                   // no compression
    put_le32(out, 0);                                   // image size not given
    put_le32(out, 0);
    put_le32(out, 0);
    put_le32(out, kPaletteEntries);
    put_le32(out, 0);

    // Colour words are big-endian 0bbbbbgggggrrrrr; each 5-bit channel
    // becomes value * 8, and bit 15 is ignored.
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        const unsigned v = static_cast<unsigned>(state.palette[2 * i] << 8 | state.palette[2 * i + 1]);
        out.push_back(static_cast<std::uint8_t>((v & 0x7C00) >> 7));
        out.push_back(static_cast<std::uint8_t>((v & 0x03E0) >> 2));
        out.push_back(static_cast<std::uint8_t>((v & 0x001F) << 3));
        out.push_back(0);
    }
    return out;
}

std::vector<std::uint8_t> encode_bmp(const RunState& state) {
    const std::int32_t width = state.canvas.width;
    const std::int32_t height = state.canvas.height;
    const std::uint32_t pad = row_pad(width);
    std::vector<std::uint8_t> out = bmp_header(
        state, kPixelOffset + (static_cast<std::size_t>(width) + pad) * static_cast<std::size_t>(height));
    const std::uint8_t* pixels = state.canvas.pixels.data();
    for (std::int32_t row = height - 1; row >= 0; --row) {
        const std::uint8_t* p = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        out.insert(out.end(), p, p + width);
        out.insert(out.end(), pad, 0);
    }
    return out;
}

void write_bmp(RunState& state, std::string_view base_name, std::int64_t number) {
    const std::string path = output_path(state, base_name, number);
    if (state.picture_sink) {
        state.picture_sink(path, encode_bmp(state));
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Fatal(messages::file_create_error(path));
    const FdCloser closer{fd};

    // Header and palette, then the pixel rows bottom-up straight from the
    // Canvas, gathered into as few writes as the system allows. The rows must
    // go out in full; a failure ends the run with the partly written file
    // left in place.
    const std::vector<std::uint8_t> header = bmp_header(state, 0);
    const std::int32_t width = state.canvas.width;
    const std::size_t pad = row_pad(width);
    static const std::uint8_t zeros[4] = {};
    std::vector<iovec> parts;
    parts.push_back({const_cast<std::uint8_t*>(header.data()), header.size()});
    for (std::int32_t row = state.canvas.height - 1; row >= 0; --row) {
        std::uint8_t* p = state.canvas.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        parts.push_back({p, static_cast<std::size_t>(width)});
        if (pad != 0) parts.push_back({const_cast<std::uint8_t*>(zeros), pad});
    }
    if (!write_all(fd, parts)) throw Fatal(std::string(messages::kFileWriteError));
}

}  // namespace vorkel

/*
 * Serves reads from a stdio stream or from a byte vector the object owns, with file_ deciding
 * which. Attaching either one closes the one before, and read, seek and tell then all branch on
 * that same state. With nothing attached, a read gives 0 bytes.
 */
#include "core/input_file.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vorkel {

void InputFile::attach(std::FILE* file) {
    close();
    file_ = file;
}

void InputFile::attach_memory(ConstByteSpan bytes) {
    close();
    memory_.assign(bytes.begin(), bytes.end());
    in_memory_ = true;
    position_ = 0;
}

void InputFile::take_memory(std::vector<std::uint8_t>&& bytes) {
    close();
    memory_ = std::move(bytes);
    in_memory_ = true;
    position_ = 0;
}

void InputFile::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    in_memory_ = false;
    memory_.clear();
    position_ = 0;
}

std::size_t InputFile::read(ByteSpan dst) {
    if (dst.empty()) return 0;
    if (file_ != nullptr) return std::fread(dst.data(), 1, dst.size(), file_);
    if (!in_memory_) return 0;
    const auto size = static_cast<std::int64_t>(memory_.size());
    // A seek may leave position_ past the end, and this test keeps the subtraction below from
    // going negative.
    if (position_ >= size) return 0;
    const auto n =
        static_cast<std::size_t>(std::min<std::int64_t>(size - position_, static_cast<std::int64_t>(dst.size())));
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(position_), n, dst.begin());
    position_ += static_cast<std::int64_t>(n);
    return n;
}

std::size_t InputFile::read_into(ByteSpan buf, std::int64_t offset, std::int64_t count) {
    if (offset < 0 || count <= 0 || static_cast<std::uint64_t>(offset) >= buf.size()) return 0;
    // With a 100-byte buffer, offset 90 and count 20, room is 10, so 10 bytes are read and the
    // input moves on by no more than that.
    const auto room = static_cast<std::int64_t>(buf.size()) - offset;
    return read(buf.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(std::min(count, room))));
}

void InputFile::seek(std::int64_t position) {
    if (position < 0) position = 0;
    if (file_ != nullptr) {
        std::fseek(file_, static_cast<long>(position), SEEK_SET);
    } else {
        position_ = position;
    }
}

std::int64_t InputFile::tell() const {
    if (file_ != nullptr) return std::ftell(file_);
    return position_;
}

}  // namespace vorkel

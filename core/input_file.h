// The run's input file: a binary stream read with plain sequential reads and
// absolute seeks, with the semantics the converters rely on:
//   - a seek past the end succeeds, and a read there returns nothing;
//   - a read that meets the end early fills only the bytes that exist;
//   - short reads are never an error.
// It is backed either by a real file or, for fuzzing and tests, by bytes in
// memory; both behave alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/bytes.h"

namespace vorkel {

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    // Takes ownership of an open stdio stream.
    void attach(std::FILE* file);
    // Reads from a copy of `bytes` instead of a file.
    void attach_memory(ConstByteSpan bytes);
    // Reads from `bytes` instead of a file, taking them over without a copy.
    void take_memory(std::vector<std::uint8_t>&& bytes);
    void close();
    bool is_open() const { return file_ != nullptr || in_memory_; }
    // True when reading the file met an error (not the end of the file).
    bool failed() const { return file_ != nullptr && std::ferror(file_) != 0; }

    // Reads up to dst.size() bytes into dst; returns how many were read.
    std::size_t read(ByteSpan dst);
    // Reads `count` bytes into buf at `offset`, clipped to the buffer.
    std::size_t read_into(ByteSpan buf, std::int64_t offset, std::int64_t count);
    void seek(std::int64_t position);
    std::int64_t tell() const;

private:
    std::FILE* file_ = nullptr;
    bool in_memory_ = false;
    std::vector<std::uint8_t> memory_;
    std::int64_t position_ = 0;  // memory-backed streams only
};

}  // namespace vorkel

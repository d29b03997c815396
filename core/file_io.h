// Whole writes and reads of plain files, with the reason when they fail:
// an errno from a write, an outcome and its words from a read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vorkel {

// Writes all of `bytes` to `fd`, going on after EINTR and short writes.
// Returns 0, or the errno of the failure (ENOSPC for a write of nothing).
int write_all(int fd, ConstByteSpan bytes);

// Reading a whole plain file, never more than `max_bytes` of it, never
// through anything but a regular file (a FIFO or a device could block or
// never end).
enum class WholeFile { Read, Missing, Failed };
struct WholeFileRead {
    WholeFile outcome = WholeFile::Failed;
    std::vector<std::uint8_t> bytes;  // Read: the file's bytes
    std::string reason;               // Failed: why
};
// Missing when nothing is there (the path or one of its directories).
WholeFileRead read_regular_file(const std::string& path, std::int64_t max_bytes);

// The same checks, the file left open to be read on in pieces: Read with
// `file` open at its start (the caller closes it) and its size.
struct RegularFileOpen {
    WholeFile outcome = WholeFile::Failed;
    std::FILE* file = nullptr;
    std::int64_t size = 0;
    std::string reason;  // Failed: why
};
RegularFileOpen open_regular_file(const std::string& path);

}  // namespace vorkel

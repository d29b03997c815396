// Small helpers every layer above uses: ASCII case, '/'-separated paths,
// whole reads and writes of plain files. Names on a disc may hold any byte
// (Shift-JIS among them), so case is changed for a to z only and a path is
// cut at '/' only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vorkel {

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string upper_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// a/b, with one '/' between them; either part may be empty.
std::string join_path(std::string_view a, std::string_view b);

// A path cut at its last '/': the directory part ("" when there is none)
// and the last component.
// Every component of a '/'-separated path in order, empty ones included
// ("/a//b" gives "", "a", "", "b"), for callers that skip or refuse them.
std::vector<std::string> path_components(std::string_view path);

struct PathParts {
    std::string dir;
    std::string name;
};
PathParts split_path(std::string_view path);

// `text` with each control byte (below 0x20, and 0x7F) shown as \xNN, so a
// name from a disc put on the console or in a line of output cannot move
// the cursor, retitle the terminal or start a line of its own. Every other
// byte (UTF-8, Shift-JIS) stays as it is.
std::string escape_control_bytes(std::string_view text);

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

}  // namespace vorkel

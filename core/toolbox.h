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

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// sequence cut short, no overlong form, no surrogate, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// `text` as it is put on a terminal or in a line of output, so a name from
// a disc cannot move the cursor, retitle the terminal or start a line of
// its own: well-formed UTF-8 stays as it is, but for the control code
// points (C0 below U+0020, DEL, and C1 from U+0080 to U+009F), each of
// whose bytes is shown as \xNN (U+009B as \xC2\x9B); every byte that is not
// part of well-formed UTF-8 is shown as \xNN too (a bare 0x9B, which some
// terminals take as a control, among them). A backslash stays as it is.
std::string escape_control_bytes(std::string_view text);
// The same, and also the bidirectional formatting characters (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), each of whose bytes
// is shown as \xNN: on a terminal they would reorder what follows them,
// so that a name shows as another. For what is put on the terminal only;
// files keep such names as they are (escape_control_bytes).
std::string escape_for_terminal(std::string_view text);

// One name (no '/') as users see it, and as outputs are named after it:
// the name itself when it is UTF-8; its reading as Shift-JIS (code page
// 932) converted to UTF-8 when it is not UTF-8 but is Shift-JIS, as names
// on plain ISO 9660 discs of the title's era are; otherwise the name as it
// is (shown escaped). The converted name never holds '/' or NUL: every
// byte below 0x80 reads as itself in code page 932, and none of its
// double-byte characters converts to one.
std::string name_as_utf8(std::string_view name);
// The same for each '/'-separated component of a path.
std::string path_as_utf8(std::string_view path);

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

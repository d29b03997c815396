// Text as users see it. Names on a disc may hold any byte: well-formed
// UTF-8 is shown as it is, Shift-JIS names are read as such, and whatever
// could steer a terminal is escaped.
#pragma once

#include <string>
#include <string_view>

namespace vorkel {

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

}  // namespace vorkel

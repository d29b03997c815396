// The Linux side of the program: where the executable lives, how DOS-style
// drive paths map onto the file system, and opening files for reading.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vorkel {

// True for the characters that end a directory part: ':' and '\' as on DOS,
// and '/' on this platform.
constexpr bool is_separator(char c) { return c == ':' || c == '\\' || c == '/'; }

// The full path of the running executable: /proc/self/exe, or `argv0` when
// that cannot be read.
std::string executable_path(const char* argv0);

// `path` cut just after its last separator; empty when it has none.
std::string directory_part(std::string_view path);

// Looks up an environment variable; returns nullopt when it is unset.
using EnvLookup = std::optional<std::string> (*)(const char* name);
std::optional<std::string> process_env(const char* name);

// The root directory of drive `letter`, the first that exists of
// $VORKEL_DRIVE_<X>, ${WINEPREFIX:-$HOME/.wine}/dosdevices/<x>: and /mnt/<x>.
// Only ASCII letters are drives.
std::optional<std::string> drive_root(char letter, EnvLookup env = process_env);

// Turns a DOS-style path into a Linux one: '\' becomes '/', an "X:" prefix
// becomes the drive's root, anything not starting with a separator stays
// relative. nullopt when the path names a drive that maps nowhere.
std::optional<std::string> map_dos_path(std::string_view dos_path, EnvLookup env = process_env);

// Resolves each component of `path` that has no exact match by a
// case-insensitive (ASCII) match in its directory, the first in byte order.
// Components that match nothing are kept as they are.
std::string resolve_case(const std::string& path);

// Opens a DOS-style path for binary reading; nullptr when it cannot be opened.
std::FILE* open_dos_path(std::string_view dos_path, EnvLookup env = process_env);

}  // namespace vorkel

/*
 * Turns DOS-style names into Linux files open for reading, and finds where the program itself
 * lives. open_dos_path drives the chain: map_dos_path swaps the separators and replaces a drive
 * prefix with what drive_root finds, and resolve_case then mends letter case, but only when the
 * mapped path does not exist as it stands. The path functions read the environment through the
 * EnvLookup they are handed, so a caller can supply its own. A name that leads nowhere comes back
 * as nullopt or nullptr.
 */
#include "cli/platform.h"

#include "core/ascii_case.h"
#include "core/file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vorkel {
namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string executable_path(const char* argv0) {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink cuts a long target without an error and adds no terminator. A result that fills
        // the buffer may therefore be incomplete, and is read again into one twice the size.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return argv0 != nullptr ? std::string(argv0) : std::string();
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string directory_part(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        // The separator is kept, so a file name can be appended directly: "C:FOO" gives "C:".
        if (is_separator(path[i - 1])) return std::string(path.substr(0, i));
    }
    return {};
}

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> drive_root(char letter, EnvLookup env) {
    if (!is_ascii_letter(letter)) return std::nullopt;
    const std::string var = std::string("VORKEL_DRIVE_") + ascii_upper(letter);
    // A variable that is empty or names no directory does not end the search; the Wine and /mnt
    // places are still tried.
    if (auto v = env(var.c_str()); v && !v->empty() && is_directory(*v)) return *v;

    // ${WINEPREFIX:-$HOME/.wine}, as a shell would expand it.
    std::string prefix;
    if (auto w = env("WINEPREFIX"); w && !w->empty()) {
        prefix = *w;
    } else {
        prefix = env("HOME").value_or(std::string()) + "/.wine";
    }
    const std::string wine = prefix + "/dosdevices/" + ascii_lower(letter) + ":";
    if (is_directory(wine)) return wine;
    const std::string mnt = std::string("/mnt/") + ascii_lower(letter);
    if (is_directory(mnt)) return mnt;
    return std::nullopt;
}

std::optional<std::string> map_dos_path(std::string_view dos_path, EnvLookup env) {
    std::string path(dos_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    // "X:" at the start names drive X. An empty drive (":\\...") or a
    // non-letter maps nowhere; anything else is an ordinary path.
    if (!path.empty() && path[0] == ':') return std::nullopt;
    if (path.size() < 2 || path[1] != ':') return path;
    auto root = drive_root(path[0], env);
    if (!root) return std::nullopt;
    // "X:\REST" and "X:REST" both name REST in the drive's root; join the
    // two with exactly one '/'.
    std::string rest = path.substr(2);
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    while (root->size() > 1 && root->back() == '/') root->pop_back();
    // The trimming leaves a root of "/" alone, so "/" with "A" gives "/A", while "/mnt/d" with "A"
    // gives "/mnt/d/A".
    if (root->back() == '/') return *root + rest;
    return *root + "/" + rest;
}

std::string resolve_case(const std::string& path) {
    std::string resolved = (!path.empty() && path[0] == '/') ? "/" : "";
    std::size_t pos = 0;
    bool unresolved = false;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string part = path.substr(pos, next - pos);
        pos = next + 1;
        // Empty parts come from leading, doubled or trailing slashes and are dropped: "/a//b/" is
        // rebuilt as "/a/b".
        if (part.empty()) continue;
        std::string name = part;
        if (!unresolved) {
            // The first component of a relative path is looked up in the current directory.
            const std::string dir = resolved.empty() ? "." : resolved;
            if (auto m = find_entry(dir, part)) {
                name = *m;
            } else {
                unresolved = true;  // nothing below a missing component can match
            }
        }
        if (!resolved.empty() && resolved.back() != '/') resolved += '/';
        resolved += name;
    }
    return resolved;
}

std::FILE* open_dos_path(std::string_view dos_path, EnvLookup env) {
    auto mapped = map_dos_path(dos_path, env);
    if (!mapped || mapped->empty()) return nullptr;
    // When the path exists as it stands, every component matches exactly
    // and the case-insensitive walk would give it back unchanged.
    std::string path = *mapped;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        path = resolve_case(path);
        if (::stat(path.c_str(), &st) != 0) return nullptr;
    }
    // On Linux fopen can open a directory for reading and only the reads fail, so directories are
    // refused here.
    if (S_ISDIR(st.st_mode)) return nullptr;
    return std::fopen(path.c_str(), "rb");
}

}  // namespace vorkel

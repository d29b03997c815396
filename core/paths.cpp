/*
 * Cuts and joins path strings without touching the file system. Nothing is normalised, so "." and
 * ".." stay as they came.
 */
#include "core/paths.h"

#include <cstddef>

namespace vorkel {

std::string join_path(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    if (out.back() != '/') out += '/';
    out += b;
    return out;
}

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t next = path.find('/', pos);
        parts.emplace_back(path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        if (next == std::string_view::npos) return parts;
        // For "a/" this makes pos 2, the path's length: find then gives npos and substr an empty
        // last part.
        pos = next + 1;
    }
}

PathParts split_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(path)};
    // "a/b/" gives "a/b" and an empty name.
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace vorkel

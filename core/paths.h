// '/'-separated paths, joined and cut as strings. Names on a disc may hold
// any byte (Shift-JIS among them), so a path is cut at '/' only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorkel {

// a/b, with one '/' between them; either part may be empty.
std::string join_path(std::string_view a, std::string_view b);

// Every component of a '/'-separated path in order, empty ones included
// ("/a//b" gives "", "a", "", "b"), for callers that skip or refuse them.
std::vector<std::string> path_components(std::string_view path);

// A path cut at its last '/': the directory part ("" when there is none)
// and the last component.
struct PathParts {
    std::string dir;
    std::string name;
};
PathParts split_path(std::string_view path);

}  // namespace vorkel

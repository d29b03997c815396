/*
 * Resolves a name in two stages: a direct lstat first, then, if that finds nothing, a scan of the
 * directory that gathers the matches.
 */
#include "core/file_names.h"
#include "core/ascii_case.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace vorkel {

std::optional<std::string> find_entry(const std::string& dir, const std::string& name) {
    const std::string base = dir.empty() ? std::string(".") : dir;
    struct stat st {};
    if (name == "." || name == ".." || ::lstat((base + "/" + name).c_str(), &st) == 0) return name;
    DIR* d = ::opendir(base.c_str());
    if (d == nullptr) return std::nullopt;
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d)) {
        if (iequals_ascii(e->d_name, name)) found.emplace_back(e->d_name);
    }
    ::closedir(d);
    if (found.empty()) return std::nullopt;
    // readdir promises no order, so the smallest is taken: of Data.bin and DATA.BIN, the second
    // wins.
    return *std::min_element(found.begin(), found.end());
}

}  // namespace vorkel

// Looking names up the way the title's files are named: case does not
// matter (ASCII letters only), and an exact match wins over the others.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorkel {

// The entry of directory `dir` ("" for the current one) that `name` names:
// `name` itself when it exists, else the first entry in byte order that
// equals it ignoring ASCII case; nullopt when there is none or the
// directory cannot be read.
std::optional<std::string> find_entry(const std::string& dir, const std::string& name);

}  // namespace vorkel

// Case of ASCII letters. Names on a disc may hold any byte (Shift-JIS
// among them), so case is changed for a to z only and every other byte is
// left as it is.
#pragma once

#include <string>
#include <string_view>

namespace vorkel {

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string upper_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace vorkel

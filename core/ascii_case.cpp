/*
 * Upper-cases a copy or compares two strings byte by byte, independent of locale.
 */
#include "core/ascii_case.h"

#include <cstddef>

namespace vorkel {

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Equal sizes keep b[i] in range below; two empty strings match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace vorkel

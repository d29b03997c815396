// The faithful converter's console: standard output as a text stream, where
// each line feed goes out as CR LF, a lone CR stays one byte and every other
// byte (Shift-JIS included) passes unchanged.
#pragma once

#include <cstdio>
#include <string_view>

namespace vorkel {

class Console {
public:
    // nullptr drops everything written.
    explicit Console(std::FILE* out = stdout) : out_(out) {}
    void write(std::string_view text);
    void flush();

private:
    std::FILE* out_;
};

}  // namespace vorkel

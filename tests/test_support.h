// Shared helpers for the tests: temporary directories, running the real
// executable, reading files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorkel::testing {

// A fresh directory under the system temp dir, removed with its contents
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<std::uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);
// Names of the entries of `dir`, sorted.
std::vector<std::string> list_dir(const std::string& dir);

struct RunResult {
    int exit_code = -1;
    std::string out;  // the exact bytes on standard output
};

// Copies the real executable into `dir` (output goes beside it) and runs it
// there with `args`, in working directory `cwd` (default: `dir`), with the
// environment `env` (NAME=VALUE entries) replacing the test's own. A non-zero
// `address_space_limit` caps the child's virtual memory (RLIMIT_AS) in bytes
// and sends its standard error to /dev/null.
std::string install_executable(const std::string& dir);
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& cwd = "",
                      std::uint64_t address_space_limit = 0);

// Writes `bytes` to `path`, creating or truncating it; throws on failure.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The Shift-JIS (code page 932) bytes of UTF-8 text, converted by the C
// library's iconv, independently of the program's own byte strings.
std::string sjis(std::string_view utf8);
// Text as the program puts it on the console: every LF becomes CR LF.
std::string crlf(std::string_view text);

// True when this binary (and so the program beside it) is built with
// AddressSanitizer, which cannot run under an address-space limit.
bool built_with_asan();

// An uncompressed 8-bit BMP file taken apart, with only the checks needed to
// index it safely; the tests compare the fields themselves.
struct Bmp {
    std::uint32_t file_size = 0;
    std::uint32_t pixel_offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bits = 0;
    std::array<std::array<std::uint8_t, 4>, 256> palette{};  // B, G, R, 0
    std::vector<std::uint8_t> pixels;                         // top row first, no padding
    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};
// Throws std::runtime_error when `bytes` is too short for what its header says.
Bmp parse_bmp(const std::vector<std::uint8_t>& bytes);

}  // namespace vorkel::testing

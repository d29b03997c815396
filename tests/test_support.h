// Shared helpers for the tests: temporary directories, running the real
// executable, reading files.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/input_file.h"
#include "core/input_kind.h"
#include "core/work_buffers.h"
#include "image/picture.h"
#include "image/picture_file.h"

namespace vorkel::testing {

// A test's own deadline, for a test whose fault would be a wait that never
// returns (a missed wake-up, a loop): if the object is still there after
// `seconds`, the test's process says so on standard error and ends with
// 1, so that the test fails then rather than at the suite's time-out. (A
// thread stuck in a wait cannot be ended on its own.)
class Deadline {
public:
    explicit Deadline(int seconds);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool over_ = false;
    std::thread watch_;  // last: started once the rest is made
};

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

// The first executable `name` in a directory of PATH (/usr/bin:/bin without
// PATH); empty when there is none.
std::string find_on_path(std::string_view name);

// Copies the real executable into `dir` (output goes beside it) and runs it
// there with `args`, in working directory `cwd` (default: `dir`), with the
// environment `env` (NAME=VALUE entries) replacing the test's own. A non-zero
// `address_space_limit` caps the child's virtual memory (RLIMIT_AS) in bytes
// and sends its standard error to /dev/null.
std::string install_executable(const std::string& dir);
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& cwd = "",
                      std::uint64_t address_space_limit = 0);

// The environment the programs' end-to-end runs get: HOME and a plain PATH.
std::vector<std::string> base_env(const std::string& home);
// Runs a program in `home` with standard error joined to standard output.
RunResult run_joined(const std::string& exe, const std::vector<std::string>& args, const std::string& home);
// A picture file as vorkel-pack reads it, PNG or BMP by the name's ending;
// throws std::runtime_error with the reader's reason.
PictureFile read_picture(const std::string& path);
// `p` written back as vorkel-extract writes a picture: an 8-bit indexed PNG
// of its indices, its palette as Colour15 words (entry 0 transparent for a
// frame).
void write_indexed_png(const std::string& path, const PictureFile& p, bool frame = false);

// A run with standard output and standard error kept apart (both pipes,
// so neither is a terminal).
struct SplitRun {
    int exit_code = -1;  // 128 + the signal when one ended it
    int signal = 0;
    bool timed_out = false;
    std::string out, err;
    long peak_rss_kib = 0;  // the child's largest resident set
    // The processor time the child took (user and system): how much work
    // it did, whatever else the machine runs meanwhile.
    double cpu_seconds = 0;
};
// Runs `exe` with `args` in `cwd` with the environment `env` (NAME=VALUE;
// the sanitizers' option variables are passed on when set). A run still
// going after `timeout_seconds` is killed and marked. A non-zero
// `open_files_limit` caps the descriptors the child may hold (RLIMIT_NOFILE).
// A `umask_bits` of 0 or more is the child's umask. A non-zero
// `file_size_limit` caps the size of any file the child writes, in bytes
// (RLIMIT_FSIZE).
SplitRun run_split(const std::string& exe, const std::vector<std::string>& args, std::vector<std::string> env,
                   const std::string& cwd, int timeout_seconds = 120, unsigned open_files_limit = 0,
                   int umask_bits = -1, std::uint64_t file_size_limit = 0);
// The same run, sent `signal_number` once `ready()` (asked every few
// milliseconds while the child runs) first returns true. `signalled` tells
// whether the signal went out before the child ended.
struct SignalledRun : SplitRun {
    bool signalled = false;
};
SignalledRun run_split_signalled(const std::string& exe, const std::vector<std::string>& args,
                                 std::vector<std::string> env, const std::string& cwd, int signal_number,
                                 const std::function<bool()>& ready, int timeout_seconds = 120);

// A directory tree's contents: relative path -> bytes; directories as
// "path/" (no bytes), symbolic links as "path@" (their target). Empty when
// `dir` does not exist.
using Tree = std::map<std::string, std::vector<std::uint8_t>>;
Tree read_tree(const std::string& dir);
// "" when the trees are equal, else the first path in which they differ.
std::string first_difference(const Tree& a, const Tree& b);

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
// True when built with ThreadSanitizer, whose shadow memory a child's
// resident set includes.
bool built_with_tsan();

// An uncompressed 8-bit BMP file taken apart, with only the checks needed to
// index it safely; the tests compare the fields themselves.
struct Bmp {
    std::uint32_t file_size = 0;
    std::uint32_t pixel_offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bits = 0;
    std::array<std::array<std::uint8_t, 4>, 256> palette{};  // B, G, R, 0
    std::vector<std::uint8_t> pixels;                        // top row first, no padding
    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};
// Throws std::runtime_error when `bytes` is too short for what its header says.
Bmp parse_bmp(const std::vector<std::uint8_t>& bytes);

// A picture as a converter handed it to its sink, copied out of the view.
struct CapturedPicture {
    std::string name;  // the faithful converter's file name: stem + ".BMP"
    std::string base_name;
    InputKind kind = InputKind::NotConvertible;
    Numbering numbering = Numbering::None;
    std::int64_t number = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // top row first; empty unless pixels were kept
    std::array<std::uint8_t, kPaletteBytes> palette{};
    int segment = -1, group = -1, index = -1, origin_x = 0, origin_y = 0;
    std::vector<DrawnPiece> pieces;

    std::uint8_t at(int x, int y) const {
        return pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
    }
    // The view again, for the encoders.
    Picture view() const;
    // The BMP file the faithful converter writes for it (pixels must have
    // been kept).
    std::vector<std::uint8_t> bmp() const;
};

// Keeps every picture and count-down step it is given. With keep_pixels
// false only the names and frame data are kept (for runs of thousands of
// frames).
class CapturingSink : public PictureSink {
public:
    explicit CapturingSink(bool keep_pixels = true) : keep_pixels_(keep_pixels) {}
    void picture(const Picture& picture) override;
    void progress(int remaining) override { countdown.push_back(remaining); }

    std::vector<CapturedPicture> pictures;
    std::vector<int> countdown;

private:
    bool keep_pixels_;
};

// One conversion in memory: `file` as the input, `bank` as the PaletteBank
// (zeros when empty; else copied to its start), with fresh buffers.
struct InMemoryConversion {
    std::vector<CapturedPicture> pictures;
    std::vector<int> countdown;
    std::int64_t end_position = 0;  // the input's position when the converter returned
};
InMemoryConversion convert_in_memory(InputKind kind, const std::vector<std::uint8_t>& file, std::string_view base_name,
                                     const std::vector<std::uint8_t>& bank = {}, bool keep_pixels = true);

}  // namespace vorkel::testing

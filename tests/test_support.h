// Shared helpers for the tests: temporary directories, running the real
// executable, reading files.
#pragma once

#include <cstdint>
#include <string>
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
// environment `env` (NAME=VALUE entries) replacing the test's own.
std::string install_executable(const std::string& dir);
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& cwd = "");

}  // namespace vorkel::testing

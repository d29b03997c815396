// Writing into the output directory, safely whatever the names on the disc:
// every directory below OUTDIR is made and opened one component at a time,
// never through a symbolic link; every file is written to a temporary name
// in its directory and renamed into place only when it is complete, so a
// full disk, an error or an interruption leaves no half-written file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vorkel::frontend {

enum class Existing { LeaveAlone, Overwrite, Skip };

enum class WriteResult { Written, LeftAlone, Skipped, Failed };

class OutputTree {
public:
    // Opens OUTDIR, making it (and its parents) when missing. Throws
    // std::runtime_error with the reason when that fails.
    OutputTree(const std::string& outdir, Existing existing);
    ~OutputTree();
    OutputTree(const OutputTree&) = delete;
    OutputTree& operator=(const OutputTree&) = delete;

    // The directory OUTDIR/rel ("" for OUTDIR), made where missing; a
    // descriptor owned by the tree, or -1 with `error` set. `rel` uses '/'
    // between components; "", "." and ".." are refused as components.
    // Every call that gives a descriptor for a non-empty `rel` is matched
    // by one release(rel) once its writes there are done: a directory's
    // descriptor stays open only while it has a user, so a tree of
    // thousands of folders never holds more than its writers need.
    int directory(const std::string& rel, std::string& error);
    void release(const std::string& rel);

    // True when `name` exists in the directory (a symbolic link counts).
    bool exists(int dir, const std::string& name) const;

    // Writes `bytes` as dir/name by way of a temporary file. With
    // Existing::LeaveAlone an existing file is not replaced (even one that
    // appears while writing); with Skip it is skipped quietly. `name` is one
    // file name: an empty one, "." or "..", and one holding '/' or a NUL byte
    // fail with the reason.
    WriteResult write(int dir, const std::string& name, const std::vector<std::uint8_t>& bytes, std::string& error);

    Existing existing() const { return existing_; }

private:
    int root_ = -1;
    Existing existing_;
    struct Open {
        int fd = -1;
        int users = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Open> dirs_;  // the directories in use
};

}  // namespace vorkel::frontend

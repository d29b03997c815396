// Writing into the output directory, safely whatever the names on the disc:
// every directory below OUTDIR is made and opened one component at a time,
// never through a symbolic link; every file is written whole before it gets
// its name (an unnamed file linked into place, or, where the file system
// has no unnamed files and for a file that replaces another, a temporary
// name renamed into place), so a full disk, an error or an interruption
// leaves no half-written file.
//
// A tree that only looks (TreeMode::Look, for a dry run) makes and writes
// nothing: it answers as a writing tree would, by the same checks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorkel::frontend {

enum class Existing { LeaveAlone, Overwrite, Skip };

// Write: the tree makes directories and writes files. Look: it makes and
// writes nothing, and says what writing would do (a dry run).
enum class TreeMode { Write, Look };

// ReadFrom: the file in the output's place is one the run reads from
// (OutputTree::never_replace); nothing was written.
enum class WriteResult { Written, LeftAlone, Skipped, Failed, ReadFrom };

// A file by device and inode: the same file whichever name or link leads
// to it.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
    bool operator<(const FileId& other) const { return dev != other.dev ? dev < other.dev : ino < other.ino; }
};
// The file `path` leads to, symbolic links followed; nullopt when there is
// none.
std::optional<FileId> file_id(const std::string& path);

// Where a directory lies against the directory SOURCE.
enum class Placement { Outside, Source, InsideSource };
// Where `outdir` (or its nearest existing parent, when it is not there yet)
// lies against `source`: the directories from it up to the root, found
// through "..", are compared with SOURCE by device and inode, so neither
// symbolic links nor ".." in the path can hide SOURCE. Outside when
// `source` is no directory.
Placement outdir_against_source(const std::string& outdir, const std::string& source);

class OutputTree {
public:
    // Opens OUTDIR, making it (and its parents) when missing. Throws
    // std::runtime_error with the reason when that fails. A tree that looks
    // makes nothing: it opens OUTDIR when it is there, and throws when a
    // writing tree could neither open nor make it (something else stands
    // there, or on the way to it, or its nearest parent takes no new entry).
    OutputTree(const std::string& outdir, Existing existing, TreeMode mode = TreeMode::Write);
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
    // A tree that looks gives a directory that is not there yet as one it
    // made (made() is true), whose descriptor is no open file: only this
    // tree's own calls take it.
    int directory(const std::string& rel, std::string& error);
    void release(const std::string& rel);

    // True when `name` exists in the directory (a symbolic link counts).
    bool exists(int dir, const std::string& name) const;
    // True when this tree made the directory OUTDIR/rel ("" for OUTDIR
    // itself): every file in it then comes from this run or from another
    // program writing there at the same time, so asking whether an output
    // is there already tells nothing that putting it in place does not.
    bool made(const std::string& rel) const;

    // Writes `bytes` as dir/name, whole before it has the name: an unnamed
    // file (O_TMPFILE) linked into place, or a temporary file renamed into
    // place. With Existing::LeaveAlone an existing file is not replaced
    // (even one that appears while writing); with Skip it is skipped
    // quietly. `name` is one file name: an empty one, "." or "..", and one
    // holding '/' or a NUL byte fail with the reason. With Overwrite, when
    // what stands at dir/name is a file the run reads from (never_replace),
    // the output is not put in place: ReadFrom.
    // A tree that looks writes nothing and gives what check() gives.
    WriteResult write(int dir, const std::string& name, const std::vector<std::uint8_t>& bytes, std::string& error);

    // What write() and start() find before they write dir/name, and a dry
    // run instead of writing: the name refused (Failed, with the reason);
    // a file there (a symbolic link counts) left alone or skipped by the
    // rule; with Overwrite, a file the run reads from there (ReadFrom) or a
    // directory (Failed); else Written. A tree that looks also asks whether
    // the directory takes a new file, which a write finds out by making
    // one. The write itself still holds to the rule when a file appears
    // meanwhile.
    WriteResult check(int dir, const std::string& name, std::string& error) const;
    bool looks_only() const { return mode_ == TreeMode::Look; }

    // Whether write() may use unnamed files where the file system has them
    // (the default); false writes every file by way of a temporary name, as
    // on a file system without them.
    void use_unnamed_files(bool use) { unnamed_ = use ? Link::Untried : Link::None; }

    // A file written piece by piece, as `write` writes a whole one: to a
    // temporary file in its directory, renamed into place by finish() only
    // once every piece is in. Ended any other way (a failed piece, an error
    // elsewhere, the run interrupted), it removes its temporary file.
    class Stream {
    public:
        Stream() = default;
        ~Stream() { abandon(); }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // True between a start that gave Written and finish() or abandon().
        bool open() const { return fd_ >= 0; }
        // Appends `text`; false with `error` set when it cannot be written
        // (the stream is then abandoned).
        bool append(std::string_view text, std::string& error);
        // Renames the complete file into place, under the tree's rule for
        // an existing file.
        WriteResult finish(std::string& error);
        // Removes the temporary file; nothing is left of the stream.
        void abandon();

    private:
        friend class OutputTree;
        bool flush(std::string& error);
        const OutputTree* tree_ = nullptr;
        int dir_ = -1;
        int fd_ = -1;
        std::string temp_, name_;
        std::string buffer_;  // appended text not yet written
    };
    // Starts `stream` as dir/name. Written: it is open for its pieces;
    // LeftAlone or Skipped: the file is there and stays (nothing opened);
    // Failed: `error` says why. A tree that looks opens no stream and gives
    // what check() gives.
    WriteResult start(int dir, const std::string& name, Stream& stream, std::string& error) const;

    // A file with no name in OUTDIR, for a run's scratch data: gone from the
    // disk once closed. -1 with `error` set when it cannot be made.
    int unnamed_file(std::string& error) const;

    Existing existing() const { return existing_; }

    // From now on no directory that is the directory `source` or lies
    // inside it is given out (nor made inside it): its files are never
    // replaced and nothing is added to it, whichever names lead there from
    // OUTDIR. Nothing changes when `source` is no directory (a disc image).
    void keep_out_of(const std::string& source);

    // From now on the file `id` (a disc image, its CUE sheet, a palette
    // file, an edited picture) is never replaced by an output, whatever
    // name or link leads to it. Safe from any thread.
    void never_replace(FileId id);

private:
    // Makes a temporary file in `dir`: its descriptor and name, or -1 with
    // `error` set.
    static int make_temp(int dir, std::string& temp, std::string& error);
    // Renames a complete temporary file to `name` under the rule for an
    // existing file, removing it when that fails, or when what stands there is a file
    // the run reads from.
    WriteResult put_in_place(int dir, const std::string& temp, const std::string& name, std::string& error) const;
    // write() by way of an unnamed file; nullopt when the file system or
    // the system refuses one or its link, and nothing was made.
    std::optional<WriteResult> write_unnamed(int dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                                             std::string& error);
    // Gives the complete unnamed file open at `fd` the name dir/name,
    // never replacing a file: 0, or the errno.
    int link_unnamed(int fd, int dir, const std::string& name);

    // Why the directory open at `fd` may not be written into, or nullptr.
    const char* kept_out(int fd) const;
    // Whether `id` is a file never to be replaced (never_replace).
    bool reads_from(FileId id) const;

    // The descriptor a tree that looks gives for a directory it would make:
    // none that open() returns.
    static constexpr int kToBeMade = 0x7fffffff;

    // How an unnamed file gets its name: not tried yet, by its descriptor
    // (AT_EMPTY_PATH), through /proc/self/fd, or not at all.
    enum class Link { Untried, EmptyPath, Proc, None };
    std::atomic<Link> unnamed_{Link::Untried};

    int root_ = -1;
    bool root_made_ = false;  // the tree made OUTDIR
    bool guarded_ = false;
    bool root_inside_ = false;  // OUTDIR itself is SOURCE or inside it
    dev_t guard_dev_ = 0;
    ino_t guard_ino_ = 0;
    Existing existing_;
    TreeMode mode_;
    struct Open {
        int fd = -1;
        int users = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Open> dirs_;  // the directories in use
    std::set<std::string> made_;        // the directories the tree made
    std::set<FileId> read_from_;        // never replaced (never_replace)
};

}  // namespace vorkel::frontend

#include "frontend/output_tree.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "core/file_io.h"
#include "core/paths.h"
#include "frontend/source.h"

namespace vorkel::frontend {
namespace {

std::string reason(int err) { return std::strerror(err); }

// Renames without replacing: renameat2's RENAME_NOREPLACE, or, where the
// file system does not have it, a hard link and an unlink (the page's C
// library has no renameat2 at all).
int rename_noreplace(int dir, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    if (::linkat(dir, from, dir, to, 0) != 0) return -1;
    ::unlinkat(dir, from, 0);
    return 0;
}

std::atomic<unsigned long> temp_counter{0};

// Why `name` cannot be one file in its directory, "" when it can: the
// listing's rule (unusable_name_part), kept here for every name a program
// writes.
std::string unusable_file_name(const std::string& name) {
    const char* why = unusable_name_part(name, NameUse::Directory);
    return why == nullptr ? std::string() : std::string("unusable file name: ") + why;
}

// Where the directory open at `fd` (taken, closed here) lies against the
// directory with device `dev` and inode `ino`; `itself` false when `fd` is
// the nearest existing parent of the directory asked about.
Placement placement_of(int fd, bool itself, dev_t dev, ino_t ino) {
    Placement where = Placement::Outside;
    // The depth bound only guards against a file system whose ".." never
    // reaches a root.
    for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) break;
        if (st.st_dev == dev && st.st_ino == ino) {
            where = depth == 0 && itself ? Placement::Source : Placement::InsideSource;
            break;
        }
        const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat parent_st {};
        const bool at_root = parent < 0 || ::fstat(parent, &parent_st) != 0 ||
                             (parent_st.st_dev == st.st_dev && parent_st.st_ino == st.st_ino);
        ::close(fd);
        fd = parent;
        if (at_root) break;
    }
    if (fd >= 0) ::close(fd);
    return where;
}

// `path`, or its nearest existing parent when it is not there yet (the
// directory it would be made in), opened as a path only: no read access is
// needed. `itself` tells which. -1 when not even "." opens.
int open_or_parent(std::string path, bool& itself) {
    itself = true;
    for (;;) {
        const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 || path.empty() || path == "/") return fd;
        itself = false;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
    }
}

constexpr const char* kInsideSource = "inside SOURCE, which is never written to";

}  // namespace

std::optional<FileId> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

Placement outdir_against_source(const std::string& outdir, const std::string& source) {
    struct stat src {};
    if (::stat(source.c_str(), &src) != 0 || !S_ISDIR(src.st_mode)) return Placement::Outside;
    bool itself = false;
    const int fd = open_or_parent(outdir, itself);
    return placement_of(fd, itself, src.st_dev, src.st_ino);
}

void OutputTree::keep_out_of(const std::string& source) {
    struct stat src {};
    if (::stat(source.c_str(), &src) != 0 || !S_ISDIR(src.st_mode)) return;
    guard_dev_ = src.st_dev;
    guard_ino_ = src.st_ino;
    guarded_ = true;
    // An OUTDIR still to be made lies where its nearest parent does, which
    // outdir_against_source has looked at.
    root_inside_ = root_ != kToBeMade &&
                   placement_of(::fcntl(root_, F_DUPFD_CLOEXEC, 0), true, src.st_dev, src.st_ino) != Placement::Outside;
}

void OutputTree::never_replace(FileId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    read_from_.insert(id);
}

bool OutputTree::reads_from(FileId id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_from_.count(id) > 0;
}

const char* OutputTree::kept_out(int fd) const {
    if (!guarded_) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot tell where it lies";
    return st.st_dev == guard_dev_ && st.st_ino == guard_ino_ ? kInsideSource : nullptr;
}

OutputTree::OutputTree(const std::string& outdir, Existing existing, TreeMode mode) : existing_(existing), mode_(mode) {
    if (mode == TreeMode::Look) {
        root_ = ::open(outdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root_ >= 0) return;
        if (errno != ENOENT) throw std::runtime_error(reason(errno));
        // It would be made, in its nearest existing parent.
        bool itself = false;
        const int parent = open_or_parent(outdir, itself);
        if (parent < 0) throw std::runtime_error(reason(errno));
        const bool takes = ::faccessat(parent, ".", W_OK | X_OK, AT_EACCESS) == 0;
        const int err = errno;
        ::close(parent);
        if (!takes) throw std::runtime_error(reason(err));
        root_ = kToBeMade;
        root_made_ = true;
        return;
    }
    std::error_code ec;
    root_made_ = std::filesystem::create_directories(outdir, ec);
    root_ = ::open(outdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) throw std::runtime_error(ec ? ec.message() : reason(errno));
}

OutputTree::~OutputTree() {
    for (auto& [rel, open] : dirs_)
        if (open.fd != kToBeMade) ::close(open.fd);
    if (root_ >= 0 && root_ != kToBeMade) ::close(root_);
}

int OutputTree::directory(const std::string& rel, std::string& error) {
    if (root_inside_) {
        error = kInsideSource;
        return -1;
    }
    if (rel.empty()) return root_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = dirs_.find(rel); it != dirs_.end()) {
        ++it->second.users;
        return it->second.fd;
    }
    // The components on the way that no one uses are opened only to reach
    // the next one, and closed then.
    int parent = root_;
    bool own_parent = false;
    auto drop_parent = [&] {
        if (own_parent) ::close(parent);
        own_parent = false;
    };
    std::string so_far;
    for (const std::string& part : path_components(rel)) {
        if (unusable_name_part(part, NameUse::Directory) != nullptr) {
            error = "unusable directory name";
            drop_parent();
            return -1;
        }
        so_far = join_path(so_far, part);
        if (auto it = dirs_.find(so_far); it != dirs_.end()) {
            drop_parent();
            parent = it->second.fd;
            continue;
        }
        if (parent == kToBeMade) {  // looking: inside a directory that would be made
            made_.insert(so_far);
            continue;
        }
        const bool writes = mode_ == TreeMode::Write;
        const bool made_now = writes && ::mkdirat(parent, part.c_str(), 0777) == 0;
        if (writes && !made_now && errno != EEXIST) {
            error = reason(errno);
            drop_parent();
            return -1;
        }
        // O_NOFOLLOW: a symbolic link standing there is not followed.
        const int fd = ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && !writes && errno == ENOENT) {
            // It would be made here, as mkdirat makes it.
            if (::faccessat(parent, ".", W_OK | X_OK, AT_EACCESS) != 0) {
                error = reason(errno);
                drop_parent();
                return -1;
            }
            drop_parent();
            parent = kToBeMade;
            made_.insert(so_far);
            continue;
        }
        if (fd < 0) {
            const int err = errno;
            struct stat st {};
            const bool link = ::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            error = link ? std::string("a symbolic link stands in its place, not followed") : reason(err);
            drop_parent();
            return -1;
        }
        drop_parent();
        parent = fd;
        own_parent = true;
        // OUTDIR lies outside SOURCE, so a folder below it lies inside
        // SOURCE only below SOURCE itself: checked before anything is made
        // in it.
        if (const char* why = kept_out(parent)) {
            error = why;
            drop_parent();
            return -1;
        }
        if (made_now) made_.insert(so_far);
    }
    dirs_[rel] = Open{parent, 1};
    return parent;
}

void OutputTree::release(const std::string& rel) {
    if (rel.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = dirs_.find(rel);
    if (it == dirs_.end() || --it->second.users > 0) return;
    if (it->second.fd != kToBeMade) ::close(it->second.fd);
    dirs_.erase(it);
}

bool OutputTree::exists(int dir, const std::string& name) const {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool OutputTree::made(const std::string& rel) const {
    if (rel.empty()) return root_made_;
    std::lock_guard<std::mutex> lock(mutex_);
    return made_.count(rel) > 0;
}

int OutputTree::make_temp(int dir, std::string& temp, std::string& error) {
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = ".vorkel-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter++);
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) error = reason(errno);
    return fd;
}

WriteResult OutputTree::put_in_place(int dir, const std::string& temp, const std::string& name,
                                     std::string& error) const {
    // What stands in the output's place is looked at without following a
    // link: a rename replaces the link, not what it leads to. Only a rename
    // that replaces needs it; one that does not fails on any file there.
    // check() looked before the file was written; this look is for a file
    // put there meanwhile.
    struct stat there {};
    if (existing_ == Existing::Overwrite && ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        reads_from(FileId{there.st_dev, there.st_ino})) {
        ::unlinkat(dir, temp.c_str(), 0);
        return WriteResult::ReadFrom;
    }
    const int renamed = existing_ == Existing::Overwrite ? ::renameat(dir, temp.c_str(), dir, name.c_str())
                                                         : rename_noreplace(dir, temp.c_str(), name.c_str());
    if (renamed != 0) {
        const int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        if (err == EEXIST) return existing_ == Existing::Skip ? WriteResult::Skipped : WriteResult::LeftAlone;
        error = reason(err);
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

WriteResult OutputTree::check(int dir, const std::string& name, std::string& error) const {
    if (std::string why = unusable_file_name(name); !why.empty()) {
        error = std::move(why);
        return WriteResult::Failed;
    }
    // A directory that a tree that looks would make holds nothing yet.
    if (dir == kToBeMade) return WriteResult::Written;
    // Looked at without following a link: a rename replaces the link, not
    // what it leads to.
    struct stat there {};
    if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (existing_ != Existing::Overwrite) {
            return existing_ == Existing::Skip ? WriteResult::Skipped : WriteResult::LeftAlone;
        }
        if (reads_from(FileId{there.st_dev, there.st_ino})) return WriteResult::ReadFrom;
        // A file is never renamed over a directory.
        if (S_ISDIR(there.st_mode)) {
            error = reason(EISDIR);
            return WriteResult::Failed;
        }
    }
    if (mode_ == TreeMode::Look && ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        error = reason(errno);
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

int OutputTree::link_unnamed(int fd, int dir, const std::string& name) {
    // Errors that say this way of linking is not to be had here, rather
    // than that this link failed.
    const auto refused = [](int err) {
        return err == ENOENT || err == EPERM || err == EACCES || err == EINVAL || err == EOPNOTSUPP;
    };
    const Link how = unnamed_.load(std::memory_order_relaxed);
    if (how == Link::Untried || how == Link::EmptyPath) {
        // Needs CAP_DAC_READ_SEARCH on most kernels: ENOENT without it.
        if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) {
            unnamed_.store(Link::EmptyPath, std::memory_order_relaxed);
            return 0;
        }
        if (how == Link::EmptyPath || !refused(errno)) return errno;
    }
    if (how == Link::Untried || how == Link::Proc) {
        char path[48];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, path, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            unnamed_.store(Link::Proc, std::memory_order_relaxed);
            return 0;
        }
        if (how == Link::Proc || !refused(errno)) return errno;
    }
    unnamed_.store(Link::None, std::memory_order_relaxed);
    return -1;
}

std::optional<WriteResult> OutputTree::write_unnamed(int dir, const std::string& name,
                                                     const std::vector<std::uint8_t>& bytes, std::string& error) {
    if (unnamed_.load(std::memory_order_relaxed) == Link::None) return std::nullopt;
    // Made with the mode a named file gets (0666 less the umask). Any
    // failure here leaves the file to the temporary name, which says its
    // own reason when it fails as well.
    const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return std::nullopt;
    if (const int err = write_all(fd, bytes); err != 0) {
        ::close(fd);
        error = reason(err);
        return WriteResult::Failed;
    }
    // The link never replaces what stands at `name`, a symbolic link
    // included: EEXIST is the rule for an existing file, with no look first.
    const int linked = link_unnamed(fd, dir, name);
    if (linked < 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (linked != 0) {
        ::close(fd);
        if (linked == EEXIST) return existing_ == Existing::Skip ? WriteResult::Skipped : WriteResult::LeftAlone;
        error = reason(linked);
        return WriteResult::Failed;
    }
    if (::close(fd) != 0) {
        // A file system that tells of a failed write only now: the file in
        // place may not be whole.
        error = reason(errno);
        ::unlinkat(dir, name.c_str(), 0);
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

WriteResult OutputTree::write(int dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                              std::string& error) {
    if (const WriteResult r = check(dir, name, error); r != WriteResult::Written || looks_only()) return r;
    // A file that replaces another goes by a temporary name: only a rename
    // replaces in one step.
    if (existing_ != Existing::Overwrite) {
        if (const std::optional<WriteResult> r = write_unnamed(dir, name, bytes, error)) return *r;
    }
    std::string temp;
    const int fd = make_temp(dir, temp, error);
    if (fd < 0) return WriteResult::Failed;
    int err = write_all(fd, bytes);
    const bool written = err == 0;
    if (::close(fd) != 0 && written) err = errno;
    if (err != 0) {
        ::unlinkat(dir, temp.c_str(), 0);
        error = reason(err);
        return WriteResult::Failed;
    }
    return put_in_place(dir, temp, name, error);
}

WriteResult OutputTree::start(int dir, const std::string& name, Stream& stream, std::string& error) const {
    stream.abandon();
    if (const WriteResult r = check(dir, name, error); r != WriteResult::Written || looks_only()) return r;
    std::string temp;
    const int fd = make_temp(dir, temp, error);
    if (fd < 0) return WriteResult::Failed;
    stream.tree_ = this;
    stream.dir_ = dir;
    stream.fd_ = fd;
    stream.temp_ = std::move(temp);
    stream.name_ = name;
    return WriteResult::Written;
}

int OutputTree::unnamed_file(std::string& error) const {
    int fd = ::openat(root_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without O_TMPFILE: a temporary name, removed at once.
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = ".vorkel-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter++);
        fd = ::openat(root_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = reason(errno);
        return -1;
    }
    ::unlinkat(root_, temp.c_str(), 0);
    return fd;
}

// Pieces are gathered up to this many bytes before they are written.
constexpr std::size_t kStreamBuffer = std::size_t{64} << 10;

bool OutputTree::Stream::flush(std::string& error) {
    const int err =
        write_all(fd_, ConstByteSpan(reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()));
    buffer_.clear();
    if (err == 0) return true;
    error = reason(err);
    abandon();
    return false;
}

bool OutputTree::Stream::append(std::string_view text, std::string& error) {
    if (fd_ < 0) {
        error = "not open";
        return false;
    }
    buffer_.append(text);
    return buffer_.size() < kStreamBuffer || flush(error);
}

WriteResult OutputTree::Stream::finish(std::string& error) {
    if (fd_ < 0) {
        error = "not open";
        return WriteResult::Failed;
    }
    if (!flush(error)) return WriteResult::Failed;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        error = reason(errno);
        ::unlinkat(dir_, temp_.c_str(), 0);
        return WriteResult::Failed;
    }
    return tree_->put_in_place(dir_, temp_, name_, error);
}

void OutputTree::Stream::abandon() {
    buffer_ = {};
    if (fd_ < 0) return;
    ::close(std::exchange(fd_, -1));
    ::unlinkat(dir_, temp_.c_str(), 0);
}

}  // namespace vorkel::frontend

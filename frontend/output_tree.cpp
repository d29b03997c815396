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

#include "core/toolbox.h"

namespace vorkel::frontend {
namespace {

std::string reason(int err) { return std::strerror(err); }

// Renames without replacing: renameat2's RENAME_NOREPLACE, or, where the
// file system does not have it, a hard link and an unlink.
int rename_noreplace(int dir, const char* from, const char* to) {
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::linkat(dir, from, dir, to, 0) != 0) return -1;
    ::unlinkat(dir, from, 0);
    return 0;
}

std::atomic<unsigned long> temp_counter{0};

// Why `name` cannot be one file in its directory, or nullptr when it can.
const char* unusable_file_name(const std::string& name) {
    if (name.empty()) return "unusable file name: empty";
    if (name == "." || name == "..") return "unusable file name: . or ..";
    if (name.find('/') != std::string::npos) return "unusable file name: '/' in it";
    if (name.find('\0') != std::string::npos) return "unusable file name: a NUL byte in it";
    return nullptr;
}

}  // namespace

OutputTree::OutputTree(const std::string& outdir, Existing existing) : existing_(existing) {
    std::error_code ec;
    std::filesystem::create_directories(outdir, ec);
    root_ = ::open(outdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) throw std::runtime_error(ec ? ec.message() : reason(errno));
}

OutputTree::~OutputTree() {
    for (auto& [rel, open] : dirs_) ::close(open.fd);
    if (root_ >= 0) ::close(root_);
}

int OutputTree::directory(const std::string& rel, std::string& error) {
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
        if (part.empty() || part == "." || part == "..") {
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
        if (::mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = reason(errno);
            drop_parent();
            return -1;
        }
        // O_NOFOLLOW: a symbolic link standing there is not followed.
        const int fd = ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    }
    dirs_[rel] = Open{parent, 1};
    return parent;
}

void OutputTree::release(const std::string& rel) {
    if (rel.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = dirs_.find(rel);
    if (it == dirs_.end() || --it->second.users > 0) return;
    ::close(it->second.fd);
    dirs_.erase(it);
}

bool OutputTree::exists(int dir, const std::string& name) const {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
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

WriteResult OutputTree::write(int dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                              std::string& error) {
    if (const char* why = unusable_file_name(name)) {
        error = why;
        return WriteResult::Failed;
    }
    if (existing_ != Existing::Overwrite && exists(dir, name)) {
        return existing_ == Existing::Skip ? WriteResult::Skipped : WriteResult::LeftAlone;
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
    if (const char* why = unusable_file_name(name)) {
        error = why;
        return WriteResult::Failed;
    }
    if (existing_ != Existing::Overwrite && exists(dir, name)) {
        return existing_ == Existing::Skip ? WriteResult::Skipped : WriteResult::LeftAlone;
    }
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

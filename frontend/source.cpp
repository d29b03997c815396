#include "frontend/source.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>

#include "converters/converters.h"
#include "converters/palette_bank.h"
#include "core/ascii_case.h"
#include "core/file_names.h"
#include "core/utf8.h"
#include "core/work_buffers.h"
#include "frontend/disc_image.h"

namespace vorkel::frontend {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 64;

// Lists directory `rel` below `root` and the directories below it.
void walk(const fs::path& root, const std::string& rel, SourceListing& out, int depth) {
    std::error_code ec;
    fs::directory_iterator it(rel.empty() ? root : root / rel, ec);
    if (ec) {
        out.unreadable.push_back({rel.empty() ? std::string(".") : path_as_utf8(rel), ec.message()});
        return;
    }
    std::vector<std::string> subdirs;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const std::string file_name = it->path().filename().string();
        const std::string path = rel.empty() ? file_name : rel + "/" + file_name;
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            // Links to directories are not followed, so no walk loops.
            if (!it->is_symlink(type_ec)) subdirs.push_back(path);
            continue;
        }
        // Anything else of a graphics file's name is an input: a link to a
        // file counts as the file, and what is no regular file (a FIFO, a
        // device, a broken link) fails when it is opened, so it is reported
        // rather than passed over.
        if (std::optional<SourceFile> f = source_file(path)) out.files.push_back(std::move(*f));
    }
    if (ec) out.unreadable.push_back({rel.empty() ? std::string(".") : path_as_utf8(rel), ec.message()});
    // A disc is never deep; a tree this deep is not one, and what lies
    // below is reported, not walked.
    for (const std::string& d : subdirs) {
        if (depth >= kMaxDepth) {
            out.unreadable.push_back({path_as_utf8(d), "deeper than " + std::to_string(kMaxDepth) + " levels"});
        } else {
            walk(root, d, out, depth + 1);
        }
    }
}

}  // namespace

SourceListing list_source(const std::string& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) throw std::runtime_error(ec ? ec.message() : "not a directory");
    fs::directory_iterator probe(root, ec);
    if (ec) throw std::runtime_error(ec.message());
    SourceListing out;
    walk(root, "", out, 0);
    std::sort(out.files.begin(), out.files.end(), shown_order);
    return out;
}

std::vector<SourceFile> select_files(const std::vector<SourceFile>& files, const std::vector<std::string>& include,
                                     const std::vector<std::string>& exclude) {
    auto matches = [](const std::vector<std::string>& globs, const std::string& path) {
        return std::any_of(globs.begin(), globs.end(),
                           [&](const std::string& g) { return ::fnmatch(g.c_str(), path.c_str(), FNM_CASEFOLD) == 0; });
    };
    std::vector<SourceFile> out;
    for (const SourceFile& f : files) {
        if (!include.empty() && !matches(include, f.relative)) continue;
        if (matches(exclude, f.relative)) continue;
        out.push_back(f);
    }
    return out;
}

void Source::read_files(const std::vector<SourceFile>& files, const TakeFile& take) const {
    for (std::size_t k = 0; k < files.size(); ++k) {
        auto input = std::make_unique<InputFile>();
        std::string error;
        if (!open(files[k].stored, *input, error)) input.reset();
        if (!take(k, std::move(input), error)) return;
    }
}

namespace {

// Whether `path` is `root` or lies below it; both canonical.
bool lies_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

class DirectorySource : public Source {
public:
    explicit DirectorySource(std::string root) : root_(std::move(root)) {
        std::error_code ec;
        canonical_root_ = fs::canonical(root_, ec);
        if (ec) throw std::runtime_error(ec.message());
    }
    SourceListing list() const override { return list_source(root_); }

    // Every file a program reads from the directory comes through here. A
    // symbolic link is followed only when what it leads to lies inside
    // SOURCE: a link on a disc copy to a private file must not hand that
    // file's bytes to the pictures. The path is resolved first and the
    // resolved path opened with O_NOFOLLOW, so a file swapped for a link
    // after the check fails to open instead of being followed; only a
    // directory inside SOURCE swapped at that moment could still lead out.
    // The open never blocks (a FIFO opens at once) and only a regular file
    // is read.
    bool open(const std::string& relative, InputFile& input, std::string& error) const override {
        std::error_code ec;
        const fs::path resolved = fs::canonical(fs::path(root_) / relative, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        if (!lies_within(resolved, canonical_root_)) {
            error = "a symbolic link to outside SOURCE";
            return false;
        }
        const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "not a regular file";
            ::close(fd);
            return false;
        }
        std::FILE* f = ::fdopen(fd, "rb");
        if (f == nullptr) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        input.attach(f);
        return true;
    }
    std::optional<std::string> root_entry(const std::string& name) const override { return find_entry(root_, name); }

private:
    std::string root_;
    fs::path canonical_root_;
};

// A disc image's directory is walked once, when the source is opened: the
// listing keeps each file's size and where its data lies, so opening a
// listed file reads its sectors alone, and read_files walks the file
// system once more to read many files in the order their data lies.
class ImageSource : public Source {
public:
    ImageSource(std::unique_ptr<SectorReader> reader, std::vector<ImageEntry> entries)
        : reader_(std::move(reader)), entries_(std::move(entries)) {
        // A name met twice (a crafted directory) opens the first, as a walk finds it.
        for (std::size_t k = 0; k < entries_.size(); ++k) by_path_.emplace(entries_[k].path, k);
    }

    SourceListing list() const override {
        SourceListing out;
        for (const ImageEntry& e : entries_) {
            if (std::optional<SourceFile> f = source_file(e.path)) {
                f->size = e.size;
                out.files.push_back(std::move(*f));
            }
        }
        std::sort(out.files.begin(), out.files.end(), shown_order);
        return out;
    }
    bool open(const std::string& relative, InputFile& input, std::string& error) const override {
        const auto it = by_path_.find(relative);
        if (it == by_path_.end()) {
            error = "not in the image";
            return false;
        }
        try {
            input.take_memory(read_listed_file(*reader_, entries_[it->second]));
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        return true;
    }
    void read_files(const std::vector<SourceFile>& files, const TakeFile& take) const override {
        // A graphics file is read only as far as its kind's converter reads
        // (it cannot tell the rest from the whole file), any other whole.
        std::vector<ImageRead> reads;
        reads.reserve(files.size());
        for (const SourceFile& f : files) {
            reads.push_back(
                {f.stored, f.kind != nullptr ? f.kind->max_read_bytes : std::numeric_limits<std::int64_t>::max()});
        }
        read_image_files(*reader_, reads,
                         [&](std::size_t index, std::vector<std::uint8_t> bytes, const std::string& reason) {
                             std::unique_ptr<InputFile> input;
                             if (reason.empty()) {
                                 input = std::make_unique<InputFile>();
                                 input->take_memory(std::move(bytes));
                             }
                             return take(index, std::move(input), reason);
                         });
    }
    std::optional<std::string> root_entry(const std::string& name) const override {
        std::optional<std::string> found;
        for (const ImageEntry& e : entries_) {
            if (e.path.find('/') != std::string::npos) continue;
            if (e.path == name) return e.path;
            if (iequals_ascii(e.path, name) && (!found || e.path < *found)) found = e.path;
        }
        return found;
    }

private:
    std::unique_ptr<SectorReader> reader_;
    std::vector<ImageEntry> entries_;
    std::map<std::string, std::size_t> by_path_;  // stored path -> its entry
};

}  // namespace

std::vector<std::uint8_t> palette_bank_from(const Source& from) {
    InputFile pal, zero;
    std::string error;
    for (const auto& [name, input] : {std::pair{"PAL.BIN", &pal}, std::pair{"0", &zero}}) {
        const auto found = from.root_entry(name);
        if (!found) throw std::runtime_error(std::string(name) + " is missing");
        if (!from.open(*found, *input, error)) throw std::runtime_error(*found + ": " + error);
    }
    WorkBuffers b;
    b.palette_bank.allocate(kPaletteBankBytes);
    fill_palette_bank(b, pal, zero);
    return std::vector<std::uint8_t>(b.palette_bank.begin(), b.palette_bank.end());
}

std::unique_ptr<Source> open_directory_source(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) throw std::runtime_error(ec ? ec.message() : "not a directory");
    return std::make_unique<DirectorySource>(path);
}

std::unique_ptr<Source> open_source(const std::string& path, std::vector<std::string>* image_files) {
    std::optional<ImageTrack> found = find_image_track(path);
    if (!found) return open_directory_source(path);
    if (image_files != nullptr) {
        image_files->push_back(path);
        if (found->path != path) image_files->push_back(found->path);
    }
    const std::string track = found->track;
    std::unique_ptr<SectorReader> reader = SectorReader::open(std::move(*found));
    try {
        return open_image_source(std::move(reader));
    } catch (const std::runtime_error& e) {
        // Which track of the sheet could not be read.
        if (track.empty()) throw;
        throw std::runtime_error(track + ": " + e.what());
    }
}

std::unique_ptr<Source> open_image_source(std::unique_ptr<SectorReader> reader) {
    std::vector<ImageEntry> entries = list_image(*reader);
    return std::make_unique<ImageSource>(std::move(reader), std::move(entries));
}

}  // namespace vorkel::frontend

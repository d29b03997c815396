/*
 * Puts one reading interface over two stores of edited pictures. DirectoryTree passes each call on
 * to the file system or to a disc reader and caches nothing, so its answers follow the disc.
 * MemoryTree settles its contents in the constructor, which sorts out paths that could not stand
 * side by side as files; afterwards its reads strip the root and look the path up exactly, and its
 * listings walk the part of the sorted map below a prefix.
 */
#include "pack/edited_tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/input_file.h"
#include "core/paths.h"
#include "frontend/source.h"

namespace vorkel::pack {
namespace {

// `path` below `root` ("" for the root itself); nullopt when it lies elsewhere.
std::optional<std::string> below(const std::string& root, const std::string& path) {
    if (root.empty()) return path;
    if (path == root) return std::string();
    // The slash keeps a neighbour out: with root "a/b", "a/b/c.png" gives "c.png", but
    // "a/bc/d.png" lies elsewhere.
    const std::string prefix = root.back() == '/' ? root : root + "/";
    if (!path.starts_with(prefix)) return std::nullopt;
    return path.substr(prefix.size());
}

}  // namespace

bool DirectoryTree::is_directory() const {
    struct stat st {};
    // stat follows links, so a link to a directory counts as one.
    return ::stat(root().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<EditedTree::Entry> DirectoryTree::list(const std::string& dir) const {
    std::vector<Entry> entries;
    std::error_code ec;
    // The error_code forms do not throw. A failure to open gives an empty list, and one on the way
    // ends the list with the entries found so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // The type test has its own error code, so an entry whose type cannot be told is listed as
        // not regular and the walk goes on.
        entries.push_back({it->path().filename().string(), it->is_regular_file(type_ec)});
    }
    return entries;
}

WholeFile DirectoryTree::read_picture(const std::string& path, PictureFileFormat format,
                                      const PictureFileBounds& bounds, PictureFile& out, std::string& error) const {
    return read_picture_file_at(path, format, bounds, out, error);
}

WholeFileRead DirectoryTree::read_file(const std::string& path, std::int64_t max_bytes) const {
    return read_regular_file(path, max_bytes);
}

std::optional<frontend::FileId> DirectoryTree::file_id(const std::string& path) const {
    return frontend::file_id(path);
}

MemoryTree::MemoryTree(std::string root, std::vector<File> files) : EditedTree(std::move(root)) {
    for (File& f : files) {
        // `why` holds the first reason found and the later tests are skipped once it is set. Files
        // are taken in the order given, so of two that clash the earlier stays.
        const char* why = f.path.empty() ? "an empty path" : nullptr;
        for (const std::string& part : path_components(f.path)) {
            if (why == nullptr) why = frontend::unusable_name_part(part, frontend::NameUse::ZipEntry);
        }
        if (why == nullptr && files_.contains(f.path)) why = "given twice";
        // A file where another's path makes a directory, or the other way
        // round, could be neither on disc.
        if (why == nullptr) {
            // Tests each directory the path needs: for "a/b/c.png" first "a", then "a/b" must not
            // be a file already held.
            for (std::size_t slash = f.path.find('/'); slash != std::string::npos && why == nullptr;
                 slash = f.path.find('/', slash + 1)) {
                if (files_.contains(f.path.substr(0, slash))) why = "a file of that name is there";
            }
            // The map is sorted, so keys starting with "a/" stand together and the first key not
            // below "a/" tells whether there are any. With "a/b.png" held, a file "a" is refused.
            const auto next = files_.lower_bound(f.path + "/");
            if (why == nullptr && next != files_.end() && next->first.starts_with(f.path + "/"))
                why = "a directory of that name is there";
        }
        if (why != nullptr) {
            refused_.push_back({std::move(f.path), why});
            continue;
        }
        files_.emplace(std::move(f.path), std::move(f.bytes));
    }
}

// Null for a path outside the root as well as for one not held. The pointer stays good as long as
// the tree, since files_ changes only in the constructor.
const std::vector<std::uint8_t>* MemoryTree::find(const std::string& path) const {
    const std::optional<std::string> rel = below(root(), path);
    if (!rel) return nullptr;
    const auto it = files_.find(*rel);
    return it == files_.end() ? nullptr : &it->second;
}

std::vector<EditedTree::Entry> MemoryTree::list(const std::string& dir) const {
    std::vector<Entry> entries;
    const std::optional<std::string> rel = below(root(), dir);
    if (!rel) return entries;
    const std::string prefix = rel->empty() ? std::string() : *rel + "/";
    std::string last_directory;
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) {
        const std::string rest = it->first.substr(prefix.size());
        // A name without a slash is a file right here; otherwise its first part is a subdirectory.
        // Files of one subdirectory are neighbours in the map, so comparing with the last one is
        // enough to list it once: "a/1.png", "a/2.png" and "b.png" give "a" and "b.png".
        const std::size_t slash = rest.find('/');
        if (slash == std::string::npos) {
            entries.push_back({rest, true});
        } else if (rest.compare(0, slash, last_directory) != 0 || last_directory.size() != slash) {
            last_directory = rest.substr(0, slash);
            entries.push_back({last_directory, false});
        }
    }
    return entries;
}

WholeFile MemoryTree::read_picture(const std::string& path, PictureFileFormat format, const PictureFileBounds& bounds,
                                   PictureFile& out, std::string& error) const {
    out = PictureFile{};
    const std::vector<std::uint8_t>* bytes = find(path);
    if (bytes == nullptr) return WholeFile::Missing;
    InputFile input;
    input.attach_memory(*bytes);
    return read_picture_file_from(input, static_cast<std::int64_t>(bytes->size()), format, bounds, out, error)
               ? WholeFile::Read
               : WholeFile::Failed;
}

WholeFileRead MemoryTree::read_file(const std::string& path, std::int64_t max_bytes) const {
    WholeFileRead r;
    const std::vector<std::uint8_t>* bytes = find(path);
    if (bytes == nullptr) {
        r.outcome = WholeFile::Missing;
        return r;
    }
    if (static_cast<std::int64_t>(bytes->size()) > max_bytes) {
        r.reason = "larger than " + std::to_string(max_bytes) + " bytes";
        return r;
    }
    r.outcome = WholeFile::Read;
    r.bytes = *bytes;
    return r;
}

}  // namespace vorkel::pack

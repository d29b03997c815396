// The edited pictures' tree as vorkel-pack reads it: the directory EDITED
// on disc, or files held in memory by their paths (the page, which has the
// pictures a user dropped on it). Every read of an edited picture, sprite
// sheet or sheet JSON goes through one of these, within the bounds its
// reader gives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "frontend/output_tree.h"
#include "image/picture_file.h"

namespace vorkel::pack {

class EditedTree {
public:
    explicit EditedTree(std::string root) : root_(std::move(root)) {}
    virtual ~EditedTree() = default;
    EditedTree(const EditedTree&) = delete;
    EditedTree& operator=(const EditedTree&) = delete;

    // EDITED as messages name it; the paths asked for are join_path(root(),
    // the path below it), as messages name them too.
    const std::string& root() const { return root_; }
    // Whether EDITED is a directory at all.
    virtual bool is_directory() const = 0;

    struct Entry {
        std::string name;
        bool regular = false;  // a regular file (links followed)
    };
    // The entries of the directory `dir`, in no order; none when it is not
    // there or cannot be read.
    virtual std::vector<Entry> list(const std::string& dir) const = 0;
    // The picture file at `path`, read within `bounds` (read_picture_file_at's
    // outcomes).
    virtual WholeFile read_picture(const std::string& path, PictureFileFormat format, const PictureFileBounds& bounds,
                                   PictureFile& out, std::string& error) const = 0;
    // The regular file at `path`, no longer than `max_bytes`
    // (read_regular_file's outcomes).
    virtual WholeFileRead read_file(const std::string& path, std::int64_t max_bytes) const = 0;
    // The file on disc that `path` is, for an output tree that must never
    // replace it; none for files that are not on disc.
    virtual std::optional<frontend::FileId> file_id(const std::string& path) const = 0;

private:
    std::string root_;
};

// EDITED on disc.
class DirectoryTree : public EditedTree {
public:
    explicit DirectoryTree(std::string edited) : EditedTree(std::move(edited)) {}
    bool is_directory() const override;
    std::vector<Entry> list(const std::string& dir) const override;
    WholeFile read_picture(const std::string& path, PictureFileFormat format, const PictureFileBounds& bounds,
                           PictureFile& out, std::string& error) const override;
    WholeFileRead read_file(const std::string& path, std::int64_t max_bytes) const override;
    std::optional<frontend::FileId> file_id(const std::string& path) const override;
};

// Files held in memory, each by its path below the root ('/' between
// parts). A path with a part that could be no file's name below a
// directory or in a ZIP entry (frontend::unusable_name_part) is refused
// and left out.
class MemoryTree : public EditedTree {
public:
    struct File {
        std::string path;
        std::vector<std::uint8_t> bytes;
    };
    struct Refused {
        std::string path, reason;
    };
    MemoryTree(std::string root, std::vector<File> files);
    // The files left out, in the order given.
    const std::vector<Refused>& refused() const { return refused_; }

    bool is_directory() const override { return true; }
    std::vector<Entry> list(const std::string& dir) const override;
    WholeFile read_picture(const std::string& path, PictureFileFormat format, const PictureFileBounds& bounds,
                           PictureFile& out, std::string& error) const override;
    WholeFileRead read_file(const std::string& path, std::int64_t max_bytes) const override;
    std::optional<frontend::FileId> file_id(const std::string&) const override { return std::nullopt; }

private:
    // By the path as asked for (below root()).
    const std::vector<std::uint8_t>* find(const std::string& path) const;

    std::map<std::string, std::vector<std::uint8_t>> files_;  // by path below the root
    std::vector<Refused> refused_;
};

}  // namespace vorkel::pack

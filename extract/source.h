// What a source holds: its convertible graphics files, found by walking the
// tree, and where its palette files are.
#pragma once

#include <string>
#include <vector>

#include "converters/registry.h"

namespace vorkel::extract {

struct SourceFile {
    std::string relative;  // path below SOURCE as on the disc, '/' between parts
    std::string dir;       // its directory part ("" at the top)
    std::string name;      // NAME: the base name upper-cased, as the faithful converter forms it
    const ConverterKind* kind = nullptr;
};

struct SourceListing {
    std::vector<SourceFile> files;       // in byte order of their relative paths
    std::vector<std::string> unreadable;  // "relative: reason" for directories that could not be read
};

// The base name a file name gives, when the file is a graphics file: its
// name ends in .BIN (any case) with no other '.', and the faithful
// converter's name rules make a convertible base name of it. Empty otherwise.
std::string input_base_name(const std::string& file_name);

// Walks the tree below `root`. Symbolic links to directories are not
// followed. Throws std::runtime_error when `root` cannot be read.
SourceListing list_source(const std::string& root);

// Keeps the files that match an --include pattern (all when there is none)
// and no --exclude pattern; patterns are shell globs on the relative path,
// '*' crossing '/', case ignored.
std::vector<SourceFile> select_files(const std::vector<SourceFile>& files, const std::vector<std::string>& include,
                                     const std::vector<std::string>& exclude);

}  // namespace vorkel::extract

// What a source holds: its convertible graphics files, found by walking the
// tree, and where its palette files are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converters/registry.h"
#include "core/input_file.h"

namespace vorkel::frontend {

// A graphics file of SOURCE. Its path as shown and as its outputs are named
// is in UTF-8 where the source's bytes allow (path_as_utf8: Shift-JIS names
// converted); `stored` keeps the bytes the source holds, to open it by.
struct SourceFile {
    std::string relative;  // path below SOURCE as shown, '/' between parts
    std::string dir;       // its directory part ("" at the top)
    // NAME: the base name upper-cased (a to z), as the faithful converter
    // forms it, from the shown name; from the stored bytes when the shown
    // name would give another kind of file or another screen.
    std::string name;
    const ConverterKind* kind = nullptr;
    std::string stored;  // path below SOURCE as the source holds it
    // Its size in bytes where the listing tells it without reading the file
    // (a disc image's directory says it), else -1.
    std::int64_t size = -1;
    // Why its pictures can have no names below OUTDIR or EDITED (its
    // picture directory has a part usable_name_part refuses), "" when they
    // can; and the same for entries of a ZIP archive. A program reports such
    // a file in its own words and joins nothing of it to a path.
    std::string refused;
    std::string refused_in_zip;
};

// Where a name from a disc or a sheet becomes part of a path: below a
// directory (OUTDIR, EDITED), or in a ZIP archive's entry, which Windows
// extractors also cut at '\'.
enum class NameUse { Directory, ZipEntry };

// Why `part` cannot be one part of a path below a directory or in a ZIP
// entry, or nullptr when it can: an empty part, "." and "..", and one
// holding '/' or a NUL byte everywhere; one holding '\' in a ZIP entry
// (on Linux such a name is an ordinary one). The one rule for every name
// that comes from a disc or a sheet.
const char* unusable_name_part(std::string_view part, NameUse use);

// Why the '/'-separated directory `dir` below OUTDIR, EDITED or the ZIP's
// root ("" for the root itself) cannot be used, "" when it can: "unusable
// directory name", with what is wrong in a ZIP entry alone after it.
std::string unusable_directory(std::string_view dir, NameUse use);

// The file at `stored` (a path below SOURCE as the source holds it), when
// its name is that of a graphics file.
std::optional<SourceFile> source_file(const std::string& stored);
// The order of files in a listing: by shown path, then (two stored names
// that read the same) by stored path.
bool shown_order(const SourceFile& a, const SourceFile& b);

// The directory below OUTDIR (or EDITED) that holds a source file's
// pictures: its own directory, or a folder NAME in it for a kind of several
// pictures. vorkel-extract writes them there, vorkel-pack looks for them
// there, the gallery links to them there.
std::string picture_directory(const SourceFile& file);

// Something that went wrong with one path, and why.
struct Problem {
    std::string path;
    std::string reason;
};

struct SourceListing {
    std::vector<SourceFile> files;    // in shown_order
    std::vector<Problem> unreadable;  // directories that could not be read or lie too deep to walk
};

// The base name a file name gives, when the file is a graphics file: its
// name ends in .BIN (any case) with no other '.', and the faithful
// converter's name rules make a convertible base name of it. Empty otherwise.
std::string input_base_name(const std::string& file_name);

// Walks the tree below `root`, 64 levels deep at most. Symbolic links to
// directories are not followed. Throws std::runtime_error when `root`
// cannot be read.
SourceListing list_source(const std::string& root);

// A file left out because its pictures would land on the same names as an
// earlier one's.
struct LeftOut {
    std::string relative;
    std::string kept;  // the earlier file, which keeps the names
};

// Two files that give the same NAME in one directory would write the same
// pictures: the first of them (in the order given) keeps them, the others
// are left out and noted in `left_out`. Names that read the same in UTF-8
// (Shift-JIS bytes and the UTF-8 spelling of one name) are told apart by
// their bytes there.
std::vector<SourceFile> without_same_outputs(const std::vector<SourceFile>& files, std::vector<LeftOut>& left_out);

// Keeps the files that match an --include pattern (all when there is none)
// and no --exclude pattern; patterns are shell globs on the shown path,
// '*' crossing '/', case ignored.
std::vector<SourceFile> select_files(const std::vector<SourceFile>& files, const std::vector<std::string>& include,
                                     const std::vector<std::string>& exclude);

// What Source::read_files hands on for one of its files: the index of the
// file, its input, or no input and the reason it could not be opened or
// read. False stops the reading.
using TakeFile = std::function<bool(std::size_t index, std::unique_ptr<InputFile> input, const std::string& reason)>;

class SectorReader;

// Where the files come from: a directory tree, or a disc image read in
// place. Opening files is safe from several threads at once.
class Source {
public:
    virtual ~Source() = default;
    virtual SourceListing list() const = 0;
    // Opens a listed file for reading; false with `error` set. Only a
    // regular file inside the source is opened, and opening never blocks.
    virtual bool open(const std::string& relative, InputFile& input, std::string& error) const = 0;
    // Opens or reads every one of `files` and hands it to `take`, once
    // (until `take` stops it), on the calling thread, in the order that reads the source best: a
    // directory's files in the order given, each opened when it is handed
    // on; a disc image's in one walk of its file system, in the order their
    // data lies on it, each read into memory. `take` may block; the source
    // holds no file but the one it is handing on.
    virtual void read_files(const std::vector<SourceFile>& files, const TakeFile& take) const;
    // The entry of the root that `name` names in any case (an exact match
    // first), or nullopt.
    virtual std::optional<std::string> root_entry(const std::string& name) const = 0;
};

// The PaletteBank's bytes from PAL.BIN and 0 in the root of `from` (any
// case). Throws std::runtime_error when either is missing or cannot be
// opened.
std::vector<std::uint8_t> palette_bank_from(const Source& from);

// SOURCE as a directory, an ISO 9660 image, a raw BIN image or a CUE
// sheet. Throws std::runtime_error with the reason when it cannot be read.
// For a disc image, the files it is read from (the CUE sheet and the image
// file it names, or the image file) are added to `image_files` when given.
std::unique_ptr<Source> open_source(const std::string& path, std::vector<std::string>* image_files = nullptr);
std::unique_ptr<Source> open_directory_source(const std::string& path);
// The disc image `reader` reads; throws std::runtime_error with the reason
// when its file system cannot be read.
std::unique_ptr<Source> open_image_source(std::unique_ptr<SectorReader> reader);

}  // namespace vorkel::frontend

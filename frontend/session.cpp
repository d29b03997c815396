#include "frontend/session.h"

#include <optional>
#include <set>
#include <utility>

#include "converters/palette_bank.h"
#include "core/input_file.h"
#include "core/paths.h"
#include "core/work_buffers.h"
#include "frontend/disc_image.h"

namespace vorkel::frontend {
namespace {

// SOURCE, or the --palettes directory (`directory_only`). For a disc image
// `image` is set and its files (the image, and the CUE sheet that names
// it) are added to `read_from`.
std::unique_ptr<Source> open_or_throw(const std::string& path, bool directory_only, bool& image,
                                      std::vector<FileId>& read_from) {
    image = false;
    try {
        if (directory_only) return open_directory_source(path);
        std::vector<std::string> image_files;
        std::unique_ptr<Source> source = open_source(path, &image_files);
        // A directory adds nothing to the list, so an empty list means SOURCE is no disc image.
        image = !image_files.empty();
        for (const std::string& file : image_files) {
            if (const std::optional<FileId> id = file_id(file)) read_from.push_back(*id);
        }
        return source;
    } catch (const SetupError&) {
        // SetupError is a std::exception too; without this handler the next one would wrap it
        // again as ReadSource.
        throw;
    } catch (const std::exception& e) {
        throw SetupError(SetupStep::ReadSource, {path, e.what()});
    }
}

std::vector<std::uint8_t> bank_or_throw(const Source& from, const std::string& where) {
    try {
        return palette_bank_from(from);
    } catch (const std::exception& e) {
        throw SetupError(SetupStep::FindPalettes, {where, e.what()});
    }
}

constexpr const char* kPaletteFileNames[2] = {"PAL.BIN", "0"};

// The whole of the root file `name` of `from`, at most `most` bytes.
bool read_whole(const Source& from, const std::string& name, std::int64_t most, std::vector<std::uint8_t>& bytes,
                std::string& error) {
    const std::optional<std::string> entry = from.root_entry(name);
    if (!entry) {
        error = "missing";
        return false;
    }
    InputFile input;
    if (!from.open(*entry, input, error)) return false;
    bytes.clear();
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        const std::size_t n = input.read(ByteSpan(chunk.data(), chunk.size()));
        if (n == 0) break;
        if (static_cast<std::int64_t>(n) > most - static_cast<std::int64_t>(bytes.size())) {
            error = "larger than " + std::to_string(most) + " bytes";
            return false;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (input.failed()) {
        error = "read error";
        return false;
    }
    return true;
}

// PAL.BIN and 0 of the directory `dir` (`from`), added to `read_from`.
void add_palette_files(const Source& from, const std::string& dir, std::vector<FileId>& read_from) {
    for (const char* name : kPaletteFileNames) {
        const std::optional<std::string> entry = from.root_entry(name);
        if (!entry) continue;
        if (const std::optional<FileId> id = file_id(join_path(dir, *entry))) read_from.push_back(*id);
    }
}

}  // namespace

Session::Session(const SessionOptions& o) : source_path_(o.source) {
    bool image = false;
    source_ = open_or_throw(o.source, false, image, read_from_);
    SourceListing listing;
    try {
        listing = source_->list();
    } catch (const std::exception& e) {
        throw SetupError(SetupStep::ReadSource, {o.source, e.what()});
    }
    unreadable_ = std::move(listing.unreadable);

    if (!o.palettes.empty()) palettes_ = open_or_throw(o.palettes, true, image, read_from_);
    const Source& from = palettes_ ? *palettes_ : *source_;
    const std::string& where = palettes_ ? o.palettes : o.source;
    if (o.keep_palette_files > 0) {
        std::string error;  // said, if at all, when the file is asked for again
        for (std::size_t k = 0; k < 2; ++k) {
            kept_[k].read = read_whole(from, kPaletteFileNames[k], o.keep_palette_files, kept_[k].bytes, error);
        }
    }
    // From the kept bytes when there are both; else from the files, which
    // says why they cannot be had.
    bank_ =
        kept_[0].read && kept_[1].read ? palette_bank_of(kept_[0].bytes, kept_[1].bytes) : bank_or_throw(from, where);
    if (palettes_ || !image) add_palette_files(from, where, read_from_);

    std::vector<SourceFile> selected = select_files(listing.files, o.include, o.exclude);
    files_ = without_same_outputs(selected, left_out_);
    if (selected.size() < listing.files.size()) {
        // After the chosen files, so that those keep their names.
        std::set<std::string> chosen;
        for (const SourceFile& f : selected) chosen.insert(f.relative);
        std::vector<SourceFile> all = files_;
        for (const SourceFile& f : listing.files)
            if (!chosen.contains(f.relative)) all.push_back(f);
        std::vector<LeftOut> ignored;
        for (SourceFile& f : without_same_outputs(all, ignored))
            if (!chosen.contains(f.relative)) not_selected_.push_back(std::move(f));
    }
}

std::unique_ptr<OutputTree> Session::open_output(const std::string& outdir, Existing existing, TreeMode mode) const {
    try {
        auto tree = std::make_unique<OutputTree>(outdir, existing, mode);
        tree->keep_out_of(source_path_);
        for (const FileId& id : read_from_) tree->never_replace(id);
        return tree;
    } catch (const std::exception& e) {
        throw SetupError(SetupStep::UseOutdir, {outdir, e.what()});
    }
}

bool Session::read_palette_file(const std::string& name, std::int64_t most, std::vector<std::uint8_t>& bytes,
                                std::string& error) const {
    for (std::size_t k = 0; k < 2; ++k) {
        // What could not be kept is read again, for the reason as it is now.
        if (name != kPaletteFileNames[k] || !kept_[k].read) continue;
        if (static_cast<std::int64_t>(kept_[k].bytes.size()) > most) {
            error = "larger than " + std::to_string(most) + " bytes";
            return false;
        }
        bytes = kept_[k].bytes;
        return true;
    }
    return read_whole(palettes_ ? *palettes_ : *source_, name, most, bytes, error);
}

}  // namespace vorkel::frontend

#include "frontend/session.h"

#include <optional>
#include <utility>

#include "core/paths.h"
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
        image = !image_files.empty();
        for (const std::string& file : image_files) {
            if (const std::optional<FileId> id = file_id(file)) read_from.push_back(*id);
        }
        return source;
    } catch (const SetupError&) {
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

// PAL.BIN and 0 of the directory `dir` (`from`), added to `read_from`.
void add_palette_files(const Source& from, const std::string& dir, std::vector<FileId>& read_from) {
    for (const char* name : {"PAL.BIN", "0"}) {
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

    if (o.palettes.empty()) {
        bank_ = bank_or_throw(*source_, o.source);
        if (!image) add_palette_files(*source_, o.source, read_from_);
    } else {
        palettes_ = open_or_throw(o.palettes, true, image, read_from_);
        bank_ = bank_or_throw(*palettes_, o.palettes);
        add_palette_files(*palettes_, o.palettes, read_from_);
    }

    files_ = without_same_outputs(select_files(listing.files, o.include, o.exclude), left_out_);
}

std::unique_ptr<OutputTree> Session::open_output(const std::string& outdir, Existing existing) const {
    try {
        auto tree = std::make_unique<OutputTree>(outdir, existing);
        tree->keep_out_of(source_path_);
        for (const FileId& id : read_from_) tree->never_replace(id);
        return tree;
    } catch (const std::exception& e) {
        throw SetupError(SetupStep::UseOutdir, {outdir, e.what()});
    }
}

bool Session::read_palette_file(const std::string& name, std::int64_t most, std::vector<std::uint8_t>& bytes,
                                std::string& error) const {
    const Source& from = palettes_ ? *palettes_ : *source_;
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

}  // namespace vorkel::frontend

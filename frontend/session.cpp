#include "frontend/session.h"

#include <map>
#include <utility>

namespace vorkel::frontend {
namespace {

std::unique_ptr<Source> open_or_throw(const std::string& path, bool directory_only) {
    try {
        return directory_only ? open_directory_source(path) : open_source(path);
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

}  // namespace

Session::Session(const SessionOptions& o) {
    source_ = open_or_throw(o.source, false);
    SourceListing listing;
    try {
        listing = source_->list();
    } catch (const std::exception& e) {
        throw SetupError(SetupStep::ReadSource, {o.source, e.what()});
    }
    unreadable_ = std::move(listing.unreadable);

    if (o.palettes.empty()) {
        bank_ = bank_or_throw(*source_, o.source);
    } else {
        bank_ = bank_or_throw(*open_or_throw(o.palettes, true), o.palettes);
    }

    // Two files that give the same NAME in one directory would write the
    // same pictures: the first keeps them, the others are left out.
    // Names that read the same in UTF-8 (Shift-JIS bytes and the UTF-8
    // spelling of one name) are told apart by their bytes in the message.
    std::map<std::pair<std::string, std::string>, const SourceFile*> taken;
    const std::vector<SourceFile> selected = select_files(listing.files, o.include, o.exclude);
    for (const SourceFile& f : selected) {
        const auto [it, fresh] = taken.emplace(std::make_pair(f.dir, f.name), &f);
        if (!fresh) {
            const SourceFile& kept = *it->second;
            const bool alike = f.relative == kept.relative;
            left_out_.push_back({alike ? f.stored : f.relative, alike ? kept.stored : kept.relative});
            continue;
        }
        files_.push_back(f);
    }
}

std::unique_ptr<OutputTree> Session::open_output(const std::string& outdir, Existing existing,
                                                 const std::string& source) {
    try {
        auto tree = std::make_unique<OutputTree>(outdir, existing);
        tree->keep_out_of(source);
        return tree;
    } catch (const std::exception& e) {
        throw SetupError(SetupStep::UseOutdir, {outdir, e.what()});
    }
}

}  // namespace vorkel::frontend

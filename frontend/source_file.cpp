// The names of a source's files: which are graphics files, the NAME and
// kind each is converted as, and where its pictures go. Apart from the rest
// of source.cpp, which reads directories and disc images, so that a front
// end that is handed the files' bytes (the page, in WebAssembly) names them
// the same way.
#include "frontend/source.h"

#include <map>
#include <utility>

#include "converters/converters.h"
#include "core/ascii_case.h"
#include "core/file_names.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace vorkel::frontend {

const char* unusable_name_part(std::string_view part, NameUse use) {
    if (part.empty()) return "empty";
    if (part == "." || part == "..") return ". or ..";
    if (part.find('/') != std::string_view::npos) return "'/' in it";
    if (part.find('\0') != std::string_view::npos) return "a NUL byte in it";
    if (use == NameUse::ZipEntry && part.find('\\') != std::string_view::npos) {
        return "'\\' in it, a folder to Windows";
    }
    return nullptr;
}

std::string unusable_directory(std::string_view dir, NameUse use) {
    if (dir.empty()) return {};
    // The words vorkel-extract has always said for such a directory; what
    // only a ZIP entry refuses says why.
    std::string why;
    for (const std::string& part : path_components(dir)) {
        if (unusable_name_part(part, NameUse::Directory) != nullptr) return "unusable directory name";
        if (const char* zip = unusable_name_part(part, use); zip != nullptr && why.empty()) {
            why = std::string("unusable directory name in a ZIP archive: ") + zip;
        }
    }
    return why;
}

std::string input_base_name(const std::string& file_name) {
    if (file_name.size() < 4 || !iequals_ascii(std::string_view(file_name).substr(file_name.size() - 4), ".BIN")) {
        return {};
    }
    const std::string stem = file_name.substr(0, file_name.size() - 4);
    // The faithful converter cuts a name at its first '.', so it never reads
    // a file whose name has a '.' before the .BIN.
    if (stem.find('.') != std::string::npos) return {};
    const std::string base = base_name_of(stem);
    return converter_for(base) != nullptr ? base : std::string();
}

std::optional<SourceFile> source_file(const std::string& stored) {
    const PathParts parts = split_path(stored);
    const std::string base = input_base_name(parts.name);
    if (base.empty()) return std::nullopt;
    SourceFile f;
    f.stored = stored;
    f.relative = path_as_utf8(stored);
    f.dir = split_path(f.relative).dir;
    f.kind = converter_for(base);
    f.name = base;
    // The converter is handed NAME, and a raw screen's NAME picks its
    // screen: the shown name is taken only when it gives the same.
    const std::string shown = input_base_name(name_as_utf8(parts.name));
    std::int64_t offset = 0, shown_offset = 0;
    if (!shown.empty() && converter_for(shown) == f.kind &&
        (f.kind->kind != InputKind::RawScreen ||
         (raw_screen_offset(base, offset) && raw_screen_offset(shown, shown_offset) && offset == shown_offset))) {
        f.name = shown;
    }
    const std::string pictures = picture_directory(f);
    f.refused = unusable_directory(pictures, NameUse::Directory);
    f.refused_in_zip = unusable_directory(pictures, NameUse::ZipEntry);
    return f;
}

bool shown_order(const SourceFile& a, const SourceFile& b) {
    return a.relative != b.relative ? a.relative < b.relative : a.stored < b.stored;
}

std::string picture_directory(const SourceFile& file) {
    return file.kind != nullptr && file.kind->own_folder ? join_path(file.dir, file.name) : file.dir;
}

std::vector<SourceFile> without_same_outputs(const std::vector<SourceFile>& files, std::vector<LeftOut>& left_out) {
    std::vector<SourceFile> kept_files;
    std::map<std::pair<std::string, std::string>, const SourceFile*> taken;
    for (const SourceFile& f : files) {
        const auto [it, fresh] = taken.emplace(std::make_pair(f.dir, f.name), &f);
        if (!fresh) {
            const SourceFile& kept = *it->second;
            const bool alike = f.relative == kept.relative;
            left_out.push_back({alike ? f.stored : f.relative, alike ? kept.stored : kept.relative});
            continue;
        }
        kept_files.push_back(f);
    }
    return kept_files;
}

}  // namespace vorkel::frontend

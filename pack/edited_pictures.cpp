#include "pack/edited_pictures.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/file_io.h"
#include "core/input_file.h"
#include "core/paths.h"
#include "core/work_buffers.h"
#include "image/colour.h"
#include "image/picture.h"
#include "pack/edited_sheets.h"

namespace vorkel::pack {
namespace {

using frontend::OutputTree;
using frontend::SourceFile;

// An edited frame or screen: the converters' pictures are at most 320 x
// 240 (76,800 pixels; a GAL frame 160 x 304 has 48,640). A picture of
// another size is refused by the comparison, with both sizes; one of more
// than 1 Mi pixels (over 13 times the largest) is no edit of any, and is
// refused before its image data is inflated. Its file: a byte a pixel
// stored uncompressed, and room for what a paint program keeps beside the
// pixels (colour profiles, metadata, thumbnails).
constexpr std::int64_t kMaxEditedPicturePixels = std::int64_t{1} << 20;
constexpr std::int64_t kMaxEditedPictureFileBytes = kMaxEditedPicturePixels + (std::int64_t{16} << 20);
constexpr PictureFileBounds kEditedPictureBounds{kMaxEditedPicturePixels, kMaxEditedPictureFileBytes,
                                                 "an edited frame or screen"};

// The frame or screen file of a stem, PNG first, then BMP.
Lookup picture_file_of(const std::string& dir, const std::string& stem, PictureFile& out, std::string& where,
                       std::string& why) {
    for (const auto& [extension, format] :
         {std::pair{".png", PictureFileFormat::Png}, std::pair{".BMP", PictureFileFormat::Bmp}}) {
        where = join_path(dir, stem + extension);
        const WholeFile r = read_picture_file_at(where, format, kEditedPictureBounds, out, why);
        if (r == WholeFile::Missing) continue;
        return r == WholeFile::Read ? Lookup::Found : Lookup::Unreadable;
    }
    where = join_path(dir, stem + ".png");
    return Lookup::Missing;
}

// Whether an edited picture is the picture the file gives: the same size,
// pixels and colours.
bool as_extracted(const PictureFile& f, const Picture& p) {
    if (f.width != p.width || f.height != p.height || !std::ranges::equal(f.pixels, p.pixels)) return false;
    for (int i = 0; i < f.palette_entries && i < 256; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (colour15_word(f.palette[k]) != (read_be16(p.palette, static_cast<std::int64_t>(2 * k)) & 0x7FFF)) {
            return false;
        }
    }
    return true;
}

bool same_picture(const PictureFile& a, const PictureFile& b) {
    if (a.width != b.width || a.height != b.height || a.pixels != b.pixels) return false;
    for (std::size_t k = 0; k < 256; ++k) {
        if (colour15_word(a.palette[k]) != colour15_word(b.palette[k])) return false;
    }
    return true;
}

// Where two pictures that are not the same part, in words: "pixel (3, 4)
// is 9 here and 7 there", else their sizes or a palette entry.
std::string first_difference(const PictureFile& here, const PictureFile& there) {
    const auto str = [](auto v) { return std::to_string(v); };
    if (here.width != there.width || here.height != there.height) {
        return "it is " + str(here.width) + " x " + str(here.height) + " here and " + str(there.width) + " x " +
               str(there.height) + " there";
    }
    const auto at = std::ranges::mismatch(here.pixels, there.pixels);
    if (at.in1 != here.pixels.end()) {
        const auto i = at.in1 - here.pixels.begin();
        return "pixel (" + str(i % here.width) + ", " + str(i / here.width) + ") is " + str(*at.in1) + " here and " +
               str(*at.in2) + " there";
    }
    std::size_t k = 0;
    while (k < 255 && colour15_word(here.palette[k]) == colour15_word(there.palette[k])) ++k;
    return "palette entry " + str(k) + " differs";
}

}  // namespace

// Taken before the first file is rebuilt, since a link can put a later
// file's picture in an earlier one's place.
void keep_edited_pictures(const std::string& edited, const std::vector<SourceFile>& files, OutputTree& tree) {
    std::set<std::string> dirs;
    for (const SourceFile& f : files)
        if (f.refused.empty()) dirs.insert(picture_directory(f));
    for (const std::string& dir : dirs) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(join_path(edited, dir), ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.ends_with(".png") && !name.ends_with(".BMP") && !name.ends_with(".json")) continue;
            if (const std::optional<frontend::FileId> id = frontend::file_id(it->path().string())) {
                tree.never_replace(*id);
            }
        }
    }
}

// PNG first, then BMP. Which one a frame was taken from when compared
// (its own file or a sheet) is kept, for the frame read again.
EditedPictures edited_pictures_of(const std::string& edited, const SourceFile& f, std::optional<std::int64_t> frames) {
    const std::string dir = join_path(edited, picture_directory(f));
    std::shared_ptr<EditedSheets> sheets;
    if (f.kind->frames && frames) {
        sheets = std::make_shared<EditedSheets>(dir, f.name, [count = *frames] { return count; });
    }
    auto from_sheet = std::make_shared<std::map<std::string, bool>>();  // by stem, where both were found
    return [dir, sheets, from_sheet](const std::string& stem, const Picture* extracted, PictureFile& out,
                                     std::string& where, std::string& why) {
        const Lookup own = picture_file_of(dir, stem, out, where, why);
        if (sheets == nullptr || own == Lookup::Unreadable) return own;
        PictureFile cut;
        std::string cut_where, cut_why;
        const Lookup in_sheet = sheets->frame(stem, cut, cut_where, cut_why);
        if (in_sheet == Lookup::Missing) return own;
        if (in_sheet == Lookup::Unreadable || own == Lookup::Missing) {
            out = std::move(cut);
            where = std::move(cut_where);
            why = std::move(cut_why);
            return in_sheet;
        }
        bool take_sheet = false;
        if (extracted == nullptr) {  // read again: from where it was taken when compared
            const auto it = from_sheet->find(stem);
            take_sheet = it != from_sheet->end() && it->second;
        } else if (!same_picture(out, cut)) {
            const bool own_edited = !as_extracted(out, *extracted), sheet_edited = !as_extracted(cut, *extracted);
            if (own_edited && sheet_edited) {
                why = "the sprite sheet " + cut_where +
                      " holds this frame too, edited otherwise: " + first_difference(out, cut);
                return Lookup::Unreadable;
            }
            take_sheet = sheet_edited;
            (*from_sheet)[stem] = take_sheet;
        }
        if (take_sheet) {
            out = std::move(cut);
            where = std::move(cut_where);
        }
        return Lookup::Found;
    };
}

}  // namespace vorkel::pack

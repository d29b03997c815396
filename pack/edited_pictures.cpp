#include "pack/edited_pictures.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/ascii_case.h"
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
// refused before its image data is inflated. Its file: four bytes a pixel
// stored uncompressed (a 32-bit BMP), and room for what a paint program
// keeps beside the pixels (colour profiles, metadata, thumbnails).
constexpr std::int64_t kMaxEditedPicturePixels = std::int64_t{1} << 20;
constexpr std::int64_t kMaxEditedPictureFileBytes = 4 * kMaxEditedPicturePixels + (std::int64_t{16} << 20);
constexpr PictureFileBounds kEditedPictureBounds{kMaxEditedPicturePixels, kMaxEditedPictureFileBytes,
                                                 "an edited frame or screen"};

// Whether a name in a picture directory is a picture file: .png or .bmp,
// in any case.
std::optional<PictureFileFormat> picture_format_of(std::string_view name) {
    if (name.size() <= 4) return std::nullopt;
    const std::string_view extension = name.substr(name.size() - 4);
    if (iequals_ascii(extension, ".png")) return PictureFileFormat::Png;
    if (iequals_ascii(extension, ".bmp")) return PictureFileFormat::Bmp;
    return std::nullopt;
}

// The picture files of a directory by their stem, listed once: the file
// names each stem has, with any case of extension.
class PictureNames {
public:
    PictureNames(const EditedTree& edited, std::string dir) : edited_(edited), dir_(std::move(dir)) {}

    // The frame or screen file of a stem, PNG first, then BMP; two files of
    // one stem and format (GAL000.png and GAL000.PNG) are refused, since
    // either may be the edited one.
    Lookup find(const std::string& stem, PictureFile& out, std::string& where, std::string& why) {
        list();
        asked_.insert(stem);
        const auto it = by_stem_.find(stem);
        for (const PictureFileFormat format : {PictureFileFormat::Png, PictureFileFormat::Bmp}) {
            std::vector<std::string> names;
            if (it != by_stem_.end())
                for (const std::string& n : it->second)
                    if (picture_format_of(n) == format) names.push_back(n);
            if (names.empty()) continue;
            where = join_path(dir_, names.front());
            if (names.size() > 1) {
                why = "both " + names[0] + " and " + names[1] + " are there; keep only the edited one";
                return Lookup::Unreadable;
            }
            const WholeFile r = edited_.read_picture(where, format, kEditedPictureBounds, out, why);
            if (r == WholeFile::Missing) continue;
            return r == WholeFile::Read ? Lookup::Found : Lookup::Unreadable;
        }
        where = join_path(dir_, stem + ".png");
        return Lookup::Missing;
    }

    const std::string& dir() const { return dir_; }
    // The files of each stem asked for.
    template <typename Claim>
    void claim_asked(Claim&& claim) {
        list();
        for (const std::string& stem : asked_) {
            const auto it = by_stem_.find(stem);
            if (it != by_stem_.end())
                for (const std::string& n : it->second) claim(n);
        }
    }

private:
    void list() {
        if (listed_) return;
        listed_ = true;
        for (EditedTree::Entry& e : edited_.list(dir_)) {
            if (!picture_format_of(e.name) || !e.regular) continue;
            by_stem_[e.name.substr(0, e.name.size() - 4)].push_back(std::move(e.name));
        }
        for (auto& [stem, names] : by_stem_) std::sort(names.begin(), names.end());
    }

    const EditedTree& edited_;
    std::string dir_;
    bool listed_ = false;
    std::map<std::string, std::vector<std::string>> by_stem_;
    std::set<std::string> asked_;
};

// Whether an edited picture is the picture the file gives: the same size,
// pixels and colours.
bool as_extracted(const PictureFile& f, const Picture& p) {
    if (f.layout != PixelLayout::Indexed8 || f.width != p.width || f.height != p.height ||
        !std::equal(f.pixels.begin(), f.pixels.end(), p.pixels.begin(), p.pixels.end()))
        return false;
    for (int i = 0; i < f.palette_entries && i < 256; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (colour15_word(f.palette[k]) != (read_be16(p.palette, static_cast<std::int64_t>(2 * k)) & 0x7FFF)) {
            return false;
        }
    }
    return true;
}

bool same_picture(const PictureFile& a, const PictureFile& b) {
    if (a.width != b.width || a.height != b.height || a.layout != b.layout || a.pixels != b.pixels) return false;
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
    const auto at = std::mismatch(here.pixels.begin(), here.pixels.end(), there.pixels.begin(), there.pixels.end());
    if (at.first != here.pixels.end()) {
        const auto i = at.first - here.pixels.begin();
        return "pixel (" + str(i % here.width) + ", " + str(i / here.width) + ") is " + str(*at.first) + " here and " +
               str(*at.second) + " there";
    }
    std::size_t k = 0;
    while (k < 255 && colour15_word(here.palette[k]) == colour15_word(there.palette[k])) ++k;
    return "palette entry " + str(k) + " differs";
}

}  // namespace

void PictureClaims::claim(const std::string& dir, const std::string& name) {
    const std::lock_guard lock(mutex_);
    std::set<std::string>& names = claimed_[dir];
    if (!name.empty()) names.insert(name);
}

void PictureClaims::not_compared(const std::string& dir, const std::string& base) {
    const std::lock_guard lock(mutex_);
    others_[dir].push_back(base);
}

std::vector<std::string> PictureClaims::unclaimed(const EditedTree& edited) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> left;
    for (const auto& [dir, names] : claimed_) {
        for (const EditedTree::Entry& e : edited.list(dir)) {
            const std::string& name = e.name;
            if (!picture_format_of(name) || names.contains(name)) continue;
            const auto other = others_.find(dir);
            if (other != others_.end() &&
                std::any_of(other->second.begin(), other->second.end(),
                            [&name](const std::string& base) { return name.starts_with(base); }))
                continue;
            left.push_back(join_path(dir, name));
        }
    }
    std::sort(left.begin(), left.end());
    return left;
}

// Taken before the first file is rebuilt, since a link can put a later
// file's picture in an earlier one's place.
void keep_edited_pictures(const EditedTree& edited, const std::vector<SourceFile>& files, OutputTree& tree) {
    std::set<std::string> dirs;
    for (const SourceFile& f : files)
        if (f.refused.empty()) dirs.insert(picture_directory(f));
    for (const std::string& dir : dirs) {
        const std::string path = join_path(edited.root(), dir);
        for (const EditedTree::Entry& e : edited.list(path)) {
            if (!picture_format_of(e.name) && !e.name.ends_with(".json")) continue;
            if (const std::optional<frontend::FileId> id = edited.file_id(join_path(path, e.name))) {
                tree.never_replace(*id);
            }
        }
    }
}

// PNG first, then BMP, any case of extension. Which one a frame was taken
// from when compared (its own file or a sheet) is kept, for the frame read
// again. Each is read as `match` says before it is compared.
EditedPictures edited_pictures_of(const EditedTree& edited, const SourceFile& f, std::optional<std::int64_t> frames,
                                  Match match, PictureClaims* claims) {
    const std::string dir = join_path(edited.root(), picture_directory(f));
    std::shared_ptr<EditedSheets> sheets;
    if (f.kind->frames && frames) {
        sheets = std::make_shared<EditedSheets>(edited, dir, f.name, [count = *frames] { return count; });
    }
    // What was looked up is claimed when the lookup is let go (the file
    // compared).
    std::shared_ptr<PictureNames> names(new PictureNames(edited, dir), [claims, sheets](PictureNames* n) {
        if (claims != nullptr) {
            claims->claim(n->dir(), "");
            n->claim_asked([&](const std::string& name) { claims->claim(n->dir(), name); });
            if (sheets)
                for (const std::string& name : sheets->pictures()) claims->claim(n->dir(), name);
        }
        delete n;
    });
    auto from_sheet = std::make_shared<std::map<std::string, bool>>();  // by stem, where both were found
    // A picture found, read as indices into the original's palette.
    const auto settle = [match](Lookup found, const PictureAsk& ask, PictureFile& file, Reading& reading,
                                const std::string& where, std::optional<Refusal>& refusal) {
        if (found != Lookup::Found || ask.original == nullptr) return found;
        // Read again by its entries as when compared: an 8-bit indexed
        // picture gives the same indices (its colours are asked about only
        // to choose between the two, and it was compared by its entries).
        if (ask.again && ask.compared == Reading::ByIndex && file.layout == PixelLayout::Indexed8) {
            reading = Reading::ByIndex;
            return Lookup::Found;
        }
        refusal = read_as_indices(file, *ask.original, match, reading, where);
        return refusal ? Lookup::Unreadable : Lookup::Found;
    };
    return [names, sheets, from_sheet, settle](const std::string& stem, const PictureAsk& ask, FoundPicture& out) {
        Lookup own = names->find(stem, out.file, out.where, out.error);
        own = settle(own, ask, out.file, out.reading, out.where, out.refusal);
        if (sheets == nullptr || own == Lookup::Unreadable) return own;
        FoundPicture cut;
        Lookup in_sheet = sheets->frame(stem, cut.file, cut.where, cut.error);
        if (in_sheet == Lookup::Missing) return own;
        in_sheet = settle(in_sheet, ask, cut.file, cut.reading, cut.where, cut.refusal);
        if (in_sheet == Lookup::Unreadable || own == Lookup::Missing) {
            out = std::move(cut);
            return in_sheet;
        }
        bool take_sheet = false;
        if (ask.again) {  // read again: from where it was taken when compared
            const auto it = from_sheet->find(stem);
            take_sheet = it != from_sheet->end() && it->second;
        } else if (ask.original != nullptr && !same_picture(out.file, cut.file)) {
            const Picture& extracted = *ask.original;
            const bool own_edited = !as_extracted(out.file, extracted),
                       sheet_edited = !as_extracted(cut.file, extracted);
            if (own_edited && sheet_edited) {
                out.error = "the sprite sheet " + cut.where +
                            " holds this frame too, edited otherwise: " + first_difference(out.file, cut.file);
                return Lookup::Unreadable;
            }
            take_sheet = sheet_edited;
            (*from_sheet)[stem] = take_sheet;
        }
        if (take_sheet) out = std::move(cut);
        return Lookup::Found;
    };
}

}  // namespace vorkel::pack

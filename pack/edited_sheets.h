// The sprite sheets vorkel-extract --sheets writes beside a GAL's or TIBI's
// frame files (NAME_s00.png with NAME_s00.json per GAL segment,
// NAME_sheet.png with NAME_sheet.json per TIBI archive), read back as the
// frames they hold: each frame cut from its sheet at the rectangle its JSON
// gives, with the sheet's palette. The JSON and the sheet come from outside
// and are checked as any edited picture is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image/picture_file.h"
#include "pack/edited_tree.h"
#include "pack/rebuild.h"

namespace vorkel::pack {

// A sheet's JSON larger than this is refused unread: a real one, with every
// frame's pieces, is well under a few MiB.
inline constexpr std::int64_t kMaxSheetJsonBytes = std::int64_t{16} << 20;

// The largest sheet of a real archive, with margin. A TIBI file's sheet
// holds all its frames of 64 x 64: at most 13 chunks of one group of up to
// 255 frames, 3,315 frames, which vorkel-extract lays out in 58 x 58 cells,
// 3712 x 3712 pixels (13.8 Mi). A GAL segment's sheet holds the segment's
// frames of 160 x 304: a real GAL has a few hundred frames in its 39
// segments, and even a segment of one full group of 255 frames takes only
// 16 x 16 cells, 2560 x 4864 pixels (11.9 Mi). 16 Mi pixels holds either.
// (vorkel-extract writes larger sheets, up to 64 Mi pixels, only for
// crafted archives.)
inline constexpr std::int64_t kMaxSheetPixels = std::int64_t{16} << 20;
// A sheet's file: its pixels stored uncompressed take up to four bytes
// each (a 32-bit BMP); the rest is room for what a paint program keeps
// beside them (colour profiles, metadata, thumbnails). A sheet saved in a
// form read by colour is held as RGBA, four bytes a pixel.
inline constexpr std::int64_t kMaxSheetFileBytes = 4 * kMaxSheetPixels + (std::int64_t{16} << 20);

// Whether `name` is the JSON of a sheet of the file NAME (`base`): NAME_sheet.json,
// or NAME_s followed by digits and .json.
bool is_sheet_json_name(const std::string& name, const std::string& base);

class EditedSheets {
public:
    // The sheets of the file `base` in the picture directory `dir`;
    // `frame_count` tells how many frames the file makes, asked once, and
    // only when there is a sheet.
    EditedSheets(const EditedTree& edited, std::string dir, std::string base,
                 std::function<std::int64_t()> frame_count);

    // The frame `stem` as its sheet holds it: Missing when no sheet lists
    // it; Found with the frame cut into `out` and `where` naming the sheet
    // and the frame; Unreadable with `where` naming the JSON or sheet at
    // fault and `error` the reason. The JSONs are read at the first call;
    // a sheet's picture is read when one of its frames is asked for, and
    // only the last picture read is kept: by its file, so JSONs that name
    // one picture share it and it is read once while their frames are
    // asked for.
    Lookup frame(const std::string& stem, PictureFile& out, std::string& where, std::string& error);

    // The names of the sheets' pictures (meta.image) beside the JSONs read.
    std::set<std::string> pictures() const;

private:
    struct SheetFile {
        std::string json;     // its path
        std::size_t picture;  // in pictures_
    };
    struct SheetPicture {
        std::string image;  // the sheet's path
        PictureFileFormat format = PictureFileFormat::Png;
    };
    struct Place {
        std::size_t sheet = 0;
        std::string filename;  // as the JSON names the frame
        std::int64_t x = 0, y = 0, w = 0, h = 0;
    };
    struct Trouble {
        std::string where, error;
    };

    std::optional<Trouble> read_index();
    std::optional<Trouble> read_json(const std::string& name, std::int64_t frames);
    std::optional<Trouble> load_sheet(std::size_t sheet);
    std::optional<Trouble> check_rectangles(std::size_t picture);

    const EditedTree& edited_;
    std::string dir_, base_;
    std::function<std::int64_t()> frame_count_;
    bool indexed_ = false;
    std::optional<Trouble> index_trouble_;  // every lookup fails with it
    std::vector<SheetFile> sheets_;         // one per JSON
    std::vector<SheetPicture> pictures_;    // one per picture file the JSONs name
    std::map<std::string, Place> places_;   // by frame stem
    std::optional<std::size_t> loaded_;     // the picture held in picture_
    std::optional<Trouble> load_trouble_;   // why loaded_ could not be read
    PictureFile picture_;
};

}  // namespace vorkel::pack

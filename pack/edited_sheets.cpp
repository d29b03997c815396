/*
 * Serves single frames cut out of sprite sheets. The first call of frame() reads every matching
 * JSON of the directory into three linked tables: a frame's stem leads to its rectangle and sheet,
 * a sheet to its picture, and JSONs that name one image share that picture. Each lookup then finds
 * the stem, has load_sheet bring the picture into a cache of one, and copies the rectangle's rows
 * out. Trouble in the index is kept and fails every later lookup, while trouble in a picture fails
 * only the frames placed on it.
 */
#include "pack/edited_sheets.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "frontend/source.h"
#include "image/picture.h"

namespace vorkel::pack {
namespace {

using Json = nlohmann::json;

constexpr PictureFileBounds kSheetBounds{kMaxSheetPixels, kMaxSheetFileBytes, "a sprite sheet"};

// Thrown from the parser's callback for a JSON not worth reading on.
struct Malformed {
    std::string reason;
};

// Parses a sheet's JSON keeping only what a sheet needs of it: each frame's
// picture file (vorkel.file, or filename in sheets written before frames
// were named by their place) and rectangle and meta.image. Everything else (the pieces, the
// tags) is dropped as it is read, so the parsed value stays small whatever
// the text holds. Depths as the parser counts them: the top object's keys
// at 1, a frame object at 2, its keys at 3, its rectangle's keys at 4.
// More entries in frames than the file makes frames (`most`) are refused as
// they come, so a text of empty objects cannot fill memory either.
Json parse_sheet_json(const std::vector<std::uint8_t>& text, std::int64_t most) {
    // A real sheet's JSON nests six levels deep. The parser keeps a stack
    // entry per level even of what it drops, so deeper text is refused
    // before it is parsed.
    constexpr int kMaxDepth = 32;
    // Brackets count only outside strings, so a name such as "a[[[" adds no depth. Closers without
    // openers take depth below zero, which hides nothing: the parser stops at the first of them.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const std::uint8_t c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) throw Malformed{"nested more than " + std::to_string(kMaxDepth) + " levels deep"};
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    // The callback is told a depth but not a path, so the last key seen at depth 1 is kept to tell
    // what lies under frames from what lies under meta.
    std::string top_key;
    std::int64_t entries = 0;
    const Json::parser_callback_t keep = [&top_key, &entries, most](int depth, Json::parse_event_t event,
                                                                    Json& parsed) {
        using Event = Json::parse_event_t;
        // Returning false for a key drops its value too. The depths overlap between the two
        // branches: at 2 the only keys wanted are meta's, since the frame objects are array
        // entries and have their own keys at 3.
        if (event == Event::key) {
            const std::string& k = parsed.get_ref<const std::string&>();
            switch (depth) {
                case 1: top_key = k; return k == "frames" || k == "meta";
                case 2: return k == "image";
                case 3: return k == "filename" || k == "frame" || k == "vorkel";
                case 4: return k == "x" || k == "y" || k == "w" || k == "h" || k == "file";
                default: return false;
            }
        }
        // The frames array starts at depth 1, so its entries arrive at 2. A number, string or
        // nested array there is refused at its first event; object_end has to pass because it
        // closes an entry already let in.
        if (depth == 2 && top_key == "frames" && event != Event::object_start && event != Event::object_end) {
            throw Malformed{"an entry of frames is not an object"};
        }
        // The increment stands last so that only the start of an entry counts. With most at 2, the
        // third object throws before any of its keys are read.
        if (depth == 2 && top_key == "frames" && event == Event::object_start && ++entries > most) {
            throw Malformed{"frames lists more than the " + std::to_string(most) + " frames the file makes"};
        }
        // Depth 4 holds the plain values x, y, w, h and file. An object or array in such a place
        // is cut off at its start, so nothing inside it is stored.
        if ((event == Event::object_start || event == Event::array_start) && depth >= 4) return false;
        return true;
    };
    // Broken syntax leaves here as Json::parse_error and the callback's refusals as Malformed;
    // read_json turns both into a Trouble.
    return Json::parse(text.begin(), text.end(), keep);
}

// A whole number of a rectangle, from 0 to kMaxPictureFileSide (no sheet
// the picture reader accepts is larger).
std::optional<std::int64_t> side_value(const Json& rect, const char* key) {
    const auto it = rect.find(key);
    if (it == rect.end() || !it->is_number_integer()) return std::nullopt;
    // The parser stores whole numbers without a minus sign as unsigned. They are compared before
    // the cast, since one above the signed range, such as 18446744073709551615, would otherwise
    // turn negative.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(kMaxPictureFileSide)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    const auto v = it->get<std::int64_t>();
    if (v < 0 || v > kMaxPictureFileSide) return std::nullopt;
    return v;
}

// The frame number a filename gives for the file `base` (NAME000.png,
// NAME1A3.BMP): the name as picture_suffix writes it, or none.
std::optional<std::int64_t> frame_number_of(const std::string& filename, const std::string& base) {
    std::string_view stem = filename;
    if (stem.ends_with(".png") || stem.ends_with(".BMP")) {
        stem.remove_suffix(4);
    } else {
        return std::nullopt;
    }
    if (!stem.starts_with(base)) return std::nullopt;
    const std::string_view digits = stem.substr(base.size());
    // Twelve hexadecimal digits are 48 bits, so n cannot overflow below. An empty rest means the
    // filename is the bare base with no number.
    if (digits.empty() || digits.size() > 12) return std::nullopt;
    std::int64_t n = 0;
    for (const char c : digits) {
        // Only capital A to F count: for base NAME, NAME01F gives 0, then 1, then 1 * 16 + 15 =
        // 31, while NAME01f is refused.
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return std::nullopt;
        n = n * 16 + v;
    }
    // The number is written back and compared, so a different padding of the same digits is
    // refused. Each frame thus has one accepted stem, which the duplicate test in read_json relies
    // on.
    if (picture_suffix(Numbering::Frame, n) != digits) return std::nullopt;
    return n;
}

std::string str(std::int64_t v) { return std::to_string(v); }

}  // namespace

bool is_sheet_json_name(const std::string& name, const std::string& base) {
    if (!name.starts_with(base + "_") || !name.ends_with(".json")) return false;
    // The 6 is the underscore and the five bytes of ".json": NAME_s00.json has 13 bytes, so 13 - 4
    // - 6 = 3 of them, "s00", are taken from position 5. The two ends cannot overlap, because
    // ".json" has no underscore, so the length never wraps.
    const std::string_view middle = std::string_view(name).substr(base.size() + 1, name.size() - base.size() - 6);
    if (middle == "sheet") return true;
    return middle.size() >= 2 && middle.front() == 's' &&
           std::all_of(middle.begin() + 1, middle.end(), [](char c) { return c >= '0' && c <= '9'; });
}

EditedSheets::EditedSheets(const EditedTree& edited, std::string dir, std::string base,
                           std::function<std::int64_t()> frame_count)
    : edited_(edited), dir_(std::move(dir)), base_(std::move(base)), frame_count_(std::move(frame_count)) {}

// Stops at the first JSON in trouble and leaves what was entered before it in the tables; frame()
// then clears places_.
std::optional<EditedSheets::Trouble> EditedSheets::read_index() {
    std::vector<std::string> names;
    for (EditedTree::Entry& e : edited_.list(dir_)) {
        if (is_sheet_json_name(e.name, base_)) names.push_back(std::move(e.name));
    }
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end());  // the same sheet is named first in messages every run
    const std::int64_t frames = frame_count_();
    for (const std::string& name : names) {
        if (std::optional<Trouble> t = read_json(name, frames)) return t;
    }
    return std::nullopt;
}

// Checks one JSON and enters its sheet, picture and frames as it goes. A Trouble returned halfway
// leaves the earlier frames in places_, so the index must not be used after one.
std::optional<EditedSheets::Trouble> EditedSheets::read_json(const std::string& name, std::int64_t frames) {
    const std::string path = join_path(dir_, name);
    const auto bad = [&path](std::string reason) { return Trouble{path, std::move(reason)}; };
    const WholeFileRead r = edited_.read_file(path, kMaxSheetJsonBytes);
    if (r.outcome == WholeFile::Missing) return std::nullopt;  // gone since the directory was listed
    if (r.outcome == WholeFile::Failed) return bad(r.reason);
    Json doc;
    try {
        doc = parse_sheet_json(r.bytes, frames);
    } catch (const Json::parse_error& e) {
        return bad("not JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const Malformed& m) {
        return bad(m.reason);
    }
    // The contains() tests must come before the brackets: doc is not const, and operator[] on a
    // missing key would add a null entry.
    if (!doc.is_object() || !doc.contains("frames") || !doc["frames"].is_array()) return bad("no frames array");
    const auto meta = doc.find("meta");
    if (meta == doc.end() || !meta->is_object() || !meta->contains("image") || !(*meta)["image"].is_string()) {
        return bad("no meta.image naming the sheet");
    }
    const std::string image = (*meta)["image"].get<std::string>();
    const bool png = image.ends_with(".png"), bmp = image.ends_with(".BMP");
    // The length test refuses a bare ".png" or ".BMP", which has the right ending but no name
    // before it.
    if (frontend::unusable_name_part(image, frontend::NameUse::Directory) != nullptr || (!png && !bmp) ||
        image.size() == 4) {
        return bad("meta.image \"" + escape_control_bytes(image) +
                   "\" is not the name of a .png or .BMP file beside the JSON");
    }
    const std::string image_path = join_path(dir_, image);
    std::size_t picture = 0;
    while (picture < pictures_.size() && pictures_[picture].image != image_path) ++picture;
    // The search ends at the picture's index, or at the size of pictures_, which is just the index
    // the new entry gets. Either way picture is valid afterwards.
    if (picture == pictures_.size()) {
        pictures_.push_back({image_path, png ? PictureFileFormat::Png : PictureFileFormat::Bmp});
    }
    // The sheet is entered before its frames are read, because each Place refers to it and the
    // message about a duplicate looks its path up. Indexes are kept, not pointers, as the vectors
    // still grow.
    const std::size_t sheet = sheets_.size();
    sheets_.push_back({path, picture});

    std::int64_t k = -1;
    for (const Json& f : doc["frames"]) {
        ++k;
        const std::string which = "frame " + str(k);
        // The frame's picture file: vorkel.file where the sheet names its
        // frames by place ("0", "1", ...), else the filename itself.
        const Json* filename = f.contains("filename") ? &f["filename"] : nullptr;
        if (const auto v = f.find("vorkel"); v != f.end() && v->is_object() && v->contains("file")) {
            filename = &(*v)["file"];
        }
        if (filename == nullptr || !filename->is_string()) return bad(which + " has no filename");
        const std::string& fname = filename->get_ref<const std::string&>();
        const std::string shown = escape_control_bytes(fname);
        const std::optional<std::int64_t> number = frame_number_of(fname, base_);
        // Frames count from 0, so a file that makes 5 frames has 4 as its highest number.
        if (!number || *number >= frames) {
            return bad(which + ": \"" + shown + "\" is no frame of " + base_ + " (it makes " + str(frames) +
                       " frames)");
        }
        const auto rect = f.find("frame");
        if (rect == f.end() || !rect->is_object()) return bad(which + " (" + shown + ") has no frame rectangle");
        Place place;
        place.sheet = sheet;
        place.filename = fname;
        std::int64_t* const fields[] = {&place.x, &place.y, &place.w, &place.h};
        const char* const keys[] = {"x", "y", "w", "h"};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::optional<std::int64_t> v = side_value(*rect, keys[i]);
            if (!v) {
                return bad(which + " (" + shown + "): frame." + keys[i] + " is not a whole number from 0 to " +
                           str(kMaxPictureFileSide));
            }
            *fields[i] = *v;
        }
        // side_value lets 0 through because x and y may be 0; a width or height of 0 is refused
        // here.
        if (place.w == 0 || place.h == 0) return bad(which + " (" + shown + "): the frame rectangle is empty");
        // frame_number_of has accepted the name, so it ends in a four-byte extension. The key
        // leaves that out, which makes NAME000.png and NAME000.BMP the same frame.
        std::string stem = fname.substr(0, fname.size() - 4);
        const auto [at, added] = places_.try_emplace(stem, std::move(place));
        // try_emplace keeps the earlier entry, so `at` still gives the sheet that listed the frame
        // first, in this JSON or in one read before.
        if (!added) {
            const std::string& first = sheets_[at->second.sheet].json;
            return bad(which + ": \"" + shown + "\" is listed twice" +
                       (first == path ? "" : " (in " + first + " too)"));
        }
    }
    return std::nullopt;
}

std::optional<EditedSheets::Trouble> EditedSheets::load_sheet(std::size_t sheet) {
    const std::size_t picture = sheets_[sheet].picture;
    // A failed read is remembered like a good one: further frames of the picture get the same
    // Trouble and the file is not opened again.
    if (loaded_ == picture) return load_trouble_;
    loaded_ = picture;
    load_trouble_.reset();
    // The old picture is let go before the next is read, so two sheets are never held at once.
    picture_ = {};
    const SheetPicture& s = pictures_[picture];
    const std::string& json = sheets_[sheet].json;
    std::string error;
    const WholeFile r = edited_.read_picture(s.image, s.format, kSheetBounds, picture_, error);
    if (r == WholeFile::Missing) error = "no such file (meta.image of " + json + ")";
    if (r != WholeFile::Read) {
        // A sheet that cannot be read may hold edited frames, so the file
        // is refused; without its JSON the frame files are used alone.
        picture_ = {};
        load_trouble_ =
            Trouble{s.image, error + " (without " + split_path(json).name + " the frame files are used alone)"};
        return load_trouble_;
    }
    // This is the only check that the rectangles fit, and frame() copies rows without another. One
    // bad rectangle refuses the whole picture, including its frames that do fit.
    load_trouble_ = check_rectangles(picture);
    if (load_trouble_) picture_ = {};
    return load_trouble_;
}

// Every rectangle of the frames in this picture inside it, one side at a
// time, whichever JSON lists them.
std::optional<EditedSheets::Trouble> EditedSheets::check_rectangles(std::size_t picture) {
    // All places are gone through, not just those of the JSON that caused the load: another JSON
    // sharing the picture finds it loaded and gets no check of its own.
    for (const auto& [stem, p] : places_) {
        if (sheets_[p.sheet].picture != picture) continue;
        const std::int64_t width = picture_.width, height = picture_.height;
        std::string why;
        // Once x is below the width, width - x is the room left: a width of 128 and an x of 100
        // leave 28, so a w of 28 fits and 29 does not. The height is tested in the same way.
        if (p.x >= width) {
            why = "x " + str(p.x) + " lies outside the sheet, " + str(width) + " wide";
        } else if (p.w > width - p.x) {
            why = "x " + str(p.x) + " + w " + str(p.w) + " goes past the sheet's width " + str(width);
        } else if (p.y >= height) {
            why = "y " + str(p.y) + " lies outside the sheet, " + str(height) + " high";
        } else if (p.h > height - p.y) {
            why = "y " + str(p.y) + " + h " + str(p.h) + " goes past the sheet's height " + str(height);
        }
        if (!why.empty())
            return Trouble{sheets_[p.sheet].json, escape_control_bytes(p.filename) + ": the frame rectangle " + why};
    }
    return std::nullopt;
}

Lookup EditedSheets::frame(const std::string& stem, PictureFile& out, std::string& where, std::string& error) {
    // The flag is set before the reading, so the index is built once even when it fails.
    if (!indexed_) {
        indexed_ = true;
        index_trouble_ = read_index();
        if (index_trouble_) places_.clear();
    }
    if (index_trouble_) {
        where = index_trouble_->where;
        error = index_trouble_->error;
        return Lookup::Unreadable;
    }
    const auto it = places_.find(stem);
    if (it == places_.end()) return Lookup::Missing;
    const Place& p = it->second;
    if (std::optional<Trouble> t = load_sheet(p.sheet)) {
        where = t->where;
        error = t->error;
        return Lookup::Unreadable;
    }
    where = pictures_[sheets_[p.sheet].picture].image + " (" + p.filename + ")";
    out = {};
    out.width = static_cast<std::int32_t>(p.w);
    out.height = static_cast<std::int32_t>(p.h);
    // The cut frame keeps the sheet's pixel layout and its whole palette, so the bytes copied
    // below mean the same as they did in the sheet.
    out.layout = picture_.layout;
    out.form = picture_.form;
    out.bits = picture_.bits;
    out.palette = picture_.palette;
    out.palette_alpha = picture_.palette_alpha;
    out.palette_entries = picture_.palette_entries;
    const auto bpp = static_cast<std::size_t>(bytes_per_pixel(picture_.layout));
    out.pixels.reserve(static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h) * bpp);
    const auto sheet_width = static_cast<std::size_t>(picture_.width);
    for (std::int64_t y = p.y; y < p.y + p.h; ++y) {
        // Sheet rows lie one after another without padding. In a sheet 128 pixels wide with 4
        // bytes a pixel, x 16 and y 2 start at (2 * 128 + 16) * 4 = 1088, and a w of 8 copies 32
        // bytes from there.
        const auto row = picture_.pixels.begin() +
                         static_cast<std::ptrdiff_t>(
                             (static_cast<std::size_t>(y) * sheet_width + static_cast<std::size_t>(p.x)) * bpp);
        out.pixels.insert(out.pixels.end(), row,
                          row + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(p.w) * bpp));
    }
    return Lookup::Found;
}

// Empty until frame() has been called once, as only that fills pictures_. After a failed index it
// holds the pictures entered up to the failure.
std::set<std::string> EditedSheets::pictures() const {
    std::set<std::string> names;
    for (const SheetPicture& s : pictures_) names.insert(split_path(s.image).name);
    return names;
}

}  // namespace vorkel::pack

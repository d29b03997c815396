#include "frontend/frame_data.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "converters/palette_bank.h"

namespace vorkel::frontend {
namespace {

using Json = nlohmann::ordered_json;

// Appends `value` as a whole document's dump(2) prints it `depth` levels
// down: every line after the first indented by two more spaces a level.
void append_nested(std::string& out, const Json& value, int depth) {
    // dump throws on text that is not valid UTF-8, so names have to be UTF-8 by the time they get
    // here.
    const std::string text = value.dump(2);
    const std::string pad(static_cast<std::size_t>(2 * depth), ' ');
    for (char c : text) {
        out += c;
        // Line breaks inside strings are escaped by dump, so each '\n' met here is layout. At
        // depth 2 the pad is four spaces, which puts a key that dump indents by two at column six.
        // The first line gets no pad: the caller has already written its indent.
        if (c == '\n') out += pad;
    }
}

Json rect(int x, int y, int w, int h) { return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// What a frame's segment number counts ("segment", "chunk"); "" for screens.
std::string_view part_of(const FrameRecord& f) { return f.kind != nullptr ? f.kind->part : ""; }

Json vorkel_object(const FrameRecord& f, std::optional<std::size_t> palette) {
    const std::string_view part = part_of(f);
    if (part.empty()) return Json{{"screen", f.number}};
    Json pieces = Json::array();
    for (const DrawnPiece& p : f.pieces) {
        pieces.push_back(Json{{"x", p.x},
                              {"y", p.y},
                              {"w", p.w},
                              {"h", p.h},
                              {"subpalette", p.subpalette},
                              {"mirror", p.mirror},
                              {"pixels", p.pixels}});
    }
    Json v;
    v[std::string(part)] = f.segment;
    v["group"] = f.group;
    v["index"] = f.index;
    v["origin"] = Json{{"x", f.origin_x}, {"y", f.origin_y}};
    if (palette) v["palette"] = *palette;
    v["pieces"] = std::move(pieces);
    return v;
}

// A frame's origin as the engines' atlas loaders take a frame's anchor or
// pivot: a fraction of the frame's size (its sourceSize: the frames are
// never trimmed), 0 along a side of no length rather than a division by 0.
Json origin_fraction(const FrameRecord& f) {
    const auto fraction = [](int at, int size) { return size > 0 ? static_cast<double>(at) / size : 0.0; };
    return Json{{"x", fraction(f.origin_x, f.width)}, {"y", fraction(f.origin_y, f.height)}};
}

// One palette of the "palettes" list: its runs on one line.
std::string palette_text(std::int64_t bank_offset, std::int64_t bank_bytes) {
    Json runs = Json::array();
    for (const PaletteRun& r : palette_runs(bank_offset, bank_bytes)) {
        runs.push_back(Json{{"entries", Json::array({r.first, r.count})},
                            {"file", kPaletteFiles[static_cast<std::size_t>(r.file)].name},
                            {"word", r.word}});
    }
    return runs.dump();
}

}  // namespace

std::string group_name(const FrameRecord& f) {
    char buf[32];
    const std::string_view part = part_of(f);
    if (part.empty()) return "screens";
    // Segment 1, group 3 of a "segment" kind gives "s01g03", and of a "chunk" kind "c01g03".
    // Numbers over 99 just get wider; two full ints still fit in buf.
    std::snprintf(buf, sizeof buf, "%c%02dg%02d", part.front(), f.segment, f.group);
    return buf;
}

std::string tag_name(const std::string& folder, const FrameRecord& f) {
    return folder.empty() ? group_name(f) : folder + "/" + group_name(f);
}

FrameRecord frame_record(const Picture& picture, const std::string& filename) {
    FrameRecord f;
    f.filename = filename;
    f.kind = converter_kind(picture.kind);
    f.number = picture.number;
    f.width = picture.width;
    f.height = picture.height;
    f.segment = picture.segment;
    f.group = picture.group;
    f.index = picture.index;
    f.origin_x = picture.origin_x;
    f.origin_y = picture.origin_y;
    f.pieces.assign(picture.pieces.begin(), picture.pieces.end());
    f.bank_offset = picture.bank_offset;
    f.bank_bytes = picture.bank_bytes;
    return f;
}

FrameDataWriter::FrameDataWriter(FrameDataForm form, int duration_ms, std::string folder, Emit emit)
    : form_(form), duration_ms_(duration_ms), folder_(std::move(folder)), emit_(std::move(emit)) {
    emit_("{\n  \"frames\": ");
}

void FrameDataWriter::add(const FrameRecord& f) {
    // Each frame as the whole document's dump(2) prints it.
    const bool sheet = form_ == FrameDataForm::Sheet;
    std::optional<std::size_t> palette;
    if (!part_of(f).empty()) {
        const std::pair<std::int64_t, std::int64_t> key{f.bank_offset, f.bank_bytes};
        // The frames of a segment come together: look from the last one.
        std::size_t k = palettes_.size();
        while (k > 0 && palettes_[k - 1] != key) --k;
        if (k == 0) {
            palettes_.push_back(key);
            k = palettes_.size();
        }
        palette = k - 1;
    }
    Json vorkel = vorkel_object(f, palette);
    if (sheet) vorkel["file"] = f.filename;
    Json frame{{"filename", sheet ? std::to_string(count_) : f.filename},
               {"frame", rect(f.sheet_x, f.sheet_y, f.width, f.height)},
               {"rotated", false},
               {"trimmed", false},
               {"spriteSourceSize", rect(0, 0, f.width, f.height)},
               {"sourceSize", Json{{"w", f.width}, {"h", f.height}}},
               {"duration", duration_ms_}};
    // A sheet's frames stand on their origin in the engines that load them:
    // PixiJS takes "anchor", Phaser "anchor" or else "pivot".
    if (sheet && !part_of(f).empty()) {
        frame["anchor"] = origin_fraction(f);
        frame["pivot"] = origin_fraction(f);
    }
    frame["vorkel"] = std::move(vorkel);
    piece_ = count_ == 0 ? "[\n    " : ",\n    ";
    append_nested(piece_, frame, 2);
    emit_(piece_);
    std::string name = tag_name(folder_, f);
    if (!tags_.empty() && tags_.back().name == name && tags_.back().to + 1 == count_) {
        tags_.back().to = count_;
    } else {
        tags_.push_back(Tag{std::move(name), count_, count_});
    }
    ++count_;
}

void FrameDataWriter::finish(const SheetInfo& sheet, const std::string& version) {
    Json tags = Json::array();
    for (const Tag& t : tags_) {
        tags.push_back(Json{{"name", t.name},
                            {"from", static_cast<int>(t.from)},
                            {"to", static_cast<int>(t.to)},
                            {"direction", "forward"}});
    }
    // Each tag's frames by name, for engines that take animations as lists
    // of frames rather than ranges.
    Json animations = Json::object();
    if (form_ == FrameDataForm::Sheet) {
        for (const Tag& t : tags_) {
            Json& names = animations[t.name];  // a name met again (a crafted file) goes on its list
            for (std::size_t k = t.from; k <= t.to; ++k) names.push_back(std::to_string(k));
        }
    }
    tags_ = {};
    Json meta;
    meta["app"] = "vorkel-extract";
    meta["version"] = version;
    if (!sheet.image.empty()) meta["image"] = sheet.image;
    meta["format"] = "I8";
    meta["size"] = Json{{"w", sheet.width}, {"h", sheet.height}};
    meta["scale"] = "1";
    meta["frameTags"] = std::move(tags);
    piece_ = count_ == 0 ? "[]" : "\n  ]";
    if (form_ == FrameDataForm::Sheet) {
        // One line per tag: the lists would otherwise take a line a frame.
        piece_ += ",\n  \"animations\": {";
        bool first = true;
        for (const auto& [name, names] : animations.items()) {
            piece_ += first ? "\n    " : ",\n    ";
            piece_ += Json(name).dump() + ": " + names.dump();
            first = false;
        }
        piece_ += first ? "}" : "\n  }";
    }
    if (!palettes_.empty()) {
        // One line per palette, as the animations.
        piece_ += ",\n  \"palettes\": [";
        for (std::size_t k = 0; k < palettes_.size(); ++k) {
            piece_ += k == 0 ? "\n    " : ",\n    ";
            piece_ += palette_text(palettes_[k].first, palettes_[k].second);
        }
        piece_ += "\n  ]";
        palettes_ = {};
    }
    piece_ += ",\n  \"meta\": ";
    append_nested(piece_, meta, 1);
    piece_ += "\n}\n";
    emit_(piece_);
    piece_ = {};
}

// Runs the same writer into a string, so the result is byte for byte what streaming the same
// frames emits.
std::string frame_data_json(FrameDataForm form, const std::vector<FrameRecord>& frames, const SheetInfo& sheet,
                            const std::string& folder, int duration_ms, const std::string& version) {
    std::string out;
    FrameDataWriter writer(form, duration_ms, folder, [&out](std::string_view piece) { out += piece; });
    for (const FrameRecord& f : frames) writer.add(f);
    writer.finish(sheet, version);
    return out;
}

}  // namespace vorkel::frontend

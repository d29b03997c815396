#include "extract/gallery.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/toolbox.h"
#include "extract/gallery_assets.h"

namespace vorkel::extract {
namespace {

using Json = nlohmann::ordered_json;

// The code point of the UTF-8 sequence at `i`, moving `i` past it; -1,
// and one byte on, where no valid sequence starts.
long next_code_point(const std::string& s, std::size_t& i) {
    static constexpr unsigned long kLeast[] = {0, 0x80, 0x800, 0x10000};
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned lead = byte(i);
    const std::size_t extra = lead < 0x80             ? 0
                              : (lead & 0xE0) == 0xC0 ? 1
                              : (lead & 0xF0) == 0xE0 ? 2
                              : (lead & 0xF8) == 0xF0 ? 3
                                                      : 4;
    const auto invalid = [&] {
        ++i;
        return -1L;
    };
    if (extra == 4 || i + extra >= s.size()) return invalid();
    unsigned long cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return invalid();
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
    i += extra + 1;
    return static_cast<long>(cp);
}

// Valid UTF-8, with U+FFFD for bytes that are not and for control characters.
std::string display_text(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        const long cp = next_code_point(bytes, i);
        if (cp < 0x20 || cp == 0x7F) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes, start, i - start);
        }
    }
    return out;
}

// Frames narrower than this are shown at twice their size.
constexpr int kDoubleBelow = 100;

// Inputs with a section of their own, their pictures in groups: OPENING
// and the frame archives.
bool has_section(const GalleryInput& in) { return in.failure.empty() && in.kind->own_folder; }
// Inputs whose pictures are among the screens.
bool among_screens(const GalleryInput& in) { return in.failure.empty() && !in.kind->frames; }

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Consecutive pictures of one frameTag.
struct Group {
    std::string tag;
    std::size_t from = 0, to = 0;  // [from, to)
};

std::vector<Group> groups_of(const std::vector<FrameRecord>& pictures) {
    std::vector<Group> groups;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        std::string tag = tag_name(pictures[k]);
        if (!groups.empty() && groups.back().tag == tag) {
            groups.back().to = k + 1;
        } else {
            groups.push_back(Group{std::move(tag), k, k + 1});
        }
    }
    return groups;
}

// JSON inside a <script> element: no "<" that could close it, no "&" or
// ">" either, all of them only ever inside strings.
std::string script_json(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

void screen_figure(std::string& h, const GalleryInput& in, const FrameRecord& f) {
    const std::string src = url_path(join_path(in.folder, f.filename));
    const std::string name = html_text(f.filename);
    const std::string w = std::to_string(f.width), hh = std::to_string(f.height);
    const std::string w2 = std::to_string(2 * f.width), h2 = std::to_string(2 * f.height);
    h += "<figure class=\"screen\">";
    h += "<img class=\"x1\" src=\"" + src + "\" width=\"" + w + "\" height=\"" + hh + "\" alt=\"" + name +
         "\" loading=\"lazy\" decoding=\"async\">";
    h += "<img class=\"x2\" src=\"" + src + "\" width=\"" + w2 + "\" height=\"" + h2 + "\" alt=\"" + name +
         " at 2x\" loading=\"lazy\" decoding=\"async\">";
    h += "<figcaption><span class=\"name\">" + name + "</span><span class=\"from\">" + html_text(in.relative) +
         " &middot; " + std::string(in.kind->label) + "</span><span class=\"from\">" + w + " &times; " + hh +
         "</span></figcaption></figure>\n";
}

// A frame group's figure, showing its first frame; returns the frames for
// the script: [src, name, duration, origin x, origin y] each.
Json group_figure(std::string& h, const GalleryInput& in, const Group& g, std::size_t id, int duration_ms) {
    const FrameRecord& first = in.pictures[g.from];
    const bool sprite = in.kind->frames;
    const int scale = first.width < kDoubleBelow ? 2 : 1;
    const std::size_t count = g.to - g.from;
    Json frames = Json::array();
    for (std::size_t k = g.from; k < g.to; ++k) {
        const FrameRecord& f = in.pictures[k];
        frames.push_back(Json::array({url_path(join_path(in.folder, f.filename)), display_text(f.filename), duration_ms,
                                      f.origin_x, f.origin_y}));
    }
    const std::string src = url_path(join_path(in.folder, first.filename));
    const std::string w = std::to_string(first.width * scale), hh = std::to_string(first.height * scale);
    h += "<figure class=\"group\" data-group=\"" + std::to_string(id) + "\" data-scale=\"" + std::to_string(scale) +
         "\" data-frame=\"0\">";
    h += "<div class=\"stage" + std::string(sprite ? " checker" : "") + "\" style=\"width:" + w + "px;height:" + hh +
         "px\">";
    h += "<img src=\"" + src + "\" width=\"" + w + "\" height=\"" + hh + "\" alt=\"" + html_text(first.filename) +
         "\" loading=\"lazy\" decoding=\"async\">";
    if (sprite) {
        h += "<span class=\"origin\" title=\"origin\" style=\"left:" + std::to_string(first.origin_x * scale) +
             "px;top:" + std::to_string(first.origin_y * scale) + "px\"></span>";
    }
    h += "</div><figcaption><span class=\"tag\">" + html_text(g.tag) + "</span>";
    const std::string off = count > 1 ? "" : " disabled";
    h += "<span class=\"controls\"><button type=\"button\" data-act=\"prev\" title=\"previous frame\"" + off +
         ">&#9664;</button><button type=\"button\" data-act=\"play\" class=\"play\"" + off + ">" +
         (count > 1 ? "Pause" : "Play") + "</button><button type=\"button\" data-act=\"next\" title=\"next frame\"" +
         off + ">&#9654;</button></span>";
    h += "<span class=\"frame-no\">1 / " + std::to_string(count) + " &middot; " + html_text(first.filename) +
         "</span></figcaption></figure>\n";
    return frames;
}

std::string page(const GalleryRun& run) {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<title>" + html_text(run.source) + " &middot; vorkel-extract gallery</title>\n";
    h += "<link rel=\"stylesheet\" href=\"gallery.css\">\n</head>\n"
         "<body data-ready=\"false\" data-broken=\"0\">\n<header class=\"top\">\n";
    h += "<h1><span class=\"label\">vorkel-extract gallery</span> <span class=\"source\">" + html_text(run.source) +
         "</span></h1>\n";
    h += "<p class=\"when\">Extracted " + html_text(run.extracted) + " by vorkel-extract " + html_text(run.version) +
         "</p>\n";

    // Inputs and pictures per kind: single screens, then files of several
    // screens, then frame archives.
    struct Count {
        const ConverterKind* kind;
        std::size_t files = 0, pictures = 0;
    };
    std::vector<Count> counts;
    for (const ConverterKind& k : converter_kinds()) counts.push_back({&k});
    std::stable_sort(counts.begin(), counts.end(), [](const Count& a, const Count& b) {
        return std::pair(a.kind->own_folder, a.kind->frames) < std::pair(b.kind->own_folder, b.kind->frames);
    });
    std::size_t failed = 0, screens = 0;
    for (const GalleryInput& in : run.inputs) {
        if (!in.failure.empty()) {
            ++failed;
            continue;
        }
        for (Count& c : counts) {
            if (c.kind != in.kind) continue;
            ++c.files;
            c.pictures += in.pictures.size();
        }
        if (among_screens(in)) screens += in.pictures.size();
    }
    h += "<ul class=\"counts\">\n";
    for (const Count& c : counts) {
        if (c.files == 0) continue;
        h += "<li><b>" + std::to_string(c.files) + "</b> " + std::string(c.kind->label) + (c.files == 1 ? "" : "s");
        if (c.kind->frames) {
            h += " <span>(" + plural(c.pictures, "frame", "frames") + ")</span>";
        } else if (c.kind->own_folder) {
            h += " <span>(" + plural(c.pictures, "screen", "screens") + ")</span>";
        }
        h += "</li>\n";
    }
    if (failed > 0) h += "<li class=\"bad\"><b>" + std::to_string(failed) + "</b> failed</li>\n";
    h += "</ul>\n";

    if (failed > 0 || !run.problems.empty()) {
        h += "<div class=\"failures\"><h2>Not converted</h2><ul>\n";
        for (const GalleryInput& in : run.inputs) {
            if (in.failure.empty()) continue;
            h += "<li><code>" + html_text(in.relative) + "</code> " + html_text(in.failure) + "</li>\n";
        }
        for (const std::string& p : run.problems) h += "<li>" + html_text(p) + "</li>\n";
        h += "</ul></div>\n";
    }
    if (run.left_alone > 0) {
        h += "<p class=\"note\">" + plural(run.left_alone, "existing file was", "existing files were") +
             " left alone: what is shown there may come from an earlier run.</p>\n";
    }

    // Sections: the screens, then one per OPENING, GAL and TIBI input.
    h += "<nav>";
    if (screens > 0) h += "<a href=\"#screens\">Screens</a>";
    for (std::size_t k = 0; k < run.inputs.size(); ++k) {
        const GalleryInput& in = run.inputs[k];
        if (!has_section(in)) continue;
        h += " <a href=\"#in" + std::to_string(k) + "\">" + html_text(in.relative) + "</a>";
    }
    h += "</nav>\n</header>\n<main>\n";

    if (screens > 0) {
        h += "<section id=\"screens\"><h2>Screens <span class=\"meta\">" + plural(screens, "screen", "screens") +
             ", at their size and at 2x</span></h2>\n<div class=\"screens\">\n";
        for (const GalleryInput& in : run.inputs) {
            if (!among_screens(in)) continue;
            for (const FrameRecord& f : in.pictures) screen_figure(h, in, f);
        }
        h += "</div></section>\n";
    }

    Json groups = Json::array();
    for (std::size_t k = 0; k < run.inputs.size(); ++k) {
        const GalleryInput& in = run.inputs[k];
        if (!has_section(in)) continue;
        const std::vector<Group> list = groups_of(in.pictures);
        h += "<section class=\"input\" id=\"in" + std::to_string(k) + "\"><h2>" + html_text(in.relative) +
             " <span class=\"meta\">" + std::string(in.kind->label) + " &middot; " +
             plural(in.pictures.size(), "picture", "pictures") + " in " + plural(list.size(), "group", "groups");
        if (!in.json.empty()) {
            h += " &middot; <a href=\"" + url_path(join_path(in.folder, in.json)) + "\">" + html_text(in.json) + "</a>";
        }
        h += "</span></h2>\n<div class=\"groups\">\n";
        for (const Group& g : list) {
            groups.push_back(Json{{"frames", group_figure(h, in, g, groups.size(), run.duration_ms)}});
        }
        if (list.empty()) h += "<p class=\"note\">No frames.</p>\n";
        h += "</div></section>\n";
    }
    h += "</main>\n";
    h += "<script type=\"application/json\" id=\"gallery-data\">" + script_json(Json{{"groups", std::move(groups)}}) +
         "</script>\n";
    h += "<script src=\"gallery.js\"></script>\n</body>\n</html>\n";
    return h;
}

}  // namespace

std::string html_text(const std::string& bytes) {
    std::string out;
    for (char c : display_text(bytes)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string url_path(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string gallery_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &local);
    return buf;
}

std::vector<GalleryFile> gallery_files(const GalleryRun& run) {
    return {{"gallery.css", std::string(gallery_css())},
            {"gallery.js", std::string(gallery_js())},
            {"index.html", page(run)}};
}

}  // namespace vorkel::extract

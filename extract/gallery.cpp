#include "extract/gallery.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/paths.h"
#include "extract/gallery_assets.h"

namespace vorkel::extract {

using frontend::FrameRecord;
using frontend::tag_name;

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
// An input with more sprite sheets than this lists them folded away.
constexpr std::size_t kSheetsInline = 4;

// Inputs with a section of their own: OPENING (its screens as thumbnails)
// and the frame archives (their pictures in groups).
bool has_section(const GalleryInput& in) { return in.failure.empty() && in.kind->own_folder; }
// Inputs of one screen each, shown together among the screens.
bool among_screens(const GalleryInput& in) { return in.failure.empty() && !in.kind->own_folder; }
// Inputs whose pictures play in frame groups.
bool in_groups(const GalleryInput& in) { return has_section(in) && in.kind->frames; }

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a group is called on the page: its tag's last part ("s04g00" of
// "GAL/s04g00").
std::string group_label(const std::string& tag) {
    const std::size_t slash = tag.rfind('/');
    return slash == std::string::npos ? tag : tag.substr(slash + 1);
}

// A file name without its last extension, and that extension.
std::string stem_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
std::string extension_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// A link to a file in an input's folder.
std::string file_link(const GalleryInput& in, const std::string& name, const std::string& text,
                      const std::string& title = "") {
    std::string a = "<a href=\"" + url_path(join_path(in.folder, name)) + "\"";
    if (!title.empty()) a += " title=\"" + html_text(title) + "\"";
    return a + ">" + html_text(text) + "</a>";
}

// JSON inside a <script> element: no "<" that could close it, no "&",
// ">" or "'" either, all of them only ever inside strings.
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
        else if (c == '\'')
            out += "\\u0027";
        else
            out += c;
    }
    return out;
}

// The page's text, handed on a few KiB at a time.
class PageText {
public:
    explicit PageText(const GalleryFile::Emit& emit) : emit_(emit) {}
    PageText(const PageText&) = delete;
    PageText& operator=(const PageText&) = delete;
    std::string h;
    void flush_if_big() {
        if (h.size() >= (std::size_t{64} << 10)) flush();
    }
    void flush() {
        emit_(h);
        h.clear();
    }

private:
    const GalleryFile::Emit& emit_;
};

// A screen's thumbnail, a link to its picture that the script opens in the
// larger view; `from` says where it came from ("" inside its input's own
// section).
void screen_figure(std::string& h, const GalleryInput& in, const GalleryPicture& f, bool from) {
    const std::string src = url_path(join_path(in.folder, f.filename));
    const std::string name = html_text(f.filename);
    const std::string w = std::to_string(f.width), hh = std::to_string(f.height);
    h += "<figure class=\"screen\"><a class=\"thumb\" href=\"" + src + "\" data-width=\"" + w + "\" data-height=\"" +
         hh + "\" title=\"" + name + ": a larger view\">";
    h += "<img src=\"" + src + "\" width=\"" + w + "\" height=\"" + hh + "\" alt=\"" + name +
         "\" loading=\"lazy\" decoding=\"async\"></a>";
    h += "<figcaption><span class=\"name\">" + name + "</span><span class=\"from\">";
    if (from) h += html_text(in.relative) + " &middot; " + std::string(in.kind->label) + " &middot; ";
    h += w + " &times; " + hh + "</span></figcaption></figure>\n";
}

// The animated files of an input by the stem of their names
// (NAME_s04g00), for each group to find its own.
using Animations = std::vector<std::pair<std::string, std::string>>;  // (stem, file name), sorted
Animations animations_by_stem(const GalleryInput& in) {
    Animations a;
    a.reserve(in.animations.size());
    for (const std::string& f : in.animations) a.emplace_back(stem_of(f), f);
    std::sort(a.begin(), a.end());
    return a;
}

// The animated files of the group `tag`.
std::vector<std::string> group_animations(const GalleryInput& in, const Animations& animations,
                                          const std::string& tag) {
    const std::string stem = in.name + "_" + group_label(tag);
    std::vector<std::string> files;
    for (auto it = std::lower_bound(animations.begin(), animations.end(), std::pair(stem, std::string()));
         it != animations.end() && it->first == stem; ++it) {
        files.push_back(it->second);
    }
    return files;
}

// Links to the animated files of the group `tag`.
std::string animation_links(const GalleryInput& in, const Animations& animations, const std::string& tag) {
    std::string links;
    for (const std::string& f : group_animations(in, animations, tag)) {
        links += file_link(in, f, upper(extension_of(f)), f);
    }
    return links;
}

// How many times its size a group's frames are shown.
int group_scale(const GalleryPicture& first) { return first.width < kDoubleBelow ? 2 : 1; }

// The groups of a section written in the page as figures; the script
// makes the others from the frame data, a batch at a time as they come
// near the window. A page of tens of thousands of figures takes minutes
// to open (the browser's work on each one grows with how many there are).
constexpr std::size_t kGroupsInPage = 100;

// A frame group's figure, showing its first frame, of `count` frames.
void group_figure(std::string& h, const GalleryInput& in, const Animations& animations, const GalleryPicture& first,
                  std::size_t count, std::size_t id) {
    const int scale = group_scale(first);
    const std::string src = url_path(join_path(in.folder, first.filename));
    const std::string w = std::to_string(first.width * scale), hh = std::to_string(first.height * scale);
    // The stage shrinks with the window, keeping its shape; the origin
    // cross sits at its place as a share of the frame's size.
    const auto share = [](int at, int size) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.4f%%", size > 0 ? 100.0 * at / size : 0.0);
        return std::string(buf);
    };
    h += "<figure class=\"group\" data-group=\"" + std::to_string(id) + "\" data-scale=\"" + std::to_string(scale) +
         "\" data-width=\"" + std::to_string(first.width) + "\" data-height=\"" + std::to_string(first.height) +
         "\" data-frame=\"0\" style=\"contain-intrinsic-size:auto " + std::to_string(first.width * scale + 18) +
         "px auto " + std::to_string(first.height * scale + 120) + "px\">";
    h += "<div class=\"stage checker\" style=\"width:" + w + "px;aspect-ratio:" + w + " / " + hh + "\">";
    h += "<img src=\"" + src + "\" width=\"" + w + "\" height=\"" + hh + "\" alt=\"" + html_text(first.filename) +
         "\" loading=\"lazy\" decoding=\"async\">";
    h += "<span class=\"origin\" title=\"origin\" style=\"left:" + share(first.origin_x, first.width) +
         ";top:" + share(first.origin_y, first.height) + "\"></span>";
    h += "</div><figcaption><span class=\"tag\" title=\"" + html_text(first.tag) + "\">" +
         html_text(group_label(first.tag)) + "</span>";
    // The script adds the buttons and the strip of frames once the group
    // is in view.
    h += "<span class=\"frame-no\">1 / " + std::to_string(count) + " &middot; " + html_text(first.filename) + "</span>";
    const std::string links = animation_links(in, animations, first.tag);
    if (!links.empty()) h += "<span class=\"files\">" + links + "</span>";
    h += "</figcaption></figure>\n";
}

// An input's group figures: each written once its last frame is known.
// Returns the number of groups; false in `ok` when the store failed.
std::size_t group_figures(PageText& page, const GalleryRun& run, std::size_t k, std::size_t first_id, bool& ok) {
    const GalleryInput& in = run.inputs[k];
    const Animations animations = animations_by_stem(in);
    GalleryPicture first;
    std::size_t count = 0, groups = 0;
    const auto close = [&] {
        if (count == 0) return;
        if (groups < kGroupsInPage) group_figure(page.h, in, animations, first, count, first_id + groups);
        ++groups;
        page.flush_if_big();
    };
    ok = run.store->read(k, [&](const GalleryPicture& f) {
        if (count > 0 && f.tag == first.tag) {
            ++count;
            return;
        }
        close();
        first = f;
        count = 1;
    }) && ok;
    close();
    return groups;
}

// The line of an input's files beside its pictures: frame data, sheets
// and (for OPENING, whose screens make one group) its animated files.
void input_files(std::string& h, const GalleryInput& in, bool group_links) {
    std::string line;
    if (!in.json.empty()) line += "<span>Frame data " + file_link(in, in.json, in.json) + "</span>";
    if (in.sheets.size() == 1) {
        const std::string& s = in.sheets.front();
        line +=
            "<span>Sprite sheet " + file_link(in, s, s) + " " + file_link(in, stem_of(s) + ".json", "JSON") + "</span>";
    } else if (!in.sheets.empty()) {
        const bool fold = in.sheets.size() > kSheetsInline;
        line +=
            fold ? "<details class=\"sheets\"><summary>" + std::to_string(in.sheets.size()) + " sprite sheets</summary>"
                 : "<span>Sprite sheets ";
        for (const std::string& s : in.sheets) {
            line += "<span class=\"sheet\">" + file_link(in, s, s) + " " +
                    file_link(in, stem_of(s) + ".json", "JSON", stem_of(s) + ".json") + "</span>";
        }
        line += fold ? "</details>" : "</span>";
    }
    if (group_links && !in.animations.empty()) {
        line += "<span>Animated";
        for (const std::string& a : in.animations) line += " " + file_link(in, a, a);
        line += "</span>";
    }
    if (!line.empty()) h += "<div class=\"files\">" + line + "</div>\n";
}

// The page's data for its script, {"groups":[{...}, ...]}, as script_json
// prints the whole object. Each group: its tag, its first frame's scale,
// width and height, its animated files as [href, text, title], and its
// frames as [src, name, duration, origin x, origin y].
bool script_data(PageText& page, const GalleryRun& run) {
    bool ok = true;
    bool any_group = false;
    page.h += "{\"groups\":[";
    for (std::size_t k = 0; k < run.inputs.size(); ++k) {
        const GalleryInput& in = run.inputs[k];
        if (!in_groups(in)) continue;
        const Animations animations = animations_by_stem(in);
        std::string tag;
        bool in_group = false;
        ok = run.store->read(k, [&](const GalleryPicture& f) {
            if (in_group && f.tag == tag) {
                page.h += ',';
            } else {
                if (in_group) page.h += "]}";
                if (any_group) page.h += ',';
                Json links = Json::array();
                for (const std::string& a : group_animations(in, animations, f.tag)) {
                    links.push_back({url_path(join_path(in.folder, a)), upper(extension_of(a)), display_text(a)});
                }
                const std::string head = script_json(Json{{"tag", display_text(f.tag)},
                                                          {"scale", group_scale(f)},
                                                          {"width", f.width},
                                                          {"height", f.height},
                                                          {"links", links}});
                page.h += head.substr(0, head.size() - 1) + ",\"frames\":[";
                any_group = in_group = true;
                tag = f.tag;
            }
            page.h += script_json(Json::array({url_path(join_path(in.folder, f.filename)), display_text(f.filename),
                                               run.duration_ms, f.origin_x, f.origin_y}));
            page.flush_if_big();
        }) && ok;
        if (in_group) page.h += "]}";
    }
    page.h += "]}";
    return ok;
}

bool write_page(const GalleryRun& run, const GalleryFile::Emit& emit) {
    if (run.store == nullptr) return false;
    PageText page(emit);
    std::string& h = page.h;
    bool ok = true;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<title>" + html_text(run.source) + " &middot; vorkel-extract gallery</title>\n";
    h += "<link rel=\"stylesheet\" href=\"gallery.css\">\n</head>\n"
         "<body data-ready=\"false\" data-broken=\"0\">\n<header class=\"top\" id=\"top\">\n";
    h += "<h1><span class=\"label\">vorkel-extract gallery</span> <span class=\"source\">" + html_text(run.source) +
         "</span></h1>\n";
    h += "<p class=\"when\">Extracted " + html_text(run.extracted) + " by vorkel-extract " + html_text(run.version) +
         "</p>\n";

    // Inputs and pictures per kind: single screens, then files of several
    // screens, then frame archives.
    struct Count {
        const ConverterKind* kind;
        std::size_t files = 0, pictures = 0;
        std::size_t first = 0;  // the first input of the kind with a section
    };
    std::vector<Count> counts;
    for (const ConverterKind& k : converter_kinds()) counts.push_back({&k});
    std::stable_sort(counts.begin(), counts.end(), [](const Count& a, const Count& b) {
        return std::pair(a.kind->own_folder, a.kind->frames) < std::pair(b.kind->own_folder, b.kind->frames);
    });
    std::size_t failed = 0, screens = 0, sections = 0;
    for (std::size_t k = 0; k < run.inputs.size(); ++k) {
        const GalleryInput& in = run.inputs[k];
        if (!in.failure.empty()) {
            ++failed;
            continue;
        }
        for (Count& c : counts) {
            if (c.kind != in.kind) continue;
            if (c.files++ == 0) c.first = k;
            c.pictures += in.pictures;
        }
        if (among_screens(in)) screens += in.pictures;
        if (has_section(in)) ++sections;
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
            page.flush_if_big();
        }
        for (const std::string& p : run.problems) h += "<li>" + html_text(p) + "</li>\n";
        h += "</ul></div>\n";
    }
    if (run.left_alone > 0) {
        h += "<p class=\"note\">" + plural(run.left_alone, "existing file was", "existing files were") +
             " left alone: what is shown there may come from an earlier run.</p>\n";
    }
    h += "</header>\n";

    // The bar that stays at the top: the screens, the first section of
    // each kind, and every section in a list folded away (a disc may have
    // hundreds).
    h += "<nav class=\"toc\" aria-label=\"Sections\"><a href=\"#top\">Top</a>";
    if (screens > 0) h += "<a href=\"#screens\">Screens</a>";
    for (const Count& c : counts) {
        if (c.files == 0 || !c.kind->own_folder) continue;
        h += "<a href=\"#in" + std::to_string(c.first) + "\">" + capitalised(std::string(c.kind->label)) +
             (c.files == 1 ? "" : "s") + "</a>";
    }
    if (sections > 0) {
        h += "<details class=\"contents\"><summary>All sections</summary><ol>";
        for (std::size_t k = 0; k < run.inputs.size(); ++k) {
            const GalleryInput& in = run.inputs[k];
            if (!has_section(in)) continue;
            h += "<li><a href=\"#in" + std::to_string(k) + "\">" + html_text(in.relative) + "</a></li>";
            page.flush_if_big();
        }
        h += "</ol></details>";
    }
    h += "</nav>\n<main>\n";

    if (screens > 0) {
        h += "<section id=\"screens\"><h2>Screens <span class=\"meta\">" + plural(screens, "screen", "screens") +
             "; choose one for a larger view</span></h2>\n<div class=\"thumbs\">\n";
        for (std::size_t k = 0; k < run.inputs.size(); ++k) {
            const GalleryInput& in = run.inputs[k];
            if (!among_screens(in)) continue;
            ok = run.store->read(k, [&](const GalleryPicture& f) {
                screen_figure(h, in, f, true);
                page.flush_if_big();
            }) && ok;
        }
        h += "</div></section>\n";
    }

    std::size_t groups = 0;
    for (std::size_t k = 0; k < run.inputs.size(); ++k) {
        const GalleryInput& in = run.inputs[k];
        if (!has_section(in)) continue;
        const std::size_t count = run.store->groups(k);
        h += "<section class=\"input\" id=\"in" + std::to_string(k) + "\"><h2>" + html_text(in.relative) +
             " <span class=\"meta\">" + std::string(in.kind->label) + " &middot; ";
        if (in.kind->frames) {
            h += plural(in.pictures, "frame", "frames") + " in " + plural(count, "group", "groups");
        } else {
            h += plural(in.pictures, "screen", "screens");
        }
        h += "</span></h2>\n";
        input_files(h, in, !in.kind->frames);
        if (in.kind->frames) {
            h += "<div class=\"groups\" data-first=\"" + std::to_string(groups) + "\" data-groups=\"" +
                 std::to_string(count) + "\">\n";
            groups += group_figures(page, run, k, groups, ok);
            if (count == 0) h += "<p class=\"note\">No frames.</p>\n";
        } else {
            h += "<div class=\"thumbs\">\n";
            ok = run.store->read(k, [&](const GalleryPicture& f) {
                screen_figure(h, in, f, false);
                page.flush_if_big();
            }) && ok;
            if (in.pictures == 0) h += "<p class=\"note\">No screens.</p>\n";
        }
        h += "</div></section>\n";
    }
    h += "</main>\n";
    h += "<script type=\"application/json\" id=\"gallery-data\">";
    ok = script_data(page, run) && ok;
    h += "</script>\n";
    h += "<script src=\"gallery.js\"></script>\n</body>\n</html>\n";
    page.flush();
    return ok;
}

// A picture's record as the store keeps it: each string as its length (4
// bytes) and its bytes, each number as 4 bytes, little end first.
void put_u32(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}
void put_string(std::string& out, const std::string& s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}

// Reads back what put_u32 and put_string wrote; false past the end.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    bool u32(std::uint32_t& v) {
        if (bytes_.size() - at_ < 4) return false;
        v = 0;
        for (std::size_t k = 0; k < 4; ++k) v |= std::uint32_t{static_cast<unsigned char>(bytes_[at_ + k])} << (8 * k);
        at_ += 4;
        return true;
    }
    bool i32(int& v) {
        std::uint32_t u = 0;
        if (!u32(u)) return false;
        v = static_cast<int>(static_cast<std::int32_t>(u));
        return true;
    }
    bool string(std::string& s) {
        std::uint32_t n = 0;
        if (!u32(n) || bytes_.size() - at_ < n) return false;
        s.assign(bytes_.substr(at_, n));
        at_ += n;
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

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

GalleryPicture gallery_picture(const FrameRecord& frame, const std::string& folder) {
    return GalleryPicture{frame.filename, frame.width,    frame.height,
                          frame.origin_x, frame.origin_y, tag_name(folder, frame)};
}

GalleryStore::GalleryStore(int fd) : fd_(fd) {
    if (fd_ >= 0) return;
    if (std::FILE* f = std::tmpfile()) {
        fd_ = ::dup(::fileno(f));
        std::fclose(f);
    }
    broken_ = fd_ < 0;
}

GalleryStore::~GalleryStore() {
    if (fd_ >= 0) ::close(fd_);
}

void GalleryStore::Writer::add(const GalleryPicture& p) {
    put_string(buffer_, p.filename);
    put_u32(buffer_, static_cast<std::uint32_t>(p.width));
    put_u32(buffer_, static_cast<std::uint32_t>(p.height));
    put_u32(buffer_, static_cast<std::uint32_t>(p.origin_x));
    put_u32(buffer_, static_cast<std::uint32_t>(p.origin_y));
    put_string(buffer_, p.tag);
    if (pictures_ == 0 || p.tag != last_tag_) {
        ++groups_;
        last_tag_ = p.tag;
    }
    ++pictures_;
    if (buffer_.size() >= (std::size_t{16} << 10)) flush();
}

void GalleryStore::Writer::flush() {
    store_.append(input_, buffer_, pictures_, groups_);
    buffer_.clear();
}

void GalleryStore::append(std::size_t input, const std::string& bytes, std::size_t pictures, std::size_t groups) {
    const std::lock_guard lock(mutex_);
    if (inputs_.size() <= input) inputs_.resize(input + 1);
    Kept& kept = inputs_[input];
    kept.pictures = pictures;
    kept.groups = groups;
    if (bytes.empty() || broken_) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(end_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken_ = true;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    kept.chunks.push_back(Chunk{end_, bytes.size()});
    end_ += bytes.size();
}

const GalleryStore::Kept* GalleryStore::kept(std::size_t input) const {
    return input < inputs_.size() ? &inputs_[input] : nullptr;
}

std::size_t GalleryStore::pictures(std::size_t input) const {
    const std::lock_guard lock(mutex_);
    const Kept* k = kept(input);
    return k != nullptr ? k->pictures : 0;
}

std::size_t GalleryStore::groups(std::size_t input) const {
    const std::lock_guard lock(mutex_);
    const Kept* k = kept(input);
    return k != nullptr ? k->groups : 0;
}

bool GalleryStore::read(std::size_t input, const std::function<void(const GalleryPicture&)>& fn) const {
    std::vector<Chunk> chunks;
    {
        const std::lock_guard lock(mutex_);
        if (broken_) return false;
        if (const Kept* k = kept(input)) chunks = k->chunks;
    }
    std::string bytes;
    GalleryPicture p;
    for (const Chunk& c : chunks) {
        bytes.resize(c.size);
        std::size_t done = 0;
        while (done < c.size) {
            const ssize_t n = ::pread(fd_, bytes.data() + done, c.size - done, static_cast<off_t>(c.offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        RecordReader r(bytes);
        while (!r.done()) {
            if (!(r.string(p.filename) && r.i32(p.width) && r.i32(p.height) && r.i32(p.origin_x) && r.i32(p.origin_y) &&
                  r.string(p.tag))) {
                return false;
            }
            fn(p);
        }
    }
    return true;
}

std::vector<GalleryFile> gallery_files(const GalleryRun& run) {
    const auto text = [](std::vector<std::string_view> parts) {
        return [parts](const GalleryFile::Emit& emit) {
            for (std::string_view t : parts) emit(t);
            return true;
        };
    };
    // gallery.js plays the groups with the player it is given ahead of it.
    return {{"gallery.css", text({gallery_css()})},
            {"gallery.js", text({frame_player_js(), gallery_js()})},
            {"index.html", [&run](const GalleryFile::Emit& emit) { return write_page(run, emit); }}};
}

}  // namespace vorkel::extract

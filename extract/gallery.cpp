#include "extract/gallery.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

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

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

bool is_sprite(InputKind kind) { return kind == InputKind::Gal || kind == InputKind::Tibi; }
bool is_screen(InputKind kind) {
    return kind == InputKind::RawScreen || kind == InputKind::Title || kind == InputKind::Opening;
}

const char* kind_label(InputKind kind) {
    switch (kind) {
        case InputKind::RawScreen: return "raw screen";
        case InputKind::Title: return "title screen";
        case InputKind::Opening: return "opening sequence";
        case InputKind::Gal: return "GAL archive";
        case InputKind::Tibi: return "TIBI archive";
        case InputKind::NotConvertible: break;
    }
    return "file";
}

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
    const std::string src = url_path(join(in.folder, f.filename));
    const std::string name = html_text(f.filename);
    const std::string w = std::to_string(f.width), hh = std::to_string(f.height);
    const std::string w2 = std::to_string(2 * f.width), h2 = std::to_string(2 * f.height);
    h += "<figure class=\"screen\">";
    h += "<img class=\"x1\" src=\"" + src + "\" width=\"" + w + "\" height=\"" + hh + "\" alt=\"" + name +
         "\" loading=\"lazy\" decoding=\"async\">";
    h += "<img class=\"x2\" src=\"" + src + "\" width=\"" + w2 + "\" height=\"" + h2 + "\" alt=\"" + name +
         " at 2x\" loading=\"lazy\" decoding=\"async\">";
    h += "<figcaption><span class=\"name\">" + name + "</span><span class=\"from\">" + html_text(in.relative) +
         " &middot; " + kind_label(in.kind) + "</span><span class=\"from\">" + w + " &times; " + hh +
         "</span></figcaption></figure>\n";
}

// A frame group's figure, showing its first frame; returns the frames for
// the script: [src, name, duration, origin x, origin y] each.
Json group_figure(std::string& h, const GalleryInput& in, const Group& g, std::size_t id, int duration_ms) {
    const FrameRecord& first = in.pictures[g.from];
    const bool sprite = is_sprite(in.kind);
    const int scale = first.width < kDoubleBelow ? 2 : 1;
    const std::size_t count = g.to - g.from;
    Json frames = Json::array();
    for (std::size_t k = g.from; k < g.to; ++k) {
        const FrameRecord& f = in.pictures[k];
        frames.push_back(Json::array(
            {url_path(join(in.folder, f.filename)), display_text(f.filename), duration_ms, f.origin_x, f.origin_y}));
    }
    const std::string src = url_path(join(in.folder, first.filename));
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

    // Inputs and pictures per kind.
    struct Count {
        InputKind kind;
        std::size_t files = 0, pictures = 0;
    };
    Count counts[] = {
        {InputKind::RawScreen}, {InputKind::Title}, {InputKind::Opening}, {InputKind::Gal}, {InputKind::Tibi}};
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
        if (is_screen(in.kind)) screens += in.pictures.size();
    }
    h += "<ul class=\"counts\">\n";
    for (const Count& c : counts) {
        if (c.files == 0) continue;
        const std::string label = kind_label(c.kind);
        h += "<li><b>" + std::to_string(c.files) + "</b> " + label + (c.files == 1 ? "" : "s");
        if (is_sprite(c.kind)) h += " <span>(" + plural(c.pictures, "frame", "frames") + ")</span>";
        if (c.kind == InputKind::Opening) h += " <span>(" + plural(c.pictures, "screen", "screens") + ")</span>";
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
        if (!in.failure.empty() || !(in.kind == InputKind::Opening || is_sprite(in.kind))) continue;
        h += " <a href=\"#in" + std::to_string(k) + "\">" + html_text(in.relative) + "</a>";
    }
    h += "</nav>\n</header>\n<main>\n";

    if (screens > 0) {
        h += "<section id=\"screens\"><h2>Screens <span class=\"meta\">" + plural(screens, "screen", "screens") +
             ", at their size and at 2x</span></h2>\n<div class=\"screens\">\n";
        for (const GalleryInput& in : run.inputs) {
            if (!in.failure.empty() || !is_screen(in.kind)) continue;
            for (const FrameRecord& f : in.pictures) screen_figure(h, in, f);
        }
        h += "</div></section>\n";
    }

    Json groups = Json::array();
    for (std::size_t k = 0; k < run.inputs.size(); ++k) {
        const GalleryInput& in = run.inputs[k];
        if (!in.failure.empty() || !(in.kind == InputKind::Opening || is_sprite(in.kind))) continue;
        const std::vector<Group> list = groups_of(in.pictures);
        h += "<section class=\"input\" id=\"in" + std::to_string(k) + "\"><h2>" + html_text(in.relative) +
             " <span class=\"meta\">" + kind_label(in.kind) + " &middot; " +
             plural(in.pictures.size(), "picture", "pictures") + " in " + plural(list.size(), "group", "groups");
        if (!in.json.empty()) {
            h += " &middot; <a href=\"" + url_path(join(in.folder, in.json)) + "\">" + html_text(in.json) + "</a>";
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

const char* const kCss = R"css(/* vorkel-extract gallery */
:root {
  --ink: #1d2125;
  --muted: #667079;
  --paper: #f3f2ee;
  --card: #ffffff;
  --line: #dddad2;
  --accent: #2f5f8f;
  --bad: #a3262a;
  --checker-light: #dcdcdc;
  --checker-dark: #a8a8a8;
  --origin: #e0107a;
}
* { box-sizing: border-box; }
html { background: var(--paper); color: var(--ink); }
body {
  margin: 0;
  font: 14px/20px "DejaVu Sans", "Segoe UI", Helvetica, Arial, sans-serif;
}
header.top { padding: 20px 24px 12px; background: var(--card); border-bottom: 1px solid var(--line); }
h1 { margin: 0; font-size: 22px; line-height: 28px; font-weight: 600; overflow-wrap: anywhere; }
h1 .label { color: var(--muted); font-weight: 400; font-size: 14px; display: block; line-height: 20px; }
h2 { margin: 0 0 12px; font-size: 17px; line-height: 24px; font-weight: 600; overflow-wrap: anywhere; }
.meta { color: var(--muted); font-weight: 400; font-size: 14px; margin-left: 8px; }
.when { margin: 4px 0 10px; color: var(--muted); }
.counts { list-style: none; margin: 0; padding: 0; display: flex; flex-wrap: wrap; gap: 8px; }
.counts li { background: var(--paper); border: 1px solid var(--line); border-radius: 4px; padding: 3px 10px; }
.counts li span { color: var(--muted); }
.counts li.bad { color: var(--bad); border-color: var(--bad); }
.failures { margin-top: 12px; padding: 8px 12px; border-left: 4px solid var(--bad); background: #fbeeee; }
.failures h2 { color: var(--bad); font-size: 15px; margin: 0 0 4px; }
.failures ul { margin: 0; padding-left: 20px; }
.failures code { font: 13px/20px "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; }
.note { color: var(--muted); }
nav { margin-top: 12px; display: flex; flex-wrap: wrap; gap: 4px 16px; }
a { color: var(--accent); text-decoration: none; }
a:hover { text-decoration: underline; }
main { padding: 0 24px 24px; }
section { padding-top: 24px; }
img { image-rendering: pixelated; display: block; }
.screens { display: flex; flex-wrap: wrap; gap: 16px; }
.screen {
  margin: 0; padding: 12px; background: var(--card); border: 1px solid var(--line); border-radius: 4px;
  display: grid; grid-template-columns: auto auto; grid-template-rows: auto 1fr; gap: 12px 16px;
}
.screen .x1 { grid-column: 1; grid-row: 1; }
.screen .x2 { grid-column: 2; grid-row: 1 / span 2; }
.screen figcaption { grid-column: 1; grid-row: 2; display: flex; flex-direction: column; }
.screen .name { font-weight: 600; overflow-wrap: anywhere; }
.screen figcaption { width: 0; min-width: 100%; }
.screen .from, .group .frame-no { color: var(--muted); overflow-wrap: anywhere; }
.groups { display: flex; flex-wrap: wrap; gap: 12px; align-items: flex-start; }
.group { margin: 0; padding: 8px; background: var(--card); border: 1px solid var(--line); border-radius: 4px; }
.stage { position: relative; overflow: hidden; background: #000; }
.stage.checker {
  background: repeating-conic-gradient(var(--checker-dark) 0 25%, var(--checker-light) 0 50%) 0 0 / 16px 16px;
}
.stage img { position: absolute; left: 0; top: 0; }
.origin { position: absolute; width: 11px; height: 11px; margin: -5px 0 0 -5px; pointer-events: none; }
.origin::before, .origin::after { content: ""; position: absolute; background: var(--origin); }
.origin::before { left: 5px; top: 0; width: 1px; height: 11px; }
.origin::after { left: 0; top: 5px; width: 11px; height: 1px; }
/* The caption takes the stage's width and wraps within it. */
.group figcaption { display: flex; flex-direction: column; gap: 4px; margin-top: 6px; width: 0; min-width: 100%; }
.group .tag { font: 600 13px/20px "DejaVu Sans Mono", monospace; }
.group .frame-no { font-size: 12px; line-height: 16px; }
.controls { display: flex; gap: 4px; }
.controls button {
  font: 12px/18px inherit; font-family: inherit; padding: 0 8px; min-width: 28px; height: 22px;
  border: 1px solid var(--line); border-radius: 3px; background: var(--paper); color: var(--ink); cursor: pointer;
}
.controls button.play { min-width: 56px; }
.controls button:hover:not(:disabled) { border-color: var(--accent); }
.controls button:disabled { color: var(--muted); cursor: default; }
)css";

const char* const kJs = R"js(// vorkel-extract gallery: plays each frame group while it is on screen,
// with its frames' durations, through one <img> whose src changes; and
// tells on <body> when the pictures in view have loaded (data-ready="true")
// and how many pictures failed to load (data-broken).
//
// With ?eager in the address it loads every picture the page names, plays
// every group, and writes each <img>'s place on the page as data-box
// ("x y width height"): for checking a gallery as a whole.
"use strict";
(() => {
  const body = document.body;
  const eager = new URLSearchParams(location.search).has("eager");
  const data = JSON.parse(document.getElementById("gallery-data").textContent);
  const images = Array.from(document.images);

  // Loading: the addresses that failed, and the pictures still awaited
  // before the page says it is ready.
  const broken = new Set();
  const waiting = new Set();
  let counting = true;

  const failed = (src) => {
    broken.add(src);
    body.dataset.broken = String(broken.size);
  };
  const finish = () => {
    if (counting || waiting.size > 0 || body.dataset.ready === "true") return;
    if (eager) {
      for (const img of images) {
        const r = img.getBoundingClientRect();
        img.dataset.box = [r.left + scrollX, r.top + scrollY, r.width, r.height].join(" ");
      }
    }
    body.dataset.ready = "true";
  };
  const settled = (img) => {
    if (waiting.delete(img)) finish();
  };
  const watch = (img) => {
    img.addEventListener("load", () => settled(img));
    img.addEventListener("error", () => {
      failed(img.src);
      settled(img);
    });
  };
  const waitFor = (img) => {
    if (img.complete) {
      if (img.naturalWidth === 0) failed(img.src);
    } else {
      waiting.add(img);
    }
  };
  images.forEach(watch);

  if (eager) {
    const seen = new Set();
    for (const img of images) {
      img.loading = "eager";
      seen.add(img.src);
      waitFor(img);
    }
    for (const group of data.groups) {
      for (const [src] of group.frames) {
        const url = new URL(src, location.href).href;
        if (seen.has(url)) continue;
        seen.add(url);
        const probe = new Image();
        watch(probe);
        waiting.add(probe);
        probe.src = url;
      }
    }
    counting = false;
    finish();
  } else {
    // The first report of an observer tells which pictures are in view.
    let unseen = images.length;
    const first = new IntersectionObserver((entries, observer) => {
      for (const e of entries) {
        if (e.isIntersecting) waitFor(e.target);
        observer.unobserve(e.target);
        unseen -= 1;
      }
      if (unseen === 0) {
        counting = false;
        finish();
      }
    });
    images.forEach((img) => first.observe(img));
    if (images.length === 0) {
      counting = false;
      finish();
    }
  }

  // Frame groups.
  class Group {
    constructor(el, frames) {
      this.el = el;
      this.frames = frames;
      this.img = el.querySelector("img");
      this.cross = el.querySelector(".origin");
      this.label = el.querySelector(".frame-no");
      this.button = el.querySelector('[data-act="play"]');
      this.scale = Number(el.dataset.scale) || 1;
      this.at = 0;
      this.playing = frames.length > 1;
      this.visible = eager;
      this.timer = 0;
      el.addEventListener("click", (e) => {
        const act = e.target.closest("button")?.dataset.act;
        if (act === "play") this.play(!this.playing);
        else if (act === "prev") this.step(-1);
        else if (act === "next") this.step(1);
      });
    }
    show(k) {
      const n = this.frames.length;
      this.at = ((k % n) + n) % n;
      const [src, name, , x, y] = this.frames[this.at];
      if (this.img.getAttribute("src") !== src) this.img.src = src;
      this.img.alt = name;
      if (this.cross) {
        this.cross.style.left = x * this.scale + "px";
        this.cross.style.top = y * this.scale + "px";
      }
      this.label.textContent = `${this.at + 1} / ${n} \u00b7 ${name}`;
      this.el.dataset.frame = String(this.at);
    }
    schedule() {
      clearTimeout(this.timer);
      if (!this.playing || !this.visible || this.frames.length < 2) return;
      const duration = Math.max(20, this.frames[this.at][2]);
      this.timer = setTimeout(() => {
        this.show(this.at + 1);
        this.schedule();
      }, duration);
    }
    play(on) {
      this.playing = on;
      this.button.textContent = on ? "Pause" : "Play";
      this.schedule();
    }
    step(d) {
      this.play(false);
      this.show(this.at + d);
    }
  }

  const groups = new Map();
  for (const el of document.querySelectorAll("figure.group")) {
    const g = new Group(el, data.groups[Number(el.dataset.group)].frames);
    groups.set(el, g);
    g.schedule();
  }
  if (!eager) {
    const inView = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const g = groups.get(e.target);
          g.visible = e.isIntersecting;
          g.schedule();
        }
      },
      { rootMargin: "200px" },
    );
    groups.forEach((g, el) => inView.observe(el));
  }
})();
)js";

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
    return {{"gallery.css", kCss}, {"gallery.js", kJs}, {"index.html", page(run)}};
}

}  // namespace vorkel::extract

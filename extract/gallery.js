// vorkel-extract gallery: plays each frame group while it is on screen,
// with its frames' durations, through one <img> whose src changes; shows a
// group's frames side by side once asked; opens a screen's thumbnail in a
// larger view over the page; and tells on <body> when the pictures in view
// have loaded (data-ready="true") and how many pictures failed to load
// (data-broken). The page holds the figures of only the first groups of
// each archive; the others it makes from the frame data, a batch at a
// time as the window nears them.
//
// With ?eager in the address it loads every picture the page names, plays
// every group, and writes each <img>'s place on the page as data-box
// ("x y width height"): for checking a gallery as a whole.
"use strict";
(() => {
  const body = document.body;
  const eager = new URLSearchParams(location.search).has("eager");
  // Checking the page as a whole: every group laid out, in view or not.
  if (eager) document.documentElement.classList.add("eager");
  const data = JSON.parse(document.getElementById("gallery-data").textContent);

  // A group's figure as the page writes it, from its frame data.
  const makeFigure = (id) => {
    const d = data.groups[id];
    const [src, name, , x, y] = d.frames[0];
    const w = d.width * d.scale, h = d.height * d.scale;
    const el = (tag, className, text) => {
      const e = document.createElement(tag);
      if (className) e.className = className;
      if (text !== undefined) e.textContent = text;
      return e;
    };
    const figure = el("figure", "group");
    figure.dataset.group = String(id);
    figure.dataset.scale = String(d.scale);
    figure.dataset.width = String(d.width);
    figure.dataset.height = String(d.height);
    figure.dataset.frame = "0";
    figure.style.containIntrinsicSize = `auto ${w + 18}px auto ${h + 120}px`;
    const stage = el("div", "stage checker");
    stage.style.width = w + "px";
    stage.style.aspectRatio = `${w} / ${h}`;
    const img = el("img");
    img.src = src;
    img.width = w;
    img.height = h;
    img.alt = name;
    img.loading = eager ? "eager" : "lazy";
    img.decoding = "async";
    const cross = el("span", "origin");
    cross.title = "origin";
    const share = (at, size) => (size > 0 ? (100 * at) / size : 0).toFixed(4) + "%";
    cross.style.left = share(x, d.width);
    cross.style.top = share(y, d.height);
    stage.append(img, cross);
    const caption = el("figcaption");
    const tag = el("span", "tag", d.tag.slice(d.tag.lastIndexOf("/") + 1));
    tag.title = d.tag;
    caption.append(tag, el("span", "frame-no", `1 / ${d.frames.length} \u00b7 ${name}`));
    if (d.links.length > 0) {
      const files = el("span", "files");
      for (const [href, text, title] of d.links) {
        const a = el("a", "", text);
        a.href = href;
        a.title = title;
        files.append(a);
      }
      caption.append(files);
    }
    figure.append(stage, caption);
    return figure;
  };
  // The groups the page leaves to the script, in batches: each batch
  // stands in the page as a box of about its height until it is made.
  const batchSize = 100;
  const batches = [];
  for (const box of document.querySelectorAll(".groups[data-first]")) {
    const first = Number(box.dataset.first), count = Number(box.dataset.groups);
    const made = box.querySelectorAll("figure.group").length;
    for (let from = first + made; from < first + count; from += batchSize) {
      const batch = document.createElement("div");
      batch.className = "batch";
      batch.dataset.from = String(from);
      batch.dataset.to = String(Math.min(first + count, from + batchSize));
      box.append(batch);
      batches.push(batch);
    }
  }
  // A batch's height were its groups laid out in rows of `room` pixels
  // (gallery.css: 12 pixels between figures, 8 of padding and 1 of border
  // around each, about 120 for a caption).
  const estimate = (batch, room) => {
    let height = 0, row = 0, used = -1;
    for (let id = Number(batch.dataset.from); id < Number(batch.dataset.to); id++) {
      const d = data.groups[id];
      const w = d.width * d.scale + 18;
      const fit = Math.min(1, room / w);
      const h = (d.height * d.scale + 18) * fit + 102;
      if (used >= 0 && used + 12 + Math.min(w, room) > room) {
        height += row + 12;
        row = 0;
        used = -1;
      }
      used += (used >= 0 ? 12 : 1) + Math.min(w, room);
      row = Math.max(row, h);
    }
    return height + row;
  };
  // Every width read before any height is written: each write between two
  // reads would have the page laid out anew.
  const sizeBatches = () => {
    const waiting = batches.filter((b) => !b.classList.contains("made"));
    const rooms = waiting.map((b) => b.clientWidth || 1);
    waiting.forEach((b, k) => {
      b.style.height = Math.round(estimate(b, rooms[k])) + "px";
    });
  };
  // A batch's figures in its box, which then lays them out as if they
  // were the archive's own (gallery.css); returns them.
  const makeBatch = (batch) => {
    const figures = [];
    for (let id = Number(batch.dataset.from); id < Number(batch.dataset.to); id++) figures.push(makeFigure(id));
    batch.style.height = "";
    batch.classList.add("made");
    batch.replaceChildren(...figures);
    return figures;
  };
  if (eager) batches.forEach(makeBatch);
  else sizeBatches();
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
      // Every place measured before any is written: writing an attribute
      // between two measures would have the page laid out anew for each.
      const boxes = images.map((img) => {
        const r = img.getBoundingClientRect();
        return [r.left + scrollX, r.top + scrollY, r.width, r.height].join(" ");
      });
      images.forEach((img, k) => {
        img.dataset.box = boxes[k];
      });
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
    // (It is let go of whole once every picture has been reported:
    // unobserving them one by one takes time that grows with their number
    // squared.)
    const seen = new Set();
    const first = new IntersectionObserver((entries, observer) => {
      for (const e of entries) {
        if (seen.has(e.target)) continue;
        seen.add(e.target);
        if (e.isIntersecting) waitFor(e.target);
      }
      if (seen.size === images.length) {
        observer.disconnect();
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
      this.img = el.querySelector(".stage img");
      this.cross = el.querySelector(".origin");
      this.label = el.querySelector(".frame-no");
      this.button = null; // the controls, made once the group is first in view
      this.strip = null;
      this.scale = Number(el.dataset.scale) || 1;
      this.width = Number(el.dataset.width) || 1;
      this.height = Number(el.dataset.height) || 1;
      // Played once in view (at once when eager).
      this.player = new VorkelFramePlayer(frames.map((f) => f[2]), (k) => this.show(k), eager);
      el.addEventListener("click", (e) => {
        const button = e.target.closest("button");
        if (!button) return;
        const act = button.dataset.act;
        if (act === "play") this.play(!this.player.playing);
        else if (act === "prev") this.step(-1);
        else if (act === "next") this.step(1);
        else if (button.dataset.k !== undefined) {
          this.play(false);
          this.player.show(Number(button.dataset.k));
        }
      });
    }
    // The buttons and the strip of frames, made when the group first comes
    // into view rather than in the page: thousands of groups would
    // otherwise cost seconds to lay out.
    addControls() {
      if (this.button) return;
      const n = this.frames.length;
      const controls = document.createElement("span");
      controls.className = "controls";
      for (const [act, text, title] of [
        ["prev", "\u25c0", "previous frame"],
        ["play", this.player.playing ? "Pause" : "Play", ""],
        ["next", "\u25b6", "next frame"],
      ]) {
        const b = document.createElement("button");
        b.type = "button";
        b.dataset.act = act;
        b.textContent = text;
        if (title) b.title = title;
        if (act === "play") b.className = "play";
        b.disabled = n < 2;
        controls.append(b);
      }
      this.button = controls.querySelector('[data-act="play"]');
      this.el.querySelector(".tag").after(controls);
      if (n > 1) {
        this.strip = document.createElement("details");
        this.strip.className = "strip";
        const summary = document.createElement("summary");
        summary.textContent = `All ${n} frames`;
        this.strip.append(summary);
        this.strip.addEventListener("toggle", () => this.fillStrip());
        this.el.querySelector("figcaption").append(this.strip);
      }
    }
    // The frames side by side, made the first time the strip is opened:
    // a group of thousands of frames costs nothing until then.
    fillStrip() {
      if (!this.strip.open || this.strip.querySelector(".frames")) return;
      const box = document.createElement("div");
      box.className = "frames";
      this.frames.forEach(([src, name], k) => {
        const b = document.createElement("button");
        b.type = "button";
        b.dataset.k = String(k);
        b.className = "checker";
        b.title = `${k + 1}: ${name}`;
        const img = document.createElement("img");
        img.loading = eager ? "eager" : "lazy";
        img.decoding = "async";
        img.alt = name;
        img.width = this.width;
        img.height = this.height;
        watch(img);
        img.src = src;
        b.append(img);
        box.append(b);
      });
      this.strip.append(box);
      this.mark();
    }
    mark() {
      const box = this.strip?.querySelector(".frames");
      if (!box) return;
      box.querySelector(".now")?.classList.remove("now");
      box.children[this.player.at]?.classList.add("now");
    }
    // Frame k, as the player asks for it.
    show(k) {
      const n = this.frames.length;
      const [src, name, , x, y] = this.frames[k];
      if (this.img.getAttribute("src") !== src) this.img.src = src;
      this.img.alt = name;
      if (this.cross) {
        this.cross.style.left = (100 * x) / this.width + "%";
        this.cross.style.top = (100 * y) / this.height + "%";
      }
      this.label.textContent = `${k + 1} / ${n} \u00b7 ${name}`;
      this.el.dataset.frame = String(k);
      this.mark();
    }
    play(on) {
      if (this.button) this.button.textContent = on ? "Pause" : "Play";
      this.player.play(on);
    }
    step(d) {
      this.play(false);
      this.player.show(this.player.at + d);
    }
  }

  const groups = new Map();
  const addGroup = (el) => {
    const g = new Group(el, data.groups[Number(el.dataset.group)].frames);
    groups.set(el, g);
    if (eager) g.addControls();
    g.player.schedule();
    return g;
  };
  document.querySelectorAll("figure.group").forEach(addGroup);
  if (!eager) {
    const inView = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const g = groups.get(e.target);
          if (!g) continue; // let go of with its batch
          if (e.isIntersecting) g.addControls();
          g.player.setVisible(e.isIntersecting);
        }
      },
      { rootMargin: "200px" },
    );
    groups.forEach((g, el) => inView.observe(el));
    // A batch is made once it is within a few screens of the window, and
    // let go of again (its box keeping its height) once all its figures are
    // far from it: the browser's work on each figure grows with how many
    // the page holds, so scrolling through tens of thousands would slow
    // down to seconds a batch.
    const inRange = new Map(); // a made batch: its figures not far away
    const far = new IntersectionObserver(
      (entries) => {
        const check = new Set();
        for (const e of entries) {
          const batch = e.target.parentElement;
          const figures = inRange.get(batch);
          if (!figures) continue;
          if (e.isIntersecting) figures.add(e.target);
          else figures.delete(e.target);
          check.add(batch);
        }
        for (const batch of check) if (inRange.get(batch).size === 0) unmake(batch);
      },
      { rootMargin: "6000px 0px" },
    );
    const near = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (!e.isIntersecting || e.target.classList.contains("made")) continue;
          near.unobserve(e.target);
          inRange.set(e.target, new Set());
          for (const el of makeBatch(e.target)) {
            watch(el.querySelector("img"));
            addGroup(el);
            inView.observe(el);
            far.observe(el);
          }
        }
      },
      { rootMargin: "1500px 0px" },
    );
    const unmake = (batch) => {
      const figures = Array.from(batch.children);
      const top = Math.min(...figures.map((f) => f.getBoundingClientRect().top));
      const bottom = Math.max(...figures.map((f) => f.getBoundingClientRect().bottom));
      for (const f of figures) {
        far.unobserve(f);
        inView.unobserve(f);
        groups.get(f)?.player.stop();
        groups.delete(f);
      }
      inRange.delete(batch);
      batch.replaceChildren();
      batch.classList.remove("made");
      batch.style.height = Math.round(bottom - top) + "px";
      near.observe(batch);
    };
    batches.forEach((b) => near.observe(b));
    addEventListener("resize", sizeBatches);
  }

  // The larger view of a screen: its thumbnail is a link to the picture
  // (which a browser without this script simply opens); here it opens over
  // the page instead, at 2x where that fits the window, else at 1x, else
  // shrunk to fit. Esc, the Close button or a click beside the picture
  // closes it; the arrow keys go to the neighbouring screens.
  const viewer = document.createElement("dialog");
  viewer.className = "viewer";
  viewer.setAttribute("aria-label", "Larger view");
  viewer.innerHTML =
    '<div class="viewer-bar"><span class="viewer-name"></span>' +
    '<button type="button" data-zoom="fit">Fit</button>' +
    '<button type="button" data-zoom="1">1x</button>' +
    '<button type="button" data-zoom="2">2x</button>' +
    '<button type="button" data-act="prev" title="previous screen (\u2190)">\u25c0</button>' +
    '<button type="button" data-act="next" title="next screen (\u2192)">\u25b6</button>' +
    '<button type="button" data-act="close" title="close (Esc)" autofocus>Close</button></div>' +
    '<div class="viewer-pane"></div>';
  body.append(viewer);
  const pane = viewer.querySelector(".viewer-pane");
  const big = document.createElement("img"); // in the pane once it has a picture
  big.alt = "";
  const caption = viewer.querySelector(".viewer-name");
  let current = null; // the thumbnail shown
  let zoom = "auto";

  const layout = () => {
    if (!current) return;
    const w = Number(current.dataset.width) || 1;
    const h = Number(current.dataset.height) || 1;
    const style = getComputedStyle(pane);
    const room = pane.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const tall = pane.clientHeight - parseFloat(style.paddingBottom);
    let z = zoom === "fit" ? 0 : Number(zoom);
    if (zoom === "auto") z = 2 * w <= room ? 2 : w <= room ? 1 : 0;
    // Fit: the largest whole multiple that fits, or less than 1x.
    if (z === 0) {
      const whole = Math.floor(Math.min(room / w, tall / h));
      z = whole >= 1 ? whole : Math.min(1, room / w);
    }
    const width = Math.floor(w * z), height = Math.floor(h * z);
    big.style.width = width + "px";
    big.style.height = height + "px";
    big.style.marginLeft = Math.max(0, Math.floor((room - width) / 2)) + "px";
    const shown = Number.isInteger(z) ? z : null;
    for (const b of viewer.querySelectorAll("[data-zoom]")) {
      const v = b.dataset.zoom;
      b.setAttribute("aria-pressed", String(v === zoom || (zoom === "auto" && Number(v) === shown)));
    }
    viewer.dataset.zoom = shown === null ? "fit" : String(shown);
  };
  const thumbs = () => Array.from(document.querySelectorAll("a.thumb"));
  const open = (thumb) => {
    current = thumb;
    const img = thumb.querySelector("img");
    big.src = thumb.getAttribute("href");
    if (!big.parentNode) pane.append(big);
    big.alt = img ? img.alt : "";
    caption.textContent = big.alt;
    const size = document.createElement("span");
    size.textContent = `${thumb.dataset.width} \u00d7 ${thumb.dataset.height}`;
    caption.append(size);
    if (!viewer.open) viewer.showModal();
    layout();
  };
  const close = () => {
    if (!viewer.open) return;
    viewer.close();
  };
  viewer.addEventListener("close", () => {
    current?.focus();
  });
  const neighbour = (d) => {
    const all = thumbs();
    const k = all.indexOf(current);
    if (k >= 0 && all.length > 0) open(all[(k + d + all.length) % all.length]);
  };
  document.addEventListener("click", (e) => {
    const thumb = e.target.closest("a.thumb");
    if (!thumb || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    open(thumb);
  });
  viewer.addEventListener("click", (e) => {
    const button = e.target.closest("button");
    if (button?.dataset.zoom) {
      zoom = button.dataset.zoom;
      layout();
    } else if (button?.dataset.act === "prev") neighbour(-1);
    else if (button?.dataset.act === "next") neighbour(1);
    else if (button?.dataset.act === "close" || e.target === viewer || e.target === pane) close();
  });
  document.addEventListener("keydown", (e) => {
    if (!viewer.open) return;
    if (e.key === "Escape") {
      e.preventDefault();
      close();
    } else if (e.key === "ArrowLeft") neighbour(-1);
    else if (e.key === "ArrowRight") neighbour(1);
  });

  // Sections scrolled to stop below the bar of links, however high it wraps.
  const bar = document.querySelector("nav.toc");
  // The list of every section folds away again once one is chosen.
  const contents = bar?.querySelector(".contents");
  contents?.addEventListener("click", (e) => {
    if (e.target.closest("a")) contents.open = false;
  });
  const pad = () => {
    if (bar) document.documentElement.style.scrollPaddingTop = bar.offsetHeight + 8 + "px";
    layout();
  };
  addEventListener("resize", pad);
  pad();
})();

// vorkel-extract gallery: plays each frame group while it is on screen,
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

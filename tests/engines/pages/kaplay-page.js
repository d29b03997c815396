// Runs the guide's lines (loadAseprite, the frame data once more for the
// origin, a sprite with an anim and that anchor) for the first sheet and the
// same lines for the others. KAPLAY runs its own loop on
// requestAnimationFrame; the page stands in for it, so each frame of the
// loop comes when the page says, with the time it says.
import { SHEETS, WIDTH, HEIGHT } from "./sheets.js";
import { settings, snippet, readCanvas, report, run } from "./common.js";

const AsyncFunction = (async () => {}).constructor;

let pending = [];
let now = 0;
window.requestAnimationFrame = (callback) => pending.push(callback);
window.cancelAnimationFrame = () => {};
function advance(ms) {
  now += ms;
  const due = pending;
  pending = [];
  for (const callback of due) callback(now);
}

run(async () => {
  const { tick, ticks } = settings();
  const { default: kaplay } = await import("/engines/kaplay/kaplay.mjs");
  const canvas = document.getElementById("game");
  const k = kaplay({
    canvas,
    width: WIDTH,
    height: HEIGHT,
    global: true,
    background: [0, 0, 0, 0],
    crisp: true,
    pixelDensity: 1,
    letterbox: false,
    debug: false,
  });
  loadRoot("/out/");

  // The objects the guide's lines add, kept so the page can follow them.
  const objects = [];
  const add = (components) => {
    const object = k.add(components);
    objects.push(object);
    return object;
  };
  await new AsyncFunction("add", await snippet("kaplay"))(add);
  for (const s of SHEETS.slice(1)) {
    loadAseprite(s.key, s.png, s.json);
    const { frames } = await loadJSON(`${s.key}.json`, s.json);
    const { origin } = frames[0].vorkel;
    const { w, h } = frames[0].sourceSize;
    add([
      sprite(s.key, { anim: s.play }),
      pos(s.at.x, s.at.y),
      anchor(vec2((2 * origin.x) / w - 1, (2 * origin.y) / h - 1)),
    ]);
  }
  let loaded = false;
  onLoad(() => {
    loaded = true;
  });
  for (let i = 0; !loaded; i++) {
    if (i > 2000) throw new Error("the sheets did not load");
    advance(tick);
    await new Promise((resolve) => setTimeout(resolve, 1));
  }

  const result = { engine: `KAPLAY ${k.VERSION ?? ""}`.trim(), sheets: {}, anims: {} };
  const byKey = {};
  for (const object of objects) byKey[object.sprite] = object;
  for (const s of SHEETS) {
    const object = byKey[s.key];
    if (!object) throw new Error(`no object shows ${s.key}`);
    const data = getSprite(s.key).data;
    const size = { w: data.tex.width, h: data.tex.height };
    // KAPLAY packs every picture it loads into shared atlas textures: its
    // frames are quads there, in fractions of the atlas. In pixels, less
    // the corner of the sheet's place in the atlas (where its frame "0" is,
    // the smallest x and y of its frames).
    const px = data.frames.map((q) => ({
      x: q.x * size.w,
      y: q.y * size.h,
      w: q.w * size.w,
      h: q.h * size.h,
    }));
    const left = Math.min(...px.map((r) => r.x));
    const top = Math.min(...px.map((r) => r.y));
    const whole = (v) => (Math.abs(v - Math.round(v)) < 1e-3 ? Math.round(v) : v);
    const frames = {};
    px.forEach((r, i) => {
      frames[String(i)] = { x: whole(r.x - left), y: whole(r.y - top), w: whole(r.w), h: whole(r.h) };
    });
    result.sheets[s.key] = { frames, played: object.getCurAnim() && object.getCurAnim().name, timeline: [] };
    for (const [tag, anim] of Object.entries(data.anims)) {
      const from = typeof anim === "number" ? anim : anim.from;
      const to = typeof anim === "number" ? anim : anim.to;
      const list = [];
      for (let i = from; i <= to; i++) list.push(`${s.key}:${i}`);
      result.anims[tag] = {
        frames: list,
        msPerFrame: typeof anim === "number" ? null : 1000 / anim.speed,
        loop: anim.loop,
      };
    }
  }

  for (let step = 0; step <= ticks; step++) {
    if (step > 0) advance(tick);
    for (const s of SHEETS) result.sheets[s.key].timeline.push(String(byKey[s.key].frame));
  }
  for (const s of SHEETS) {
    const f = result.sheets[s.key].frames[String(byKey[s.key].frame)];
    result.sheets[s.key].drawn = { frame: String(byKey[s.key].frame), w: f.w, h: f.h };
  }
  result.canvas = readCanvas(canvas);
  report(result);
});

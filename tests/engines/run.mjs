// Loads vorkel-extract's sprite sheets in the game engines users feed them
// to, in headless Chromium, and checks what each engine made of them
// against the JSON and the per-frame PNG files.
//
//   node run.mjs --make-disc EXE --extract EXE --work DIR [--only REGEX]
//   node run.mjs --out DIR [--only REGEX]    (an existing output tree)
//
// The sample disc is written into DIR/disc and extracted with --sheets into
// DIR/out; a small HTTP server on 127.0.0.1 serves that tree, the pages and
// the engines' files; one page per engine path runs the guide's lines and
// reports (window.result) the frames, animations, the frame shown after
// each step of a clock the page advances by hand, where each sprite stands
// and the canvas drawn at the end: each sprite is placed at a point, and the
// frame it shows must be drawn with its origin (vorkel.origin) on that
// point, and nothing elsewhere. Any wrong value, console warning or error,
// page error, failed request or request elsewhere than the server fails
// the run. Exit status:
// 0 passed, 1 failed, 77 skipped (no node_modules: `npm ci` here; node
// older than 20; no Chromium), 1 for those too when VORKEL_ENGINES_REQUIRED
// is set.
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { findChromium, launchOptions, skip } from "./browser.mjs";
import { readPng } from "./png.mjs";
import { SHEETS, WIDTH } from "./pages/sheets.js";

const HERE = path.dirname(fileURLToPath(import.meta.url));
// The clock step: 1/64 s, a whole number of binary fractions of a second, so
// that an engine adding up seconds adds exactly.
const TICK_MS = 15.625;
// Every frame of the sheets lasts this long in the test's extraction: not
// the default 100 ms, which is KAPLAY's fixed rate too.
const FRAME_DURATION_MS = 250;
// loadAseprite gives every tag this speed (frames per second), whatever
// the frames' durations; a frame is held until its timer reaches 1/speed,
// and the timer starts again from 0, so it shows for whole ticks.
const KAPLAY_ASEPRITE_FPS = 10;

// Each engine path: its page, and how it times the frames (each frame its
// own duration; one rate for an animation, made from the JSON's duration;
// a fixed rate of the engine's own).
const ENGINES = [
  { id: "phaser3-aseprite", page: "phaser.html?v=3&path=aseprite", timing: "durations" },
  { id: "phaser3-atlas", page: "phaser.html?v=3&path=atlas", timing: "rate" },
  { id: "phaser4-aseprite", page: "phaser.html?v=4&path=aseprite", timing: "durations" },
  { id: "phaser4-atlas", page: "phaser.html?v=4&path=atlas", timing: "rate" },
  { id: "pixi8", page: "pixi.html", timing: "rate" },
  { id: "kaplay", page: "kaplay.html", timing: "fixed", fps: KAPLAY_ASEPRITE_FPS },
];
const PACKAGES = ["phaser3", "phaser4", "pixi.js", "kaplay", "playwright-core"];
// What the server hands out below each address prefix.
const ROOTS = {
  "/pages/": path.join(HERE, "pages"),
  "/snippets/": path.join(HERE, "snippets"),
  "/engines/phaser3/": path.join(HERE, "node_modules/phaser3/dist"),
  "/engines/phaser4/": path.join(HERE, "node_modules/phaser4/dist"),
  "/engines/pixi/": path.join(HERE, "node_modules/pixi.js/dist"),
  "/engines/kaplay/": path.join(HERE, "node_modules/kaplay/dist"),
};
// The guide's lines (docs/guide.md), each in a ```js block there, as the
// pages run them.
const SNIPPETS = ["phaser", "pixi", "pixi-more", "kaplay"];
// Chromium's own note when a WebGL canvas is read back, as the pages do to
// compare what was drawn: it comes from the test, not from an engine.
const READ_BACK_NOTE =
  /^\[\.WebGL-0x[0-9a-f]+\]GL Driver Message \(OpenGL, Performance, GL_CLOSE_PATH_NV, High\): GPU stall due to ReadPixels( \(this message will no longer repeat\))?$/;

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i];
    if (
      !["--make-disc", "--extract", "--work", "--out", "--only", "--guide"].includes(name) ||
      i + 1 >= argv.length
    ) {
      console.error(
        `usage: node run.mjs --make-disc EXE --extract EXE --work DIR | --out DIR [--only REGEX] [--guide FILE]`,
      );
      process.exit(2);
    }
    args[name.slice(2)] = argv[i + 1];
  }
  if (!args.out && !(args["make-disc"] && args.extract && args.work)) parseArgs(["--help"]);
  return args;
}


// --- What the files say -------------------------------------------------

// Each sheet's JSON, read here: the frame names and rectangles, the
// durations, the tags and the per-frame PNG of each frame. Problems with
// the format itself (the promises the engines rely on) are listed.
function readSheets(out, problems) {
  const sheets = {};
  for (const s of SHEETS) {
    const json = JSON.parse(fs.readFileSync(path.join(out, s.json), "utf8"));
    const dir = path.dirname(path.join(out, s.json));
    const where = s.json;
    const before = problems.length;
    if (!Array.isArray(json.frames)) problems.push(`${where}: frames is not an array`);
    const frames = (Array.isArray(json.frames) ? json.frames : []).map((f, i) => {
      if (f.filename !== String(i))
        problems.push(`${where}: frame ${i} is named ${JSON.stringify(f.filename)}, not "${i}"`);
      const file = f.vorkel?.file;
      if (typeof file !== "string") problems.push(`${where}: frame ${i} names no picture file (vorkel.file)`);
      const origin = f.vorkel?.origin;
      if (!Number.isInteger(origin?.x) || !Number.isInteger(origin?.y))
        problems.push(`${where}: frame ${i} has no origin (vorkel.origin)`);
      return {
        name: f.filename,
        rect: f.frame,
        duration: f.duration,
        origin,
        png: typeof file === "string" ? path.join(dir, file) : null,
      };
    });
    if (json.meta.image !== path.basename(s.png)) problems.push(`${where}: meta.image is ${json.meta.image}`);
    const tags = json.meta.frameTags;
    for (const tag of tags) {
      const names = frames.slice(tag.from, tag.to + 1).map((f) => f.name);
      if (JSON.stringify(json.animations?.[tag.name]) !== JSON.stringify(names)) {
        problems.push(
          `${where}: animations[${tag.name}] is ${JSON.stringify(json.animations?.[tag.name])}, the tag holds ${JSON.stringify(names)}`,
        );
      }
    }
    if (Object.keys(json.animations ?? {}).length !== tags.length)
      problems.push(`${where}: animations and frameTags differ in number`);
    if (!tags.some((t) => t.name === s.play)) problems.push(`${where}: no tag ${s.play}`);
    const mine = problems.splice(before);
    problems.push(...mine.slice(0, 4));
    if (mine.length > 4) problems.push(`${where}: ${mine.length - 4} more like these`);
    sheets[s.key] = { frames, tags, byName: Object.fromEntries(frames.map((f) => [f.name, f])) };
  }
  return sheets;
}

// The frame a tag shows `t` ms after it starts, looping, given each of its
// frames' time on screen; null when t is within `margin` ms of a change, where
// an engine's own rounding may fairly put either frame.
function frameAt(names, times, t, margin) {
  const cycle = times.reduce((a, b) => a + b, 0);
  let at = t % cycle;
  for (let i = 0; i < names.length; i++) {
    if (at < times[i]) return at < margin || times[i] - at < margin ? null : names[i];
    at -= times[i];
  }
  return null;
}

// --- The server ---------------------------------------------------------

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".json": "application/json",
  ".png": "image/png",
  ".map": "application/json",
};

function serve(roots) {
  const server = http.createServer((req, res) => {
    const fail = (status) => {
      res.writeHead(status, { "content-type": "text/plain" });
      res.end(`${status}\n`);
    };
    if (req.method !== "GET") return fail(405);
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    } catch {
      return fail(400);
    }
    const prefix = Object.keys(roots).find((p) => pathname.startsWith(p));
    if (!prefix || pathname.includes("\0")) return fail(404);
    const root = fs.realpathSync(roots[prefix]);
    const file = path.resolve(root, "." + pathname.slice(prefix.length - 1));
    let real;
    try {
      real = fs.realpathSync(file);
    } catch {
      return fail(404);
    }
    if (!real.startsWith(root + path.sep) || !fs.statSync(real).isFile()) return fail(404);
    res.writeHead(200, {
      "content-type": TYPES[path.extname(real)] ?? "application/octet-stream",
      "cache-control": "no-store",
    });
    fs.createReadStream(real).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// --- Judging one page's report -------------------------------------------

function same(a, b) {
  return Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(b));
}

function judge(engine, result, sheets, out) {
  const wrong = [];
  const rows = [];
  const canvas = { ...result.canvas, rgba: Buffer.from(result.canvas.rgba, "base64") };
  const places = []; // where the frames drawn at the end belong
  const allTags = SHEETS.flatMap((s) => sheets[s.key].tags.map((t) => ({ sheet: s, tag: t })));
  const engineTags = Object.keys(result.anims).sort();
  const fileTags = allTags.map((x) => x.tag.name).sort();
  if (JSON.stringify(engineTags) !== JSON.stringify(fileTags)) {
    wrong.push(
      `animations: the engine holds ${engineTags.length} (${engineTags.join(", ")}), the files have ${fileTags.length} tags`,
    );
  }

  for (const s of SHEETS) {
    const sheet = sheets[s.key];
    const got = result.sheets[s.key];
    // Every frame, at its rectangle.
    const names = Object.keys(got.frames);
    if (names.length !== sheet.frames.length)
      wrong.push(`${s.key}: ${names.length} frames in the engine, ${sheet.frames.length} in the JSON`);
    let rectsRight = 0;
    for (const f of sheet.frames) {
      const r = got.frames[f.name];
      if (!r) {
        wrong.push(`${s.key}: no frame "${f.name}"`);
      } else if (r.x !== f.rect.x || r.y !== f.rect.y || r.w !== f.rect.w || r.h !== f.rect.h) {
        wrong.push(
          `${s.key} frame "${f.name}": ${JSON.stringify(r)}, the JSON says ${JSON.stringify(f.rect)}`,
        );
      } else {
        rectsRight++;
      }
    }

    // Every tag: its frames, in order, from this sheet; and the time each is shown.
    let tagsRight = 0;
    let playedTimes = null;
    for (const tag of sheet.tags) {
      const anim = result.anims[tag.name];
      if (!anim) continue;
      const frames = sheet.frames.slice(tag.from, tag.to + 1);
      const expected = frames.map((f) => `${s.key}:${f.name}`);
      let right = JSON.stringify(anim.frames) === JSON.stringify(expected);
      if (!right)
        wrong.push(
          `${tag.name}: frames ${JSON.stringify(anim.frames)}, the tag holds ${JSON.stringify(expected)}`,
        );
      const durations = frames.map((f) => f.duration);
      let times;
      if (engine.timing === "durations") {
        times = durations;
        if (!anim.durations || anim.durations.some((d, i) => !same(d, durations[i]))) {
          wrong.push(
            `${tag.name}: frame durations ${JSON.stringify(anim.durations)}, the JSON says ${JSON.stringify(durations)}`,
          );
          right = false;
        }
      } else if (engine.timing === "rate") {
        // One time per frame for the whole animation, made from the JSON's duration.
        times = durations.map(() => durations[0]);
        if (anim.msPerFrame !== undefined && !same(anim.msPerFrame, durations[0])) {
          wrong.push(`${tag.name}: ${anim.msPerFrame} ms a frame, the JSON says ${durations[0]}`);
          right = false;
        }
      } else {
        const nominal = 1000 / engine.fps;
        times = durations.map(() => Math.ceil(nominal / TICK_MS - 1e-9) * TICK_MS);
        if (tag.from !== tag.to && (!same(anim.msPerFrame, nominal) || anim.loop !== true)) {
          wrong.push(
            `${tag.name}: ${anim.msPerFrame} ms a frame (looping: ${anim.loop}), expected ${nominal} and looping`,
          );
          right = false;
        }
      }
      if (right) tagsRight++;
      if (tag.name === s.play) playedTimes = times;
    }

    // The frame shown after each step of the clock, at the steps well inside a frame.
    const tag = sheet.tags.find((t) => t.name === s.play);
    if (got.played !== s.play) wrong.push(`${s.key}: the sprite plays ${got.played}, not ${s.play}`);
    if (!tag || !playedTimes) {
      rows.push([s.key, `${rectsRight}/${sheet.frames.length}`, `${tagsRight}/${sheet.tags.length}`]);
      continue;
    }
    const tagNames = sheet.frames.slice(tag.from, tag.to + 1).map((f) => f.name);
    let judged = 0;
    const timeline = got.timeline;
    for (let step = 0; step < timeline.length; step++) {
      const want = frameAt(tagNames, playedTimes, step * TICK_MS, 2 * TICK_MS);
      if (want === null) continue;
      judged++;
      if (timeline[step] !== want) {
        const seen = timeline
          .map((n, i) => `${i * TICK_MS}ms:${n}`)
          .filter((x, i) => i === 0 || timeline[i] !== timeline[i - 1]);
        wrong.push(
          `${s.key}: at ${step * TICK_MS} ms the sprite shows frame "${timeline[step]}", expected "${want}" (${tag.name} changes: ${seen.join(" ")})`,
        );
        break;
      }
    }
    const end = (timeline.length - 1) * TICK_MS;
    const wantEnd = frameAt(tagNames, playedTimes, end, 2 * TICK_MS);
    if (wantEnd === null)
      wrong.push(`${s.key}: the run ends within two steps of a frame change; choose another length`);

    // The frame drawn at the end, standing on its origin: its top left at
    // the sprite's point less the origin, every pixel there as in the
    // frame's own PNG file.
    const drawn = got.drawn;
    let pixelNote = "";
    if (wantEnd !== null && drawn.frame !== wantEnd)
      wrong.push(`${s.key}: drew frame "${drawn.frame}" at ${end} ms, expected "${wantEnd}"`);
    const frame = sheet.byName[drawn.frame];
    if (frame && frame.png && frame.origin) {
      const png = readPng(frame.png);
      const left = s.at.x - frame.origin.x;
      const top = s.at.y - frame.origin.y;
      places.push({ left, top, w: png.width, h: png.height });
      // The engine's own bounds of the sprite, where it reports them.
      if (drawn.left !== undefined && (!same(drawn.left, left) || !same(drawn.top, top)))
        wrong.push(
          `${s.key}: the sprite at (${s.at.x}, ${s.at.y}) has its bounds from (${drawn.left}, ${drawn.top}); origin (${frame.origin.x}, ${frame.origin.y}) puts them at (${left}, ${top})`,
        );
      if (png.width !== drawn.w || png.height !== drawn.h) {
        wrong.push(
          `${s.key}: drew ${drawn.w}x${drawn.h}, ${path.relative(out, frame.png)} is ${png.width}x${png.height}`,
        );
      } else if (left < 0 || top < 0 || left + png.width > canvas.w || top + png.height > canvas.h) {
        wrong.push(
          `${s.key}: the frame at (${left}, ${top}) is not all on the ${canvas.w}x${canvas.h} canvas; choose another point`,
        );
      } else {
        let clear = 0,
          solid = 0,
          bad = 0,
          first = "";
        for (let i = 0; i < png.width * png.height; i++) {
          const want = png.rgba.subarray(i * 4, i * 4 + 4);
          const at = ((top + Math.floor(i / png.width)) * canvas.w + left + (i % png.width)) * 4;
          const have = canvas.rgba.subarray(at, at + 4);
          const ok =
            want[3] === 0
              ? have[3] === 0
              : want[3] === 255
                ? have.equals(want)
                : Math.abs(have[3] - want[3]) <= 1;
          if (want[3] === 0) clear++;
          else solid++;
          if (!ok && bad++ === 0)
            first = `(${i % png.width}, ${Math.floor(i / png.width)}) is ${[...have]}, ${path.relative(out, frame.png)} has ${[...want]}`;
        }
        if (bad)
          wrong.push(`${s.key}: ${bad} of ${png.width * png.height} pixels drawn wrong; first ${first}`);
        if (!clear || !solid)
          wrong.push(
            `${s.key}: frame "${drawn.frame}" has ${clear} transparent and ${solid} opaque pixels; the check needs both`,
          );
        pixelNote = `at (${left}, ${top}): ${png.width * png.height - bad}/${png.width * png.height} (${clear} clear)`;
      }
    }
    const changes = timeline.map((n, i) => [i, n]).filter(([i, n]) => i === 0 || n !== timeline[i - 1]);
    const shown = changes
      .slice(0, 5)
      .map(([i, n]) => `${i * TICK_MS}:${n}`)
      .join(" ");
    rows.push([
      s.key,
      `${rectsRight}/${sheet.frames.length}`,
      `${tagsRight}/${sheet.tags.length}`,
      `${playedTimes ? playedTimes[0] : "?"} ms`,
      `${judged} steps`,
      shown,
      `"${drawn.frame}" ${pixelNote}`,
    ]);
  }

  // Nothing on the canvas outside the frames' places: a sprite that missed
  // its place shows here as well.
  let stray = 0;
  let firstStray = "";
  for (let y = 0; y < canvas.h; y++) {
    for (let x = 0; x < canvas.w; x++) {
      if (canvas.rgba[(y * canvas.w + x) * 4 + 3] === 0) continue;
      if (places.some((p) => x >= p.left && x < p.left + p.w && y >= p.top && y < p.top + p.h)) continue;
      if (stray++ === 0) firstStray = `(${x}, ${y})`;
    }
  }
  if (stray) wrong.push(`${stray} pixels drawn outside the frames' places; the first at ${firstStray}`);
  return { wrong, rows };
}

function table(rows) {
  const head = [
    "sheet",
    "rects",
    "tags",
    "frame time",
    "checked",
    "frame changes (ms:frame)",
    "drawn at end: pixels right",
  ];
  const all = [head, ...rows];
  const widths = head.map((_, c) => Math.max(...all.map((r) => String(r[c]).length)));
  return all
    .map(
      (r) =>
        "  " +
        r
          .map((v, c) => String(v).padEnd(widths[c]))
          .join("  ")
          .trimEnd(),
    )
    .join("\n");
}

// --- The run ---------------------------------------------------------------

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const missing = PACKAGES.filter((p) => !fs.existsSync(path.join(HERE, "node_modules", p, "package.json")));
  if (missing.length) {
    return skip(`${missing.join(", ")} not installed (run \`npm ci\` in ${HERE})`);
  }
  // playwright-core 1.66 stops at once under an older node.
  const major = Number(process.versions.node.split(".")[0]);
  if (major < 20) {
    return skip(`node ${process.versions.node}; playwright-core needs node 20 or later`);
  }
  const chromium = findChromium();
  if (!chromium) {
    return skip("no chromium on PATH (or VORKEL_CHROMIUM)");
  }
  const problems = [];
  // The engines installed are those package.json pins (npm ci installs them).
  const pins = JSON.parse(fs.readFileSync(path.join(HERE, "package.json"), "utf8")).devDependencies;
  for (const name of PACKAGES) {
    const want = pins[name].replace(/^npm:.*@/, "");
    const have = JSON.parse(
      fs.readFileSync(path.join(HERE, "node_modules", name, "package.json"), "utf8"),
    ).version;
    if (have !== want)
      problems.push(`${name} is ${have} in node_modules, package.json pins ${want} (run npm ci)`);
  }

  // The guide shows the lines the pages run, verbatim.
  const guide = fs.readFileSync(args.guide ?? path.join(HERE, "../../docs/guide.md"), "utf8");
  for (const name of SNIPPETS) {
    const text = fs.readFileSync(path.join(HERE, "snippets", `${name}.js`), "utf8");
    if (!guide.includes("```js\n" + text + "```\n"))
      problems.push(`${args.guide ?? "docs/guide.md"} does not show snippets/${name}.js verbatim in a js block`);
  }

  let out = args.out;
  if (!out) {
    const work = path.resolve(args.work);
    fs.rmSync(work, { recursive: true, force: true });
    fs.mkdirSync(path.join(work, "disc"), { recursive: true });
    execFileSync(args["make-disc"], [path.join(work, "disc")], { stdio: ["ignore", "ignore", "inherit"] });
    out = path.join(work, "out");
    execFileSync(
      args.extract,
      [path.join(work, "disc"), "-o", out, "--sheets", "--frame-duration", String(FRAME_DURATION_MS), "-q"],
      { stdio: "inherit" },
    );
  }
  out = path.resolve(out);
  // The engines are run even when the files break a promise, to show what
  // each makes of them.
  const sheets = readSheets(out, problems);
  for (const p of problems) console.log(`FAIL ${p}`);

  const server = await serve({ ...ROOTS, "/out/": out });
  const origin = `http://127.0.0.1:${server.address().port}`;
  const { chromium: browserType } = await import("playwright-core");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vorkel-engines-"));
  let failed = 0;
  let context;
  try {
    context = await browserType.launchPersistentContext(profile, launchOptions(chromium, { width: WIDTH, height: 400 }));
    // Nothing leaves the machine: a request elsewhere is refused (and fails the page).
    await context.route(
      (url) => url.origin !== origin,
      (route) => route.abort(),
    );
    const only = args.only ? new RegExp(args.only) : null;
    for (const engine of ENGINES) {
      if (only && !only.test(engine.id)) continue;
      const started = Date.now();
      const page = await context.newPage();
      const wrong = [];
      page.on("console", (m) => {
        if ((m.type() === "warning" || m.type() === "error") && !READ_BACK_NOTE.test(m.text()))
          wrong.push(`console ${m.type()}: ${m.text()}`);
      });
      page.on("pageerror", (e) => wrong.push(`page error: ${e.message}`));
      page.on("requestfailed", (r) => wrong.push(`request failed: ${r.url()} (${r.failure()?.errorText})`));
      page.on("request", (r) => {
        const url = r.url();
        if (!url.startsWith(origin + "/") && !url.startsWith("blob:") && !url.startsWith("data:"))
          wrong.push(`request elsewhere: ${url}`);
      });
      page.on("response", (r) => {
        if (r.status() >= 400) wrong.push(`HTTP ${r.status()}: ${r.url()}`);
      });
      const ticks = ticksFor(engine, sheets);
      let result = null;
      try {
        const sep = engine.page.includes("?") ? "&" : "?";
        await page.goto(`${origin}/pages/${engine.page}${sep}tick=${TICK_MS}&ticks=${ticks}`);
        await page.waitForFunction(() => window.result !== undefined, null, { timeout: 30000, polling: 50 });
        result = await page.evaluate(() => window.result);
      } catch (e) {
        wrong.push(`page: ${e.message.split("\n")[0]}`);
      }
      let rows = [];
      if (result && result.error) wrong.push(`page: ${result.error}`);
      else if (result) {
        const judged = judge(engine, result, sheets, out);
        wrong.push(...judged.wrong);
        rows = judged.rows;
      }
      await page.close();
      const ms = Date.now() - started;
      if (wrong.length) {
        failed++;
        console.log(`FAIL ${engine.id}${result?.engine ? ` (${result.engine})` : ""}, ${ms} ms`);
        for (const w of wrong.slice(0, 12)) console.log(`  ${w}`);
        if (wrong.length > 12) console.log(`  ... ${wrong.length - 12} more`);
      } else {
        console.log(`ok   ${engine.id} (${result.engine}), ${ticks} steps of ${TICK_MS} ms, ${ms} ms`);
        console.log(table(rows));
      }
    }
  } finally {
    if (context) await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return failed || problems.length ? 1 : 0;
}

// Steps enough for one and a half loops of the slowest played tag, ending
// in the middle of one of its frames (the check at the end says whether
// that is well inside a frame of the other tags too).
function ticksFor(engine, sheets) {
  let time = 0;
  for (const s of SHEETS) {
    const tag = sheets[s.key].tags.find((t) => t.name === s.play) ?? sheets[s.key].tags[0];
    const n = tag.to - tag.from + 1;
    const d =
      engine.timing === "fixed"
        ? Math.ceil(1000 / engine.fps / TICK_MS - 1e-9) * TICK_MS
        : sheets[s.key].frames[tag.from].duration;
    time = Math.max(time, (Math.ceil(n * 1.5) + 0.5) * d);
  }
  return Math.round(time / TICK_MS);
}

process.exitCode = await main();

// The page (build-web/) in headless Chromium, against vorkel-extract: the
// sample disc's folder is handed to the page's folder picker, and every
// file the page makes (each picture's pixels and palette, read here from
// both PNG files, and its bytes; the frame data) and the ZIP's tree are
// compared with vorkel-extract's output of the same disc. Then the root
// files alone are handed over as loose files with a hostile GAL archive
// among them: the page gives vorkel-extract's reason for it and converts
// the others as vorkel-extract does; and without the palette file 0 it
// says vorkel-extract's reason for stopping. The disc's ISO image, a raw
// BIN/CUE of it and the BIN alone give what vorkel-extract makes of each;
// an ISO cut short fails the files past the cut with vorkel-extract's
// reasons, and one too short stops with its reason. An ISO whose folder
// names would climb out of the ZIP's folder has those files refused in the
// page's problem list and left out of the ZIP. Any console error, page error, failed
// request or request elsewhere than the local server fails the run.
//
// The first run is done again with the page opened from its file, and
// there the ISO and a folder are dropped onto it in a synthesised drop
// whose entries fail as Chromium's do for such a page: the ISO is
// converted from the drop's file list, the folder said to be unreadable.
//
// Then edits go back (against vorkel-pack): pictures edited with Pillow and
// ImageMagick, dropped as loose files after the folder's conversion and
// handed over as a ZIP of the edited tree after the ISO's, give
// vorkel-pack's dry run and messages (English, then Japanese), its rebuilt
// files in the page's ZIP and the image `vorkel-pack --image` writes, byte
// for byte; a refused edit shows vorkel-pack's reason and nothing is
// offered for its file; the page makes no request at all meanwhile but for
// its own blob: addresses.
//
//   node run.mjs --page DIR --make-disc EXE --make-raw EXE --extract EXE --pack EXE --work DIR [--screenshot PNG]
//   node run.mjs --page DIR --measure SOURCE --extract EXE --runs N   (times only)
//   node run.mjs --page DIR --measure SOURCE --edited DIR --pack EXE --runs N   (times of putting edits back)
//
// Exit status: 0 passed, 1 failed, 77 skipped (no page built, no
// playwright-core in tests/engines/node_modules, node older than 20, no
// Chromium); 1 for those too when VORKEL_ENGINES_REQUIRED is set.
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { execFileSync, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";
import { findChromium, launchOptions, skip } from "../engines/browser.mjs";
import { readPngRows } from "../engines/png.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ENGINES = path.join(HERE, "../engines");

function parseArgs(argv) {
  const args = {};
  const names = ["--page", "--make-disc", "--make-raw", "--extract", "--pack", "--work", "--screenshot", "--measure", "--edited", "--runs"];
  for (let i = 0; i < argv.length; i += 2) {
    if (!names.includes(argv[i]) || i + 1 >= argv.length) {
      console.error("usage: node run.mjs --page DIR --make-disc EXE --make-raw EXE --extract EXE --pack EXE --work DIR [--screenshot PNG]");
      process.exit(2);
    }
    args[argv[i].slice(2)] = argv[i + 1];
  }
  return args;
}


// --- Files ---------------------------------------------------------------

// Every file below `root`, as sorted relative paths ('/' between parts);
// directories too when `dirs` is set (with a trailing '/').
function tree(root, dirs = false) {
  const out = [];
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(root, rel), { withFileTypes: true })) {
      const p = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) {
        if (dirs) out.push(p + "/");
        walk(p);
      } else out.push(p);
    }
  };
  walk("");
  return out.sort();
}

// An indexed PNG file's size, pixel indices and palette (PLTE, and tRNS
// when there is one): the rows as stored, any of the five row filters undone.
function readIndexedPng(bytes, what) {
  const png = readPngRows(bytes, what);
  if (png.type !== 3) throw new Error(`${what}: not an 8-bit indexed PNG`);
  return { width: png.width, height: png.height, px: png.rows, plte: png.palette, trns: png.alphas || Buffer.alloc(0) };
}

// What differs between the page's file and vorkel-extract's, or "".
function compareFile(rel, mine, theirs) {
  if (rel.endsWith(".png")) {
    const a = readIndexedPng(mine, `page ${rel}`);
    const b = readIndexedPng(theirs, `vorkel-extract ${rel}`);
    if (a.width !== b.width || a.height !== b.height)
      return `${rel}: ${a.width}x${a.height} in the page, ${b.width}x${b.height} from vorkel-extract`;
    if (!a.px.equals(b.px)) return `${rel}: the pixels differ`;
    if (!a.plte.equals(b.plte) || !a.trns.equals(b.trns)) return `${rel}: the palette differs`;
  }
  if (!mine.equals(theirs)) return `${rel}: the bytes differ (${mine.length} in the page, ${theirs.length} from vorkel-extract)`;
  return "";
}

// --- The server ----------------------------------------------------------

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };

function serve(root) {
  const real = fs.realpathSync(root);
  const server = http.createServer((req, res) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    } catch {
      pathname = "\0";
    }
    const file = path.resolve(real, "." + (pathname === "/" ? "/index.html" : pathname));
    if (req.method !== "GET" || pathname.includes("\0") || !file.startsWith(real + path.sep) || !fs.existsSync(file) ||
        !fs.statSync(file).isFile()) {
      res.writeHead(404, { "content-type": "text/plain" });
      return res.end("404\n");
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// --- Driving the page ----------------------------------------------------

// Opens the page, hands it `files` through the input `input` (a folder
// for #pick-folder, a list of files for #pick-files) and waits for the
// run's end. Returns what the page made: {state, files, problems,
// failures, milliseconds, outputs: Map rel -> Buffer, zip: Buffer}.
async function convertInPage(context, address, input, files, wrong, screenshot, collect = true, checkPlay = false) {
  const page = await watchedPage(context, wrong);
  const tLoad = process.hrtime.bigint();
  await page.goto(address);
  await page.waitForFunction(() => document.body.dataset.worker === "ready", null, { timeout: 30000, polling: 10 });
  const load = Number(process.hrtime.bigint() - tLoad) / 1e6;
  const t0 = process.hrtime.bigint();
  await page.setInputFiles(input, files);
  await page.waitForFunction(() => ["done", "failed"].includes(document.body.dataset.state), null, {
    timeout: 120000,
    polling: 10,
  });
  const wall = Number(process.hrtime.bigint() - t0) / 1e6;
  // With checkPlay, whether a frame group plays (frame_player.js): the
  // first group of several frames shows another frame within seconds once
  // its file is in view.
  const played = checkPlay && await page.evaluate(() => {
    const section = Array.from(document.querySelectorAll("section.file")).find((s) => s.querySelector("a.json"));
    section?.scrollIntoView();
  }).then(() =>
    page.waitForFunction(() => {
      const groups = Array.from(document.querySelectorAll(".group")).filter((g) => g.querySelectorAll(".frames a").length > 1);
      const img = groups[0]?.querySelector("img.player");
      if (!img) return false;
      img.dataset.first ??= img.getAttribute("src");
      return img.getAttribute("src") !== img.dataset.first;
    }, null, { timeout: 10000, polling: 20 }).then(() => true, () => false),
  );
  if (screenshot) {
    await page.setViewportSize({ width: 1100, height: 1400 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: screenshot });
  }
  const got = await runOf(page, collect);
  got.wall = wall;
  got.played = played;
  got.load = load;
  await page.close();
  return got;
}

// A new page whose console errors and warnings, uncaught errors, failed
// requests and HTTP errors are put in `wrong`.
async function watchedPage(context, wrong) {
  const page = await context.newPage();
  page.on("console", (m) => {
    if (m.type() === "warning" || m.type() === "error") wrong.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on("pageerror", (e) => wrong.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => wrong.push(`request failed: ${r.url()} (${r.failure()?.errorText})`));
  page.on("response", (r) => {
    if (r.status() >= 400) wrong.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  return page;
}

// What the page's run made, once it ended.
async function runOf(page, collect) {
  const got = await page.evaluate(async (collect) => {
    const run = window.vorkelRun;
    const base64 = async (data) => {
      const bytes = data instanceof Blob ? new Uint8Array(await data.arrayBuffer()) : data;
      let s = "";
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    };
    const outputs = [];
    if (collect) for (const [p, bytes] of run.outputs) outputs.push([p, await base64(bytes)]);
    return {
      state: document.body.dataset.state,
      files: run.files,
      problems: run.problems,
      failures: run.failures,
      shown: Array.from(document.querySelectorAll("#problems li, .failure")).map((e) => e.textContent),
      milliseconds: run.milliseconds,
      outputs,
      zip: run.zip && collect ? await base64(run.zip) : "",
      zipSize: run.zip ? run.zip.size : 0,
      images: document.images.length,
      broken: Array.from(document.images).filter((i) => i.complete && i.naturalWidth === 0).length,
    };
  }, collect);
  got.outputs = new Map(got.outputs.map(([p, b]) => [p, Buffer.from(b, "base64")]));
  got.zip = Buffer.from(got.zip, "base64");
  return got;
}

// Drops the files `paths` onto the element `target` (an id) of `page` in a
// synthesised drop event, a DataTransfer holding them as Files taken from
// an input of the test's own; `between` runs once the input holds them.
async function dropFiles(page, target, paths, between = () => {}) {
  await page.evaluate(() => {
    if (!document.getElementById("test-drop"))
      document.body.append(Object.assign(document.createElement("input"), { type: "file", multiple: true, id: "test-drop", hidden: true }));
  });
  await page.setInputFiles("#test-drop", paths);
  between();
  await page.evaluate((target) => {
    const dt = new DataTransfer();
    for (const f of document.getElementById("test-drop").files) dt.items.add(f);
    for (const type of ["dragover", "drop"])
      document.getElementById(target).dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, target);
}

// Opens the page and drops `files` onto it in a synthesised drop event, a
// DataTransfer holding them as Files (taken from an input of the test's
// own). Its entries fail as Chromium's do for a page opened from its file
// (EncodingError): `entries` is "file" (a file entry each, whose file()
// fails) or "folder" (one directory entry, whose listing fails).
async function dropInPage(context, address, files, entries, wrong) {
  const page = await watchedPage(context, wrong);
  await page.addInitScript(() => {
    const refuse = (fail) =>
      setTimeout(() => fail(new DOMException("A URI supplied to the API was malformed.", "EncodingError")));
    DataTransferItem.prototype.webkitGetAsEntry = function () {
      const name = this.getAsFile()?.name ?? "";
      if (window.vorkelTestEntries === "folder")
        return { isFile: false, isDirectory: true, name, createReader: () => ({ readEntries: (ok, fail) => refuse(fail) }) };
      return { isFile: true, isDirectory: false, name, file: (ok, fail) => refuse(fail) };
    };
  });
  await page.goto(address);
  await page.waitForFunction(() => document.body.dataset.worker === "ready", null, { timeout: 30000, polling: 10 });
  await page.evaluate((entries) => (window.vorkelTestEntries = entries), entries);
  await dropFiles(page, "drop", files.map((f) => f.path), () => {
    for (const f of files) if (f.gone) fs.rmSync(f.path);
  });
  await page.waitForFunction(() => ["done", "failed"].includes(document.body.dataset.state), null, { timeout: 120000, polling: 10 });
  const got = await runOf(page, true);
  await page.close();
  return got;
}

// The ZIP unpacked by Python's zipfile (which checks every CRC) into `dir`;
// returns its entries' names, directories with a trailing '/'.
function unzip(zip, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, "..", path.basename(dir) + ".zip");
  fs.writeFileSync(file, zip);
  const script =
    "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nbad = z.testzip()\nif bad: sys.exit('bad CRC: ' + bad)\n" +
    "z.extractall(sys.argv[2])\nprint('\\n'.join(z.namelist()))\n";
  const r = spawnSync("python3", ["-c", script, file, dir], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`the ZIP does not unpack: ${r.stderr || r.error}`);
  return r.stdout.split("\n").filter(Boolean).sort();
}

// The page's outputs against vorkel-extract's tree `theirs`.
function compareRun(label, got, theirs, wrong) {
  const expected = tree(theirs);
  const mine = [...got.outputs.keys()].sort();
  if (JSON.stringify(mine) !== JSON.stringify(expected)) {
    const missing = expected.filter((p) => !got.outputs.has(p));
    const extra = mine.filter((p) => !expected.includes(p));
    wrong.push(`${label}: ${mine.length} files in the page, ${expected.length} from vorkel-extract; ` +
      `missing ${missing.slice(0, 5).join(", ")}; not made by vorkel-extract ${extra.slice(0, 5).join(", ")}`);
  }
  let pictures = 0;
  for (const rel of expected) {
    if (!got.outputs.has(rel)) continue;
    let d;
    try {
      d = compareFile(rel, got.outputs.get(rel), fs.readFileSync(path.join(theirs, rel)));
    } catch (e) {
      d = `${rel}: ${e.message}`;
    }
    if (d) wrong.push(`${label}: ${d}`);
    else if (rel.endsWith(".png")) pictures++;
  }
  return pictures;
}

// --- Putting edits back --------------------------------------------------

// The names the worker gives vorkel-pack's EDITED and OUTDIR in its
// messages (see packSource in web/worker.js); SOURCE is the folder's name
// or the image's, and --image OUT the image's name with "-patched".
const PAGE_EDITED = "edited";
const PAGE_OUTDIR = "rebuilt";

// Edits made as an image editor saves them, with Debian's Pillow
// (/usr/bin/python3: the python3 on PATH may be another):
//   frame  IN OUT X Y W H INDEX indexed|rgba: the pixels of the rectangle
//          that are not 0 take INDEX (1 to 15) of their own row of 16, so
//          a frame keeps its pieces and sub-palettes; saved indexed as
//          Pillow keeps it, or converted to RGBA (index 0 transparent)
//   screen IN OUT X Y W H INDEX: the rectangle filled with INDEX
const EDIT_PY = `
import sys
from PIL import Image
how, src, out = sys.argv[1:4]
x0, y0, w, h, new = map(int, sys.argv[4:9])
im = Image.open(src)
if im.mode != "P":
    sys.exit(src + ": not indexed")
px = im.load()
for y in range(y0, min(y0 + h, im.height)):
    for x in range(x0, min(x0 + w, im.width)):
        if how == "screen":
            px[x, y] = new
        elif px[x, y] != 0:
            px[x, y] = (px[x, y] & 0xF0) | new
if len(sys.argv) > 9 and sys.argv[9] == "rgba":
    im = im.convert("RGBA")
im.save(out)
`;
function editPicture(how, from, to, args) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  const r = spawnSync("/usr/bin/python3", ["-c", EDIT_PY, how, from, to, ...args.map(String)], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`editing ${from}: ${r.stderr || r.error}`);
}

// The files of `dir` in a ZIP made by Python's zipfile, with the extra
// entries `extra` ({name: text}), which may break the name rule.
function zipTreeOf(dir, zipFile, extra = {}) {
  const script =
    "import sys, os, json, zipfile\nroot, out, extra = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])\n" +
    "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n" +
    "  for d, _, names in sorted(os.walk(root)):\n" +
    "    for n in sorted(names): z.write(os.path.join(d, n), os.path.relpath(os.path.join(d, n), root))\n" +
    "  for n, text in extra.items(): z.writestr(n, text)\n";
  const r = spawnSync("/usr/bin/python3", ["-c", script, dir, zipFile, JSON.stringify(extra)], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`zipping ${dir}: ${r.stderr || r.error}`);
}

// vorkel-pack run in `cwd` with `args`, in English or Japanese: its exit
// code and its output and error lines.
function packRun(exe, cwd, args, language) {
  const env = { ...process.env, LANG: language === "ja" ? "ja_JP.UTF-8" : "C.UTF-8", LC_ALL: "", LC_MESSAGES: "" };
  const r = spawnSync(exe, args, { cwd, env, encoding: "utf8" });
  const lines = (text) => text.split("\n").filter(Boolean);
  return { status: r.status, out: lines(r.stdout), err: lines(r.stderr) };
}

// Opens the page, converts `files` handed through `input` as
// convertInPage does, then hands the edits over (`edits.drop`: dropped
// onto the page's edits section; `edits.pick`: through its file picker;
// `edits.folder`: a folder, through its folder picker) with
// vorkel-pack's messages in `language`, waits for the dry run, packs, and
// returns both steps' results: {dry, packed, switched}, each
// step {matched, exit, lines, files, zip: Buffer, image: [{name, bytes}],
// refused, shown, offered}; with `switchTo`, the language switched to it
// after the dry run, whose result is then `switched`, and back. Every
// request the page makes once the conversion is done is put in `wrong`
// unless it is for a blob: or data: address.
async function packInPage(context, address, input, files, edits, language, wrong, switchTo = "") {
  const page = await watchedPage(context, wrong);
  await page.goto(address);
  await page.waitForFunction(() => document.body.dataset.worker === "ready", null, { timeout: 30000, polling: 10 });
  await page.setInputFiles(input, files);
  await page.waitForFunction(() => ["done", "failed"].includes(document.body.dataset.state), null, { timeout: 120000, polling: 10 });
  if (await page.evaluate(() => document.body.dataset.state) !== "done") throw new Error(`${address}: the conversion failed`);
  page.on("request", (r) => {
    if (!/^(blob|data):/.test(r.url())) wrong.push(`a request while putting edits back: ${r.url()}`);
  });
  await page.selectOption("#pack-language", language);
  const t0 = process.hrtime.bigint();
  if (edits.drop) await dropFiles(page, "edits", edits.drop);
  else if (edits.folder) await page.setInputFiles("#pick-edits-folder", edits.folder);
  else await page.setInputFiles("#pick-edits", edits.pick);
  const step = async (states) => {
    await page.waitForFunction((states) => states.includes(document.body.dataset.pack), states, { timeout: 120000, polling: 10 });
    return page.evaluate(async () => {
      const base64 = async (blob) => {
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let s = "";
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(s);
      };
      const p = window.vorkelPack;
      return {
        state: document.body.dataset.pack, matched: p.matched, exit: p.exit, lines: p.lines, files: p.files, milliseconds: p.milliseconds,
        zip: p.zip ? await base64(p.zip) : "",
        image: await Promise.all(p.image.map(async (o) => ({ name: o.name, bytes: await base64(o.blob) }))),
        refused: Array.from(document.querySelectorAll(".pack-file.refused .err")).map((e) => e.textContent.trim()),
        shown: Array.from(document.querySelectorAll(".before-after h4")).map((e) => e.textContent),
        notes: Array.from(document.querySelectorAll("#edit-notes li")).map((e) => e.textContent),
        offered: Array.from(document.querySelectorAll("#pack-downloads a")).map((a) => ({ name: a.download, href: a.href })),
      };
    });
  };
  const dry = await step(["dry-run", "failed"]);
  dry.wall = Number(process.hrtime.bigint() - t0) / 1e6;
  let switched = null;
  if (switchTo && dry.state === "dry-run") {
    await page.selectOption("#pack-language", switchTo);
    switched = await step(["dry-run", "failed"]);
    // And back, for the pack.
    await page.selectOption("#pack-language", language);
    await step(["dry-run", "failed"]);
  }
  let packed = null;
  if (dry.state === "dry-run") {
    const t1 = process.hrtime.bigint();
    await page.click("#pack");
    packed = await step(["packed", "failed"]);
    packed.wall = Number(process.hrtime.bigint() - t1) / 1e6;
    packed.zip = Buffer.from(packed.zip, "base64");
    for (const o of packed.image) o.bytes = Buffer.from(o.bytes, "base64");
  }
  await page.close();
  return { dry, packed, switched };
}

// The page's lines of a pack step against vorkel-pack's run `ref`, given
// the page's names for its paths.
function compareLines(label, lines, ref, wrong) {
  for (const [stream, err] of [["out", false], ["err", true]]) {
    const mine = lines.filter((l) => l.err === err).map((l) => l.text);
    const theirs = ref[stream];
    if (JSON.stringify(mine) !== JSON.stringify(theirs))
      wrong.push(`${label}: the page's ${stream} lines ${JSON.stringify(mine)}, vorkel-pack's ${JSON.stringify(theirs)}`);
  }
}

// The page's rebuilt files' ZIP against vorkel-pack's OUTDIR `theirs`.
function compareRebuilt(label, zip, theirs, work, wrong) {
  const dir = path.join(work, `zip-${label.replace(/\W/g, "-")}`);
  const entries = unzip(zip, dir);
  if (JSON.stringify(entries) !== JSON.stringify(tree(theirs, true)))
    wrong.push(`${label}: the ZIP holds ${JSON.stringify(entries)}, vorkel-pack wrote ${JSON.stringify(tree(theirs, true))}`);
  for (const rel of tree(theirs)) {
    const f = path.join(dir, rel);
    if (fs.existsSync(f) && !fs.readFileSync(f).equals(fs.readFileSync(path.join(theirs, rel))))
      wrong.push(`${label}: ${rel} in the ZIP is not vorkel-pack's`);
  }
  return entries.filter((e) => !e.endsWith("/"));
}

function extractRun(exe, source, out) {
  fs.rmSync(out, { recursive: true, force: true });
  const r = spawnSync(exe, [source, "-o", out, "-q"], { encoding: "utf8" });
  return { status: r.status, stderr: r.stderr };
}

async function launch(chromium) {
  const require = createRequire(path.join(ENGINES, "package.json"));
  const { chromium: browserType } = require("playwright-core");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vorkel-web-"));
  const context = await browserType.launchPersistentContext(profile, launchOptions(chromium, { width: 1100, height: 800 }));
  return { context, profile };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!args.page || !fs.existsSync(path.join(args.page, "vorkel_web.wasm")))
    return skip(`no page built in ${args.page} (tools/build-web.sh builds it)`);
  if (!fs.existsSync(path.join(ENGINES, "node_modules/playwright-core/package.json")))
    return skip(`playwright-core not installed (run \`npm ci\` in ${ENGINES})`);
  if (Number(process.versions.node.split(".")[0]) < 20) return skip(`node ${process.versions.node}; playwright-core needs 20`);
  const chromium = findChromium();
  if (!chromium) return skip("no chromium on PATH (or VORKEL_CHROMIUM)");

  const server = await serve(args.page);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const { context, profile } = await launch(chromium);
  const wrong = [];
  const elsewhere = [];
  // Nothing leaves the machine: a request elsewhere than the server (or,
  // for the page opened from its file, the page's folder) is refused and noted.
  const pageUrl = pathToFileURL(path.resolve(args.page) + "/").href;
  await context.route((url) => url.origin !== origin && !url.href.startsWith(pageUrl), (route) => {
    elsewhere.push(route.request().url());
    return route.abort();
  });
  try {
    if (args.measure && args.edited) return await measurePack(args, context, origin, wrong);
    if (args.measure) return await measure(args, context, origin, wrong);
    const work = path.resolve(args.work);
    fs.rmSync(work, { recursive: true, force: true });
    const disc = path.join(work, "disc");
    fs.mkdirSync(disc, { recursive: true });
    execFileSync(args["make-disc"], [disc], { stdio: ["ignore", "ignore", "inherit"] });

    // 1. The whole disc through the folder picker.
    const theirs = path.join(work, "extract");
    const ref = extractRun(args.extract, disc, theirs);
    if (ref.status !== 0) wrong.push(`vorkel-extract on the sample disc: exit ${ref.status}: ${ref.stderr}`);
    const got = await convertInPage(context, `${origin}/index.html`, "#pick-folder", disc, wrong, args.screenshot, true, true);
    if (got.state !== "done") wrong.push(`disc: the page ended ${got.state}: ${got.shown.join("; ")}`);
    if (got.failures.length || got.problems.length) wrong.push(`disc: the page reports ${[...got.problems, ...got.failures].join("; ")}`);
    if (got.broken) wrong.push(`disc: ${got.broken} of ${got.images} pictures on the page do not load`);
    if (!got.played) wrong.push("disc: no frame group of the page plays");
    const pictures = compareRun("disc", got, theirs, wrong);
    const zipped = unzip(got.zip, path.join(work, "zip"));
    const expectedTree = tree(theirs, true);
    if (JSON.stringify(zipped) !== JSON.stringify(expectedTree))
      wrong.push(`ZIP: its entries ${JSON.stringify(zipped.slice(0, 8))}... are not vorkel-extract's tree ${JSON.stringify(expectedTree.slice(0, 8))}...`);
    for (const rel of tree(theirs)) {
      const f = path.join(work, "zip", rel);
      if (fs.existsSync(f) && !fs.readFileSync(f).equals(fs.readFileSync(path.join(theirs, rel))))
        wrong.push(`ZIP: ${rel} differs from vorkel-extract's`);
    }
    console.log(`disc: ${got.files.length} files, ${pictures} pictures and ${got.outputs.size - pictures} frame data files as vorkel-extract makes them, in ${Math.round(got.milliseconds)} ms; ZIP of ${zipped.length} entries`);

    // 2. The same from the page's file (a file:// address): the worker made
    // from worker-inline.js.
    const fromFile = await convertInPage(context, pageUrl + "index.html", "#pick-folder", disc, wrong, null, true, true);
    if (fromFile.state !== "done") wrong.push(`file://: the page ended ${fromFile.state}: ${fromFile.shown.join("; ")}`);
    if (!fromFile.played) wrong.push("file://: no frame group of the page plays");
    const filePictures = compareRun("file://", fromFile, theirs, wrong);
    console.log(`file://: ${filePictures} pictures as vorkel-extract's`);

    // 3. Loose files: the root's files, GAL.BIN a hostile archive.
    const loose = path.join(work, "loose");
    fs.mkdirSync(loose);
    for (const e of fs.readdirSync(disc, { withFileTypes: true })) {
      if (e.isFile()) fs.copyFileSync(path.join(disc, e.name), path.join(loose, e.name));
    }
    execFileSync(args["make-disc"], ["--frame-bomb", path.join(loose, "GAL.BIN")]);
    const looseRef = path.join(work, "extract-loose");
    const r2 = extractRun(args.extract, loose, looseRef);
    const reason = r2.stderr.split("\n").find((l) => l.startsWith("GAL.BIN: "));
    if (r2.status !== 1 || !reason) wrong.push(`vorkel-extract on the hostile files: exit ${r2.status}, ${r2.stderr}`);
    const files = fs.readdirSync(loose).map((n) => path.join(loose, n));
    const got2 = await convertInPage(context, `${origin}/index.html`, "#pick-files", files, wrong);
    if (got2.state !== "done") wrong.push(`hostile: the page ended ${got2.state}`);
    if (JSON.stringify(got2.failures) !== JSON.stringify([reason]))
      wrong.push(`hostile: the page's reasons ${JSON.stringify(got2.failures)}, vorkel-extract's ${JSON.stringify(reason)}`);
    if (!got2.shown.includes(reason)) wrong.push(`hostile: the reason is not shown on the page`);
    const pictures2 = compareRun("hostile", got2, looseRef, wrong);
    if (pictures2 === 0) wrong.push("hostile: no other file converted");
    console.log(`hostile: "${got2.failures[0]}" shown, the other ${got2.files.length - 1} files converted (${pictures2} pictures as vorkel-extract's)`);

    // 4. Without 0: nothing can be converted, and the page says why in
    // vorkel-extract's words (its path is the files handed over).
    const noZero = path.join(work, "no-zero");
    fs.mkdirSync(noZero);
    for (const n of ["PAL.BIN", "TITLE.BIN"]) fs.copyFileSync(path.join(disc, n), path.join(noZero, n));
    const r4 = extractRun(args.extract, noZero, path.join(work, "extract-no-zero"));
    const said = r4.stderr.trim().replace(noZero, "the files chosen");
    const got4 = await convertInPage(context, `${origin}/index.html`, "#pick-files",
      ["PAL.BIN", "TITLE.BIN"].map((n) => path.join(noZero, n)), wrong);
    if (r4.status !== 2 || got4.state !== "failed" || JSON.stringify(got4.shown) !== JSON.stringify([said]))
      wrong.push(`without 0: the page shows ${JSON.stringify(got4.shown)} (${got4.state}), vorkel-extract says ${JSON.stringify(said)} (exit ${r4.status})`);
    else console.log(`without 0: "${got4.shown[0]}"`);

    // 5. Disc images of the same disc, handed over as files: the ISO
    // (xorriso, Rock Ridge names, as the other tests make it), its data
    // track as a raw BIN with its CUE sheet, and the BIN alone. Each gives
    // the page what vorkel-extract makes of the same image as SOURCE.
    const images = path.join(work, "images");
    fs.mkdirSync(images);
    const iso = path.join(images, "DISC.ISO");
    execFileSync("xorriso", ["-as", "mkisofs", "-R", "-quiet", "-o", iso, disc], { stdio: ["ignore", "ignore", "pipe"] });
    const bin = path.join(images, "DISC.BIN"), cue = path.join(images, "DISC.CUE");
    execFileSync(args["make-raw"], [iso, bin, cue, "mode2", "150"], { stdio: ["ignore", "ignore", "inherit"] });
    for (const [label, source, handed] of [
      ["ISO", iso, [iso]],
      ["BIN/CUE", cue, [cue, bin]],
      ["BIN alone", bin, [bin]],
    ]) {
      const out = path.join(work, `extract-${label.replace(/\W/g, "-")}`);
      const r = extractRun(args.extract, source, out);
      if (r.status !== 0) wrong.push(`vorkel-extract on the ${label}: exit ${r.status}: ${r.stderr}`);
      const got5 = await convertInPage(context, `${origin}/index.html`, "#pick-files", handed, wrong);
      if (got5.state !== "done" || got5.failures.length || got5.problems.length)
        wrong.push(`${label}: the page ended ${got5.state}: ${got5.shown.join("; ")}`);
      const pictures5 = compareRun(label, got5, out, wrong);
      if (pictures5 === 0) wrong.push(`${label}: no picture made`);
      const zipped5 = unzip(got5.zip, path.join(work, `zip-${label.replace(/\W/g, "-")}`));
      if (JSON.stringify(zipped5) !== JSON.stringify(tree(out, true))) wrong.push(`${label}: the ZIP's tree is not vorkel-extract's`);
      console.log(`${label}: ${got5.files.length} files, ${pictures5} pictures as vorkel-extract makes of the image`);
    }

    // 6. Drops onto the page opened from its file, where the entries of a
    // drop cannot be read: the ISO is taken from the drop's file list and
    // converted; a folder (a file of the list that cannot be read, as a
    // folder is there) is said to be unreadable, with what to do instead,
    // and no run starts. Neither leaves an uncaught error.
    const dropped = await dropInPage(context, pageUrl + "index.html", [{ path: iso }], "file", wrong);
    if (dropped.state !== "done" || dropped.failures.length || dropped.problems.length)
      wrong.push(`ISO dropped on file://: the page ended ${dropped.state}: ${dropped.shown.join("; ")}`);
    const droppedPictures = compareRun("ISO dropped on file://", dropped, path.join(work, "extract-ISO"), wrong);
    if (droppedPictures === 0) wrong.push("ISO dropped on file://: no picture made");
    console.log(`ISO dropped on file://: ${droppedPictures} pictures as vorkel-extract makes of the image`);
    const folder = path.join(work, "dropped", "disc");
    fs.mkdirSync(path.dirname(folder), { recursive: true });
    fs.writeFileSync(folder, "not read");
    const droppedFolder = await dropInPage(context, pageUrl + "index.html", [{ path: folder, gone: true }], "folder", wrong);
    const plain = droppedFolder.shown.length === 1 && droppedFolder.shown[0].startsWith("disc: cannot be read") &&
      droppedFolder.shown[0].includes("Choose the disc's folder");
    if (droppedFolder.state !== "failed" || !plain)
      wrong.push(`folder dropped on file://: the page shows ${JSON.stringify(droppedFolder.shown)} (${droppedFolder.state})`);
    else console.log(`folder dropped on file://: "${droppedFolder.shown[0]}"`);

    // 7. Damaged images: an ISO cut short (the files whose data lies past
    // the cut fail with vorkel-extract's reasons, the others are
    // converted), and one too short to hold a volume descriptor (the page
    // stops with vorkel-extract's reason, its path the file's name).
    const isoBytes = fs.readFileSync(iso);
    // The cut falls in the middle of the first file whose data lies past
    // the palette files' (xorriso tells where each file's data lies).
    const layout = execFileSync("xorriso", ["-indev", iso, "-find", "/", "-type", "f", "-exec", "report_lba", "--"],
      { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] })
      .split("\n").map((l) => l.match(/lba:\s*\d+\s*,\s*(\d+)\s*,\s*(\d+)\s*,.*'(.*)'/)).filter(Boolean)
      .map((m) => ({ start: Number(m[1]), blocks: Number(m[2]), path: m[3] }));
    const palettesEnd = Math.max(...layout.filter((f) => ["/PAL.BIN", "/0"].includes(f.path)).map((f) => f.start + f.blocks));
    const after = layout.filter((f) => f.start >= palettesEnd).sort((a, b) => a.start - b.start)[0];
    if (!after) throw new Error(`no file's data lies past the palette files: ${JSON.stringify(layout)}`);
    const cutAt = (after.start + Math.floor(after.blocks / 2)) * 2048 + 100;
    for (const [label, size] of [["cut", cutAt], ["stub", 10000]]) {
      const damaged = path.join(images, `${label.toUpperCase()}.ISO`);
      fs.writeFileSync(damaged, isoBytes.subarray(0, size));
      const out = path.join(work, `extract-${label}`);
      const r = extractRun(args.extract, damaged, out);
      const got6 = await convertInPage(context, `${origin}/index.html`, "#pick-files", [damaged], wrong);
      if (label === "cut") {
        const reasons = r.stderr.split("\n").filter((l) => l.includes(": cannot read: ")).sort();
        if (r.status !== 1 || reasons.length === 0) wrong.push(`vorkel-extract on the cut ISO: exit ${r.status}, ${r.stderr}`);
        if (got6.state !== "done" || JSON.stringify([...got6.failures].sort()) !== JSON.stringify(reasons))
          wrong.push(`cut ISO: the page's reasons ${JSON.stringify(got6.failures)} (${got6.state}), vorkel-extract's ${JSON.stringify(reasons)}`);
        const pictures6 = compareRun("cut ISO", got6, out, wrong);
        if (pictures6 === 0) wrong.push("cut ISO: no file before the cut converted");
        console.log(`cut ISO: ${got6.failures.length} files fail as in vorkel-extract ("${got6.failures[0]}"), ${pictures6} pictures of the others`);
      } else {
        const said = r.stderr.trim().replace(damaged, path.basename(damaged));
        if (r.status !== 2 || got6.state !== "failed" || JSON.stringify(got6.shown) !== JSON.stringify([said]))
          wrong.push(`stub ISO: the page shows ${JSON.stringify(got6.shown)} (${got6.state}), vorkel-extract says ${JSON.stringify(said)} (exit ${r.status})`);
        else console.log(`stub ISO: "${said}"`);
      }
    }

    // 7. Folder names that would climb out of the folder the ZIP is
    // unpacked in: an ISO whose folders holding a TITLE.BIN have the Rock
    // Ridge names "..", "../T" (patched into the image: no file system
    // holds them) and "..\..\Q" (a folder to Windows), beside a TITLE.BIN
    // of its own. The page refuses the three in its problem list, and its
    // ZIP holds the root's picture alone.
    const climb = path.join(work, "climb");
    fs.mkdirSync(climb);
    for (const n of ["PAL.BIN", "0", "TITLE.BIN"]) fs.copyFileSync(path.join(disc, n), path.join(climb, n));
    for (const d of ["DD", "DDDT", "..\\..\\Q"]) {
      fs.mkdirSync(path.join(climb, d));
      fs.copyFileSync(path.join(disc, "TITLE.BIN"), path.join(climb, d, "TITLE.BIN"));
    }
    const climbIso = path.join(images, "CLIMB.ISO");
    execFileSync("xorriso", ["-as", "mkisofs", "-R", "-quiet", "-o", climbIso, climb], { stdio: ["ignore", "ignore", "pipe"] });
    const climbBytes = fs.readFileSync(climbIso);
    for (const [made, odd] of [["DD", ".."], ["DDDT", "../T"]]) {
      // The NM entry: "NM", its length, version 1, flags 0, the name.
      const at = climbBytes.indexOf(Buffer.concat([Buffer.from("NM"), Buffer.from([5 + made.length, 1, 0]), Buffer.from(made)]));
      if (at < 0) throw new Error(`${made} has no NM entry in ${climbIso}`);
      climbBytes.write(odd, at + 5, "latin1");
    }
    fs.writeFileSync(climbIso, climbBytes);
    const got7 = await convertInPage(context, `${origin}/index.html`, "#pick-files", [climbIso], wrong);
    const refusals = [
      "../TITLE.BIN: cannot write: unusable directory name",
      "../T/TITLE.BIN: cannot write: unusable directory name",
      "..\\..\\Q/TITLE.BIN: cannot write: unusable directory name in a ZIP archive: '\\' in it, a folder to Windows",
    ];
    if (got7.state !== "done") wrong.push(`climbing names: the page ended ${got7.state}: ${got7.shown.join("; ")}`);
    for (const text of refusals) {
      if (!got7.problems.includes(text) || !got7.shown.includes(text)) wrong.push(`climbing names: "${text}" is not shown`);
    }
    const zipped7 = unzip(got7.zip, path.join(work, "zip-climb"));
    if (JSON.stringify(zipped7) !== JSON.stringify(["TITLE.png"]))
      wrong.push(`climbing names: the ZIP holds ${JSON.stringify(zipped7)}`);
    console.log(`climbing names: ${got7.problems.length} refused on the page, the ZIP holds ${JSON.stringify(zipped7)}`);

    // 8. Edits put back. Pictures of the conversion edited as an editor
    // saves them: a GAL frame saved RGBA, a TIBI frame saved indexed, the
    // TITLE screen, and EXTRA/ABD_3 cropped (ImageMagick), which
    // vorkel-pack refuses. Dropped as loose files onto the page opened
    // from its file that converted the disc's folder (each found by its
    // name; one more that names no picture is said to be left out), and
    // handed over as a ZIP of the whole edited tree (with an entry whose
    // name climbs out of it) to the page that converted the ISO, messages in
    // Japanese (then switched to English), and picked after the BIN/CUE
    // image's conversion: each
    // gives vorkel-pack's dry run, then vorkel-pack's rebuilt files and the
    // image `vorkel-pack --image` writes (an ISO, a BIN and its sheet),
    // byte for byte, and nothing for the refused file.
    const edits = path.join(work, "edits");
    editPicture("frame", path.join(theirs, "GAL/GAL000.png"), path.join(edits, "GAL/GAL000.png"), [8, 232, 33, 36, 9, "rgba"]);
    editPicture("frame", path.join(theirs, "TIBI/TIBI000.png"), path.join(edits, "TIBI/TIBI000.png"), [1, 1, 12, 5, 3]);
    editPicture("screen", path.join(theirs, "TITLE.png"), path.join(edits, "TITLE.png"), [16, 200, 288, 24, 255]);
    fs.mkdirSync(path.join(edits, "EXTRA"));
    execFileSync("/usr/bin/convert", [path.join(theirs, "EXTRA/ABD_3.png"), "-crop", "100x80+0+0", "+repage", path.join(edits, "EXTRA/ABD_3.png")]);
    const editedFiles = tree(edits);
    const refusedFile = "EXTRA/ABD_3.BIN";
    // vorkel-pack run where the page's names are its paths.
    const packWork = path.join(work, "pack");
    fs.mkdirSync(packWork);
    const folderName = path.basename(disc), isoName = path.basename(iso);
    const patchedName = isoName.replace(/\.iso$/i, "") + "-patched";
    fs.symlinkSync(edits, path.join(packWork, PAGE_EDITED));
    fs.symlinkSync(disc, path.join(packWork, folderName));
    // The ISO's edits: the whole tree the page's own ZIP of the ISO gives
    // (vorkel-extract's of it), the edited pictures put in it, as a user
    // edits the page's download and zips it again.
    const packIso = path.join(work, "pack-iso"), editedTree = path.join(work, "edited-tree");
    fs.cpSync(path.join(work, "extract-ISO"), editedTree, { recursive: true });
    for (const rel of editedFiles) fs.copyFileSync(path.join(edits, rel), path.join(editedTree, rel));
    fs.mkdirSync(packIso);
    fs.symlinkSync(editedTree, path.join(packIso, PAGE_EDITED));
    fs.symlinkSync(iso, path.join(packIso, isoName));
    // The raw image of the same disc, in a folder of its own: its CUE
    // sheet and BIN (copied: a sheet's BIN may not be a link to another
    // folder).
    const packCue = path.join(work, "pack-cue");
    fs.mkdirSync(packCue);
    const cueName = path.basename(cue), cuePatched = cueName.replace(/\.cue$/i, "") + "-patched";
    fs.copyFileSync(cue, path.join(packCue, cueName));
    fs.copyFileSync(bin, path.join(packCue, path.basename(bin)));
    fs.symlinkSync(edits, path.join(packCue, PAGE_EDITED));
    const refs = {
      dry: packRun(args.pack, packWork, [folderName, PAGE_EDITED, "-o", PAGE_OUTDIR, "-n"], "en"),
      run: packRun(args.pack, packWork, [folderName, PAGE_EDITED, "-o", PAGE_OUTDIR], "en"),
      imageDry: packRun(args.pack, packIso, [isoName, PAGE_EDITED, "--image", patchedName, "-n"], "ja"),
      image: packRun(args.pack, packIso, [isoName, PAGE_EDITED, "--image", patchedName], "ja"),
      imageFiles: packRun(args.pack, packIso, [isoName, PAGE_EDITED, "-o", "from-image"], "ja"),
      imageDryEnglish: packRun(args.pack, packIso, [isoName, PAGE_EDITED, "--image", patchedName, "-n"], "en"),
      cueDry: packRun(args.pack, packCue, [cueName, PAGE_EDITED, "--image", cuePatched, "-n"], "en"),
      cue: packRun(args.pack, packCue, [cueName, PAGE_EDITED, "--image", cuePatched], "en"),
      cueFiles: packRun(args.pack, packCue, [cueName, PAGE_EDITED, "-o", "from-cue"], "en"),
    };
    for (const [k, r] of Object.entries(refs)) {
      if (r.status !== 1 || !r.err.some((l) => l.startsWith(`${PAGE_EDITED}/EXTRA/ABD_3.png: `)))
        wrong.push(`vorkel-pack (${k}): exit ${r.status}, ${r.err.join("; ")}`);
    }

    const looseEdits = editedFiles.map((rel) => path.join(edits, rel));
    const nothing = path.join(work, "NOTHING.png");
    fs.copyFileSync(path.join(edits, "TITLE.png"), nothing);
    const byFolder = await packInPage(context, pageUrl + "index.html", "#pick-folder", disc, { drop: [...looseEdits, nothing] }, "en", wrong);
    const expectMatched = [
      ...editedFiles.map((rel) => ({ from: path.basename(rel), to: rel, note: rel.includes("/") ? "matched by its name" : "" })),
      { from: "NOTHING.png", to: "", note: "no picture of the conversion is named so" },
    ];
    if (JSON.stringify(byFolder.dry.matched) !== JSON.stringify(expectMatched))
      wrong.push(`edits dropped: matched ${JSON.stringify(byFolder.dry.matched)}, not ${JSON.stringify(expectMatched)}`);
    const steps = [["edits dropped", byFolder, refs.dry, refs.run, path.join(packWork, PAGE_OUTDIR)]];

    const editsZip = path.join(work, "edits.zip");
    zipTreeOf(editedTree, editsZip, { "../TITLE.png": "climbs out" });
    const byImage = await packInPage(context, `${origin}/index.html`, "#pick-files", [iso], { pick: [editsZip] }, "ja", wrong, "en");
    // The switch to English says the dry run again in English.
    if (!byImage.switched || byImage.switched.state !== "dry-run") wrong.push("edits in a ZIP, ISO: no dry run after the switch to English");
    else compareLines("edits in a ZIP, ISO, in English", byImage.switched.lines, refs.imageDryEnglish, wrong);
    const climbing = byImage.dry.matched.find((m) => m.from === "edits.zip: ../TITLE.png");
    if (!climbing || climbing.to || climbing.note !== "unusable name in a ZIP archive")
      wrong.push(`edits in a ZIP: the climbing entry is ${JSON.stringify(climbing)}`);
    // The page's own words in Japanese too.
    if (!byImage.dry.notes.includes("edits.zip: ../TITLE.png: ZIP アーカイブでは使えない名前です"))
      wrong.push(`edits in a ZIP: the climbing entry's note in Japanese is not shown (${JSON.stringify(byImage.dry.notes.filter((n) => n.includes("../")))})`);
    if (byImage.dry.matched.filter((m) => m.to && !m.note).length !== tree(editedTree).length)
      wrong.push(`edits in a ZIP: matched ${JSON.stringify(byImage.dry.matched)}`);
    steps.push(["edits in a ZIP, ISO", byImage, refs.imageDry, refs.image, path.join(packIso, "from-image")]);
    // The BIN/CUE image: the patched image is a BIN and its sheet, one
    // download each.
    const byCue = await packInPage(context, `${origin}/index.html`, "#pick-files", [cue, bin], { pick: looseEdits }, "en", wrong);
    steps.push(["edits, BIN/CUE", byCue, refs.cueDry, refs.cue, path.join(packCue, "from-cue")]);

    for (const [label, got, dryRef, runRef, outRef] of steps) {
      if (got.dry.state !== "dry-run" || !got.packed || got.packed.state !== "packed") {
        wrong.push(`${label}: the page ended ${got.dry.state}${got.packed ? `, ${got.packed.state}` : ""}`);
        continue;
      }
      if (got.dry.exit !== dryRef.status || got.packed.exit !== runRef.status)
        wrong.push(`${label}: exit ${got.dry.exit} and ${got.packed.exit}, vorkel-pack's ${dryRef.status} and ${runRef.status}`);
      compareLines(`${label}, dry run`, got.dry.lines, dryRef, wrong);
      compareLines(`${label}, packed`, got.packed.lines, runRef, wrong);
      const theirRefusal = dryRef.err.find((l) => l.startsWith(`${PAGE_EDITED}/EXTRA/ABD_3.png: `));
      if (!got.dry.refused.includes(theirRefusal) || !got.packed.refused.includes(theirRefusal))
        wrong.push(`${label}: the refusal "${theirRefusal}" is not shown with its file (${JSON.stringify(got.packed.refused)})`);
      if (got.packed.files.some((f) => f.toUpperCase() === refusedFile) || got.packed.shown.some((p) => p.startsWith("EXTRA/")))
        wrong.push(`${label}: the refused ${refusedFile} is offered`);
      const rebuilt = compareRebuilt(label, got.packed.zip, outRef, work, wrong);
      if (rebuilt.length === 0) wrong.push(`${label}: nothing rebuilt`);
      for (const rel of editedFiles.filter((r) => !r.startsWith("EXTRA/"))) {
        if (!got.packed.shown.includes(rel)) wrong.push(`${label}: ${rel} is not shown beside its original`);
      }
      console.log(`${label}: ${got.dry.lines.length} lines of vorkel-pack's dry run, ${rebuilt.join(", ")} as vorkel-pack rebuilds them; "${theirRefusal}"`);
    }
    // A sprite sheet edited instead of its frames: TIBI_sheet.png (from
    // vorkel-extract --sheets, the first frame's rectangle edited as
    // TIBI000.png was) and its JSON, dropped alone, go beside TIBI's
    // frames and give vorkel-pack's run of the tree holding them there.
    const sheets = path.join(work, "extract-sheets");
    if (spawnSync(args.extract, [disc, "-o", sheets, "-q", "--sheets"]).status !== 0) wrong.push("vorkel-extract --sheets failed");
    const sheetEdits = path.join(work, "sheet-edited");
    editPicture("frame", path.join(sheets, "TIBI/TIBI_sheet.png"), path.join(sheetEdits, "TIBI/TIBI_sheet.png"), [1, 1, 12, 5, 3]);
    fs.copyFileSync(path.join(sheets, "TIBI/TIBI_sheet.json"), path.join(sheetEdits, "TIBI/TIBI_sheet.json"));
    const sheetPack = path.join(work, "pack-sheet");
    fs.mkdirSync(sheetPack);
    fs.symlinkSync(disc, path.join(sheetPack, folderName));
    fs.symlinkSync(sheetEdits, path.join(sheetPack, PAGE_EDITED));
    const sheetDry = packRun(args.pack, sheetPack, [folderName, PAGE_EDITED, "-o", PAGE_OUTDIR, "-n"], "en");
    const sheetRun = packRun(args.pack, sheetPack, [folderName, PAGE_EDITED, "-o", PAGE_OUTDIR], "en");
    if (sheetRun.status !== 0 || !fs.existsSync(path.join(sheetPack, PAGE_OUTDIR, "TIBI.BIN")))
      wrong.push(`vorkel-pack on the edited sheet: exit ${sheetRun.status}, ${sheetRun.err.join("; ")}`);
    const bySheet = await packInPage(context, `${origin}/index.html`, "#pick-folder", disc,
      { drop: ["png", "json"].map((e) => path.join(sheetEdits, `TIBI/TIBI_sheet.${e}`)) }, "en", wrong);
    const sheetPlaces = bySheet.dry.matched.map((m) => [m.from, m.to]);
    if (JSON.stringify(sheetPlaces) !== JSON.stringify([["TIBI_sheet.png", "TIBI/TIBI_sheet.png"], ["TIBI_sheet.json", "TIBI/TIBI_sheet.json"]]))
      wrong.push(`the edited sheet: matched ${JSON.stringify(bySheet.dry.matched)}`);
    if (!bySheet.packed || bySheet.packed.exit !== sheetRun.status) wrong.push(`the edited sheet: the page ended ${bySheet.dry.state}`);
    else {
      compareLines("the edited sheet, dry run", bySheet.dry.lines, sheetDry, wrong);
      compareLines("the edited sheet, packed", bySheet.packed.lines, sheetRun, wrong);
      const rebuilt = compareRebuilt("the edited sheet", bySheet.packed.zip, path.join(sheetPack, PAGE_OUTDIR), work, wrong);
      console.log(`the edited sheet: ${sheetPlaces.map((p) => p[1]).join(" and ")}; ${rebuilt.join(", ")} as vorkel-pack rebuilds it`);
    }

    // A name in several folders (A, B and C/B): TITLE.png alone could be
    // any and is left out, saying so; in a ZIP of the tree below a folder
    // of its own, work/A/TITLE.png is A's, work/B/TITLE.png B's (not
    // C/B's, which its path does not hold whole) and work/C/B/TITLE.png
    // C/B's, and the rebuilt files are vorkel-pack's of that tree.
    const dup = path.join(work, "dup"), dupEdited = path.join(work, "dup-edited");
    const folders = ["A", "B", "C/B"];
    for (const d of folders) {
      fs.mkdirSync(path.join(dup, d), { recursive: true });
      fs.copyFileSync(path.join(disc, "TITLE.BIN"), path.join(dup, d, "TITLE.BIN"));
      fs.mkdirSync(path.join(dupEdited, "zip/work", d), { recursive: true });
      fs.copyFileSync(path.join(edits, "TITLE.png"), path.join(dupEdited, "zip/work", d, "TITLE.png"));
    }
    for (const n of ["PAL.BIN", "0"]) fs.copyFileSync(path.join(disc, n), path.join(dup, n));
    fs.mkdirSync(path.join(dupEdited, "loose"));
    fs.copyFileSync(path.join(edits, "TITLE.png"), path.join(dupEdited, "loose", "TITLE.png"));
    const dupZip = path.join(dupEdited, "dup.zip");
    zipTreeOf(path.join(dupEdited, "zip"), dupZip);
    const dupPack = path.join(work, "pack-dup");
    fs.mkdirSync(dupPack);
    fs.symlinkSync(dup, path.join(dupPack, "dup"));
    fs.symlinkSync(path.join(dupEdited, "zip/work"), path.join(dupPack, PAGE_EDITED));
    const dupDry = packRun(args.pack, dupPack, ["dup", PAGE_EDITED, "-o", PAGE_OUTDIR, "-n"], "en");
    const dupRun = packRun(args.pack, dupPack, ["dup", PAGE_EDITED, "-o", PAGE_OUTDIR], "en");
    const byDup = await packInPage(context, `${origin}/index.html`, "#pick-folder", dup,
      { pick: [path.join(dupEdited, "loose", "TITLE.png"), dupZip] }, "en", wrong);
    const [alone, ...inZip] = byDup.dry.matched;
    if (!alone || alone.from !== "TITLE.png" || alone.to || !folders.every((d) => alone.note.includes(` ${d}/TITLE.png`)))
      wrong.push(`a name in several folders: TITLE.png alone is ${JSON.stringify(alone)}`);
    const placed = folders.map((d) => [`dup.zip: work/${d}/TITLE.png`, `${d}/TITLE.png`, ""]);
    if (JSON.stringify(inZip.map((m) => [m.from, m.to, m.note])) !== JSON.stringify(placed))
      wrong.push(`a name in several folders: the ZIP's entries are ${JSON.stringify(inZip)}`);
    if (!byDup.packed || byDup.packed.exit !== dupRun.status) wrong.push(`a name in several folders: the page ended ${byDup.dry.state}`);
    else {
      compareLines("a name in several folders, dry run", byDup.dry.lines, dupDry, wrong);
      compareLines("a name in several folders, packed", byDup.packed.lines, dupRun, wrong);
      const rebuilt = compareRebuilt("a name in several folders", byDup.packed.zip, path.join(dupPack, PAGE_OUTDIR), work, wrong);
      console.log(`a name in several folders: "${alone.note}"; ${rebuilt.join(", ")} as vorkel-pack rebuilds them`);
    }

    for (const [label, got, dir, patched] of [["patched ISO", byImage, packIso, patchedName], ["patched BIN/CUE", byCue, packCue, cuePatched]]) {
      if (!got.packed) continue;
      const written = fs.readdirSync(dir).filter((n) => n.startsWith(`${patched}.`)).sort();
      const mine = got.packed.image.map((o) => o.name).sort();
      if (JSON.stringify(mine) !== JSON.stringify(written) || written.length === 0)
        wrong.push(`${label}: the page offers ${JSON.stringify(mine)}, vorkel-pack wrote ${JSON.stringify(written)}`);
      for (const o of got.packed.image) {
        const f = path.join(dir, o.name);
        if (fs.existsSync(f) && !o.bytes.equals(fs.readFileSync(f))) wrong.push(`${label}: ${o.name} is not vorkel-pack's (${o.bytes.length} bytes)`);
      }
      const links = got.packed.offered.filter((a) => mine.includes(a.name));
      if (links.length !== mine.length || !links.every((a) => a.href.startsWith("blob:")))
        wrong.push(`${label}: the downloads offered are ${JSON.stringify(got.packed.offered)}`);
      console.log(`${label}: ${mine.join(", ")} as vorkel-pack --image writes them`);
    }
  } catch (e) {
    wrong.push(`run: ${e.stack || e.message}`);
  } finally {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  for (const u of elsewhere) wrong.push(`request elsewhere: ${u}`);
  for (const w of wrong.slice(0, 20)) console.log(`FAIL ${w}`);
  if (wrong.length > 20) console.log(`FAIL ... ${wrong.length - 20} more`);
  if (!wrong.length) console.log("ok   the page makes vorkel-extract's files and vorkel-pack's; no request left 127.0.0.1");
  return wrong.length ? 1 : 0;
}

// --measure SOURCE (a folder or a disc image): the page's conversion of SOURCE against vorkel-extract
// -j 1, interleaved, `runs` times each; prints every time and the medians.
async function measure(args, context, origin, wrong) {
  const runs = Number(args.runs || 5);
  const page = [], native = [], wall = [], load = [];
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "vorkel-web-measure-"));
  for (let k = 0; k < runs; k++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(args.extract, [args.measure, "-o", path.join(out, String(k)), "-q", "-j", "1"]);
    native.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (r.status !== 0) wrong.push(`vorkel-extract: exit ${r.status}`);
    fs.rmSync(path.join(out, String(k)), { recursive: true, force: true });
    // A disc image is handed over as a file, a folder through the folder picker.
    const image = fs.statSync(args.measure).isFile();
    const got = await convertInPage(context, `${origin}/index.html`, image ? "#pick-files" : "#pick-folder",
      image ? [args.measure] : args.measure, wrong, null, false);
    page.push(got.milliseconds);
    wall.push(got.wall);
    load.push(got.load);
    if (k === 0) console.log(`${got.files.length} files, ${got.images} pictures on the page, ZIP of ${(got.zipSize / 1048576).toFixed(1)} MiB`);
    if (got.state !== "done") wrong.push(`the page ended ${got.state}`);
  }
  fs.rmSync(out, { recursive: true, force: true });
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  console.log(`vorkel-extract -j 1: ${native.map((t) => t.toFixed(0)).join(" ")} ms, median ${median(native).toFixed(0)}`);
  console.log(`page (worker, from the files handed over to the ZIP): ${page.map((t) => t.toFixed(0)).join(" ")} ms, median ${median(page).toFixed(0)}`);
  console.log(`page (folder handed over to the run's end on the page): ${wall.map((t) => t.toFixed(0)).join(" ")} ms, median ${median(wall).toFixed(0)}`);
  console.log(`page load, until its worker is ready: median ${median(load).toFixed(0)} ms`);
  console.log(`ratio of medians: worker ${(median(page) / median(native)).toFixed(2)}, page ${(median(wall) / median(native)).toFixed(2)}`);
  for (const w of wrong) console.log(`FAIL ${w}`);
  return wrong.length ? 1 : 0;
}

// --measure SOURCE --edited DIR: the edited tree DIR put back into SOURCE
// (a folder) on the page, handed over as a ZIP of it and as the folder
// after the page has converted SOURCE, against vorkel-pack, interleaved,
// `runs` times each: the dry run (from the edits handed over to the dry
// run shown: the ZIP or the files read, every file matched, the worker's
// dry run) against `vorkel-pack -n`, and
// the pack (from the click to the downloads offered) against vorkel-pack
// writing a fresh OUTDIR; each as the page times it (the edits handed
// over, or the click, to the result shown) and as the test waits for it.
// Prints every time and the medians.
async function measurePack(args, context, origin, wrong) {
  const runs = Number(args.runs || 5);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "vorkel-web-measure-"));
  const zip = path.join(out, "edited.zip");
  zipTreeOf(args.edited, zip);
  const times = { nativeDry: [], native: [], dry: [], pack: [], dryWall: [], packWall: [], dryFolder: [], packFolder: [] };
  const timed = (list, argv) => {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(args.pack, argv, { encoding: "utf8" });
    list.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (r.status > 1) wrong.push(`vorkel-pack: exit ${r.status}: ${r.stderr}`);
    return r;
  };
  for (let k = 0; k < runs; k++) {
    const dest = path.join(out, String(k));
    const r = timed(times.nativeDry, [args.measure, args.edited, "-o", dest, "-n", "-q"]);
    timed(times.native, [args.measure, args.edited, "-o", dest, "-q"]);
    fs.rmSync(dest, { recursive: true, force: true });
    const got = await packInPage(context, `${origin}/index.html`, "#pick-folder", args.measure, { pick: [zip] }, "en", wrong);
    if (!got.packed || got.packed.state !== "packed") {
      wrong.push(`the page ended ${got.dry.state}`);
      break;
    }
    times.dry.push(got.dry.milliseconds);
    times.pack.push(got.packed.milliseconds);
    times.dryWall.push(got.dry.wall);
    times.packWall.push(got.packed.wall);
    const byFolder = await packInPage(context, `${origin}/index.html`, "#pick-folder", args.measure, { folder: args.edited }, "en", wrong);
    if (!byFolder.packed || byFolder.packed.files.length !== got.packed.files.length) wrong.push(`the folder's run ended ${byFolder.dry.state}`);
    else {
      times.dryFolder.push(byFolder.dry.milliseconds);
      times.packFolder.push(byFolder.packed.milliseconds);
    }
    if (k === 0) {
      console.log(`${got.dry.matched.filter((m) => m.to).length} edited files handed over (ZIP of ${(fs.statSync(zip).size / 1048576).toFixed(1)} MiB), ` +
        `${got.packed.files.length} files rebuilt; vorkel-pack -n said ${r.stdout.split("\n").filter(Boolean).length} lines`);
    }
  }
  fs.rmSync(out, { recursive: true, force: true });
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const say = (label, v) => console.log(`${label}: ${v.map((t) => t.toFixed(0)).join(" ")} ms, median ${median(v).toFixed(0)}`);
  say("vorkel-pack -n", times.nativeDry);
  say("page, the ZIP handed over to the dry run shown", times.dry);
  say("  as the test waits for it", times.dryWall);
  say("vorkel-pack", times.native);
  say("page, the click to the downloads offered", times.pack);
  say("  as the test waits for it", times.packWall);
  say("page, the folder handed over to the dry run shown", times.dryFolder);
  say("page, the click to the downloads offered (the folder's edits)", times.packFolder);
  const ratio = (a, b) => (median(a) / median(b)).toFixed(2);
  console.log(`ratio of medians: dry run ${ratio(times.dry, times.nativeDry)} (ZIP), ${ratio(times.dryFolder, times.nativeDry)} (folder); ` +
    `pack ${ratio(times.pack, times.native)} (ZIP), ${ratio(times.packFolder, times.native)} (folder)`);
  for (const w of wrong) console.log(`FAIL ${w}`);
  return wrong.length ? 1 : 0;
}

process.exitCode = await main();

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
//   node run.mjs --page DIR --make-disc EXE --make-raw EXE --extract EXE --work DIR [--screenshot PNG]
//   node run.mjs --page DIR --measure SOURCE --extract EXE --runs N   (times only)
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
  const names = ["--page", "--make-disc", "--make-raw", "--extract", "--work", "--screenshot", "--measure", "--runs"];
  for (let i = 0; i < argv.length; i += 2) {
    if (!names.includes(argv[i]) || i + 1 >= argv.length) {
      console.error("usage: node run.mjs --page DIR --make-disc EXE --make-raw EXE --extract EXE --work DIR [--screenshot PNG]");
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
  await page.evaluate(() => document.body.append(Object.assign(document.createElement("input"), { type: "file", multiple: true, id: "test-drop", hidden: true })));
  await page.setInputFiles("#test-drop", files.map((f) => f.path));
  for (const f of files) if (f.gone) fs.rmSync(f.path);
  await page.evaluate((entries) => {
    window.vorkelTestEntries = entries;
    const dt = new DataTransfer();
    for (const f of document.getElementById("test-drop").files) dt.items.add(f);
    for (const type of ["dragover", "drop"])
      document.getElementById("drop").dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, entries);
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
  if (!wrong.length) console.log("ok   the page makes vorkel-extract's files; no request left 127.0.0.1");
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

process.exitCode = await main();

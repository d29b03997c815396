// The page's worker: converts the files it is handed with the library in
// WebAssembly (vorkel_web.wasm), one file at a time, and sends each file's
// outputs to the page as it is done, with the progress between. The ZIP of
// the whole result is built here as the files come.
//
// In:  {type: "run", source, files: [{path, file}]}  (path below the source, '/' between parts;
//      when a disc image is among them, see discImage, the image is read instead)
// Out: {type: "ready"}  (the module compiled and warmed up, once)
//      {type: "plan", files: [{path, directory, kind}], problems: [text], source}  (source: a disc image's name)
//      {type: "progress", filesDone, files, pictures}
//      {type: "file", index, failure, outputs: [{path, bytes}]}
//      {type: "done", zip, pictures, failed, milliseconds}
//      {type: "fatal", message}
//
// After a run, the edited pictures put back into its source as vorkel-pack
// puts them (see packSource):
// In:  {type: "pack", edited: [{path, bytes}], options: {dryRun, language, image}}
// Out: {type: "packed", exit, lines: [{err, text}], files: [{path, bytes, changed, pictures: [{path, png}]}],
//       image: null | {outputs: [{name, parts: [{file, start, end} | {bytes}]}]}}
//
// Started from a blob: address (a page opened from a file), it comes with
// its module, fflate.js, zip.js and the WebAssembly binary (self.vorkelWasm) in one
// script: see inline.mjs.
"use strict";
if (typeof createVorkel === "undefined") importScripts("vorkel_web.js", "fflate.js", "zip.js");

const ready = createVorkel(
  self.vorkelWasm
    ? { wasmBinary: self.vorkelWasm }
    : {
        // Where the module's files are: beside this script.
        locateFile: (name) => name,
      },
);

// emscripten's errno for an invalid argument.
const EINVAL = 28;

let progress = null;  // called with the pictures of the file being converted

function cString(m, text) {
  const size = m.lengthBytesUTF8(text) + 1;
  const at = m._malloc(size);
  m.stringToUTF8(text, at, size);
  return at;
}

function withString(m, text, use) {
  const at = cString(m, text);
  try {
    return use(at);
  } finally {
    m._free(at);
  }
}

function withBytes(m, bytes, use) {
  const at = m._malloc(Math.max(1, bytes.length));
  m.HEAPU8.set(bytes, at);
  try {
    return use(at);
  } finally {
    m._free(at);
  }
}

function readBytes(file) {
  return new Uint8Array(new FileReaderSync().readAsArrayBuffer(file));
}

// The file of the source's root called `name`, in any case (an exact match first).
function rootEntry(files, name) {
  const root = files.filter((f) => !f.path.includes("/"));
  return root.find((f) => f.path === name) || root.find((f) => f.path.toUpperCase() === name.toUpperCase());
}

// The disc image among the files handed over, if any: a CUE sheet (which
// names its BIN among the others), else an ISO file, else a file handed
// over alone (a raw BIN image, or whatever vorkel-extract would take it
// for as SOURCE).
function discImage(files) {
  return (
    files.find((f) => /\.cue$/i.test(f.path)) ||
    files.find((f) => /\.iso$/i.test(f.path)) ||
    (files.length === 1 ? files[0] : null)
  );
}

// The files a conversion made, into the ZIP and the message for the page.
function takeOutputs(m, count, zip, addDirectories) {
  const outputs = [];
  let pictures = 0;
  for (let k = 0; k < count; k++) {
    const path = m.UTF8ToString(m._vw_output_path(k));
    const at = m._vw_output_data(k);
    const bytes = m.HEAPU8.slice(at, at + m._vw_output_size(k));
    // A file that fails leaves no frame data, as in vorkel-extract; its
    // pictures made before it failed are kept. The bytes go to the page as
    // a copy (a Blob made here for each would cost a round trip to the
    // browser each, more than converting the picture).
    addDirectories(path);
    zip.add(path, bytes);
    outputs.push({ path, bytes });
    if (path.endsWith(".png")) pictures++;
  }
  return { outputs, pictures };
}

// The ZIP, with each directory of the tree added once before its files.
function zipTree() {
  const zip = new ZipWriter();
  const directories = new Set();
  const addDirectories = (path) => {
    const parts = path.split("/");
    for (let k = 1; k < parts.length; k++) {
      const dir = parts.slice(0, k).join("/");
      if (!directories.has(dir)) {
        directories.add(dir);
        zip.addDirectory(dir);
      }
    }
  };
  return { zip, addDirectories };
}

// The bytes read from a mounted File at once: the image reader asks for a
// directory sector or a few dozen sectors at a time, and each read of a
// File is a round trip to the browser.
const READ_AHEAD = 1 << 20;

// WORKERFS as the image reader needs it, changed once.
function mountable(FS) {
  const workerfs = FS.filesystems.WORKERFS;
  if (workerfs.vorkel) return;
  workerfs.vorkel = true;
  // The library resolves a path (realpath) before it opens it, asking of
  // each component whether it is a link; WORKERFS holds no links but answers
  // EPERM, which fails the open, where the answer for a file that is no
  // link is EINVAL.
  workerfs.node_ops.readlink = () => {
    throw new FS.ErrnoError(EINVAL);
  };
  // Reads go through the last READ_AHEAD bytes read of the file (one piece
  // a file, so memory stays small whatever the image's size).
  const reader = new FileReaderSync();
  workerfs.stream_ops.read = (stream, buffer, offset, length, position) => {
    const node = stream.node;
    const size = node.contents.size;
    if (position >= size) return 0;
    const end = Math.min(size, position + length);
    let piece = node.piece;
    if (!piece || position < piece.start || end > piece.start + piece.bytes.length) {
      const stop = Math.min(size, Math.max(end, position + READ_AHEAD));
      piece = node.piece = { start: position, bytes: new Uint8Array(reader.readAsArrayBuffer(node.contents.slice(position, stop))) };
      if (piece.bytes.length < end - position) return 0;
    }
    buffer.set(piece.bytes.subarray(position - piece.start, end - piece.start), offset);
    return end - position;
  };
}

// A disc image, read in place: the files handed over are mounted with
// WORKERFS, which reads a slice of a File at a time, so an image of
// hundreds of MiB is never held whole. The library's own image reader
// lists it and reads its files in one pass in the order their data lies
// on it, as vorkel-extract does.
function runImage(m, image, files) {
  const started = performance.now();
  const root = "/image";
  try {
    m.FS.mkdir(root);
  } catch (e) {
    // Made by an earlier run.
  }
  mountable(m.FS);
  m.FS.mount(m.FS.filesystems.WORKERFS, { blobs: files.map((f) => ({ name: f.path, data: f.file })) }, root);
  try {
    const source = image.path.split("/").pop();
    const plan = JSON.parse(
      withString(m, `${root}/${image.path}`, (p) =>
        withString(m, source, (s) => m.UTF8ToString(m._vw_open_image(p, s)))),
    );
    if (plan.fatal) {
      postMessage({ type: "fatal", message: plan.fatal });
      return;
    }
    postMessage({ type: "plan", files: plan.files, problems: plan.problems, source });
    const { zip, addDirectories } = zipTree();
    const total = plan.files.length;
    let pictures = 0;
    let failed = 0;
    let filesDone = 0;
    postMessage({ type: "progress", filesDone: 0, files: total, pictures: 0 });
    progress = (n) => postMessage({ type: "progress", filesDone, files: total, pictures: pictures + n });
    m.onImageFile = (index, count) => {
      const failure = m.UTF8ToString(m._vw_failure());
      const taken = takeOutputs(m, count, zip, addDirectories);
      pictures += taken.pictures;
      if (failure) failed++;
      filesDone++;
      postMessage({ type: "file", index, failure, outputs: taken.outputs });
      postMessage({ type: "progress", filesDone, files: total, pictures });
    };
    m._vw_convert_image();
    postMessage({ type: "done", zip: zip.blob(), pictures, failed, milliseconds: performance.now() - started });
  } finally {
    m.onImageFile = null;
    progress = null;
    m.FS.unmount(root);
  }
}

// The source of the last run, for packing: its name and files.
let lastRun = null;

// Where the source is mounted for packing, and the names vorkel-pack's
// lines give EDITED and OUTDIR on the page.
const PACK_ROOT = "/pack";
const PACK_EDITED = "edited";
const PACK_OUTDIR = "rebuilt";

// A folder's name as one part of a path, or SOURCE when it cannot be one.
function folderName(name) {
  const n = String(name || "");
  return n && n !== "." && n !== ".." && !n.includes("/") && !n.includes("\0") ? n : "SOURCE";
}

// The edited pictures put back into the last run's source with
// vorkel-pack's run in the module. The source's files are mounted with
// WORKERFS again (a folder's below its name, so that the lines name its
// files as vorkel-pack names them given that folder), read a slice at a
// time, never whole; the edited pictures are held in memory. For a disc
// image with options.image the patched image comes back as pieces: ranges
// of the user's own files (by their index in the run's list) and the
// changed bytes. Its name is the image's with "-patched" (OUT).
function packSource(m, edited, options) {
  const none = (text) => ({ type: "packed", exit: 2, lines: [{ err: true, text }], files: [], image: null });
  if (!lastRun) {
    postMessage(none("no source has been converted yet"));
    return;
  }
  const { source, files } = lastRun;
  const image = discImage(files);
  const folder = image ? "" : folderName(source);
  const within = (path) => (folder ? `${folder}/${path}` : path);
  try {
    m.FS.mkdir(PACK_ROOT);
  } catch (e) {
    // Made by an earlier run.
  }
  mountable(m.FS);
  m.FS.mount(m.FS.filesystems.WORKERFS, { blobs: files.map((f) => ({ name: within(f.path), data: f.file })) }, PACK_ROOT);
  m.FS.chdir(PACK_ROOT);
  try {
    for (const e of edited) {
      const bytes = new Uint8Array(e.bytes);
      withString(m, e.path, (p) => withBytes(m, bytes, (at) => m._vw_pack_edited(p, at, bytes.length)));
    }
    const sourcePath = image ? image.path : folder;
    const stem = image ? image.path.split("/").pop().replace(/\.(iso|bin|cue)$/i, "") : "";
    const request = {
      source: sourcePath,
      edited: PACK_EDITED,
      outdir: PACK_OUTDIR,
      image: image && options && options.image ? `${stem}-patched` : "",
      dryRun: !!(options && options.dryRun),
      language: options && options.language === "ja" ? "ja" : "en",
      inputs: files.map((f) => `${PACK_ROOT}/${within(f.path)}`),
    };
    const result = JSON.parse(withString(m, JSON.stringify(request), (o) => m.UTF8ToString(m._vw_pack(o))));
    const transfer = [];
    const copy = (at, size) => {
      const bytes = m.HEAPU8.slice(at, at + size).buffer;
      transfer.push(bytes);
      return bytes;
    };
    const out = result.files.map((f, k) => {
      const pictures = [];
      for (let j = 0; j < f.pictures; j++) {
        pictures.push({
          path: m.UTF8ToString(m._vw_pack_picture_path(k, j)),
          png: copy(m._vw_pack_picture_data(k, j), m._vw_pack_picture_size(k, j)),
        });
      }
      return { path: f.path, bytes: copy(m._vw_pack_file_data(k), m._vw_pack_file_size(k)), changed: f.changed, pictures };
    });
    let patched = null;
    if (result.image) {
      patched = {
        outputs: result.image.outputs.map((o, k) => ({
          name: o.name,
          parts: o.parts.map((p) =>
            p.bytes !== undefined ? { bytes: copy(m._vw_pack_part_data(k, p.bytes), m._vw_pack_part_size(k, p.bytes)) } : p),
        })),
      };
    }
    m._vw_pack_release();
    postMessage({ type: "packed", exit: result.exit, lines: result.lines, files: out, image: patched }, transfer);
  } finally {
    m.FS.chdir("/");
    m.FS.unmount(PACK_ROOT);
  }
}

function run(m, source, files) {
  lastRun = { source, files };
  const image = discImage(files);
  if (image) {
    runImage(m, image, files);
    return;
  }
  const started = performance.now();
  // The palette files first: without them nothing can be converted.
  const palettes = ["PAL.BIN", "0"].map((name) => {
    const f = rootEntry(files, name);
    if (!f) return null;
    try {
      return readBytes(f.file);
    } catch (e) {
      return null;
    }
  });
  const pal = palettes[0] || new Uint8Array(0);
  const zero = palettes[1] || new Uint8Array(0);
  const problem = withString(m, source, (s) =>
    withBytes(m, pal, (p) =>
      withBytes(m, zero, (z) =>
        m.UTF8ToString(m._vw_palettes(s, p, palettes[0] ? pal.length : -1, z, palettes[1] ? zero.length : -1)))));
  if (problem) {
    postMessage({ type: "fatal", message: problem });
    return;
  }

  const byPath = new Map(files.map((f) => [f.path, f.file]));
  const plan = JSON.parse(withString(m, files.map((f) => f.path).join("\n"), (p) => m.UTF8ToString(m._vw_plan(p))));
  postMessage({ type: "plan", files: plan.files, problems: plan.problems });

  const { zip, addDirectories } = zipTree();
  let pictures = 0;
  let failed = 0;
  const total = plan.files.length;
  postMessage({ type: "progress", filesDone: 0, files: total, pictures: 0 });
  plan.files.forEach((planned, index) => {
    let input = null;
    let failure = "";
    try {
      // No more than the converter can read: the file cut there gives the
      // same pictures, and a huge file is not read whole into memory.
      const file = byPath.get(planned.path);
      input = readBytes(file.size > planned.most ? file.slice(0, planned.most) : file);
    } catch (e) {
      failure = withString(m, String(e && e.message ? e.message : e), (r) => m.UTF8ToString(m._vw_read_failed(index, r)));
    }
    let outputs = [];
    if (input) {
      progress = (n) => postMessage({ type: "progress", filesDone: index, files: total, pictures: pictures + n });
      const count = withBytes(m, input, (at) => m._vw_convert(index, at, input.length));
      progress = null;
      failure = m.UTF8ToString(m._vw_failure());
      const taken = takeOutputs(m, count, zip, addDirectories);
      outputs = taken.outputs;
      pictures += taken.pictures;
      m._vw_release();
    }
    if (failure) failed++;
    postMessage({ type: "file", index, failure, outputs });
    postMessage({ type: "progress", filesDone: index + 1, files: total, pictures });
  });
  postMessage({ type: "done", zip: zip.blob(), pictures, failed, milliseconds: performance.now() - started });
}

// The page is told once the module is ready to convert (compiled, and its
// PNG encoder warmed up: see vw_warm_up), or why it cannot be.
const notLoaded = (e) => `the converter could not be loaded: ${String(e && e.message ? e.message : e)}`;
ready.then(
  (m) => {
    try {
      m._vw_warm_up();
    } catch (e) {
      // Only the first run is the slower for it.
    }
    postMessage({ type: "ready" });
  },
  (e) => postMessage({ type: "fatal", message: notLoaded(e) }),
);

onmessage = async (event) => {
  let m;
  try {
    m = await ready;
  } catch (e) {
    postMessage({ type: "fatal", message: notLoaded(e) });
    return;
  }
  m.onPictures = (n) => {
    if (progress) progress(n);
  };
  if (event.data.type === "run") {
    try {
      run(m, event.data.source, event.data.files);
    } catch (e) {
      postMessage({ type: "fatal", message: String(e && e.message ? e.message : e) });
    }
  } else if (event.data.type === "pack") {
    try {
      packSource(m, event.data.edited || [], event.data.options || {});
    } catch (e) {
      const text = String(e && e.message ? e.message : e);
      postMessage({ type: "packed", exit: 2, lines: [{ err: true, text }], files: [], image: null });
    }
  }
};

// Writes worker-inline.js: the worker, its module and the WebAssembly
// binary (base64) as one string, for a page opened from a file:// address,
// where Chromium starts no worker from a file but does start one from a
// blob: address made of that string.
//
//   node inline.mjs DIR   (DIR holds worker.js, fflate.js, zip.js, vorkel_web.js, vorkel_web.wasm)
import fs from "node:fs";
import path from "node:path";

const dir = process.argv[2];
const read = (name) => fs.readFileSync(path.join(dir, name), "utf8");
const wasm = fs.readFileSync(path.join(dir, "vorkel_web.wasm")).toString("base64");
const source = [
  `self.vorkelWasm = Uint8Array.from(atob(${JSON.stringify(wasm)}), (c) => c.charCodeAt(0));`,
  read("vorkel_web.js"),
  read("fflate.js"),
  read("zip.js"),
  read("worker.js"),
].join("\n;\n");
const out = path.join(dir, "worker-inline.js");
fs.writeFileSync(out + ".tmp", `"use strict";\nself.vorkelWorkerSource = ${JSON.stringify(source)};\n`);
fs.renameSync(out + ".tmp", out);

// Reads a PNG file into RGBA pixels (readPng), or its rows as stored
// (readPngRows), for the pictures vorkel-extract writes: 8-bit indexed (with
// or without tRNS), grey, RGB and RGBA, not interlaced. The runners'
// expected pixels come from here, not from the browser.
import fs from "node:fs";
import zlib from "node:zlib";

// A PNG file's header fields, PLTE and tRNS (when there are), and its rows
// with the filters undone (`rows`: height x width x channels bytes), for
// 8-bit grey, RGB, indexed, grey with alpha and RGBA, not interlaced.
// `what` names the file in errors.
export function readPngRows(bytes, what) {
  const signature = "89504e470d0a1a0a";
  if (bytes.length < 8 || bytes.subarray(0, 8).toString("hex") !== signature)
    throw new Error(`${what}: not a PNG file`);
  let width = 0,
    height = 0,
    depth = 0,
    type = 0,
    interlace = 0;
  let palette = null,
    alphas = null;
  const data = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString("latin1", at + 4, at + 8);
    if (at + 12 + length > bytes.length) throw new Error(`${what}: chunk ${kind} runs past the end`);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      depth = body[8];
      type = body[9];
      interlace = body[12];
    } else if (kind === "PLTE") {
      palette = body;
    } else if (kind === "tRNS") {
      alphas = body;
    } else if (kind === "IDAT") {
      data.push(body);
    } else if (kind === "IEND") {
      break;
    }
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  if (depth !== 8 || channels === undefined || interlace !== 0 || (type === 3 && !palette)) {
    throw new Error(`${what}: PNG depth ${depth}, colour type ${type}, interlace ${interlace} not read here`);
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  if (raw.length !== height * (stride + 1)) throw new Error(`${what}: image data of ${raw.length} bytes`);
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c,
          pa = Math.abs(p - a),
          pb = Math.abs(p - b),
          pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`${what}: filter ${filter}`);
      rows[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, type, channels, rows, palette, alphas };
}

export function readPng(file) {
  const { width, height, type, channels, rows, palette, alphas } = readPngRows(fs.readFileSync(file), file);
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const s = rows.subarray(i * channels, (i + 1) * channels);
    let px;
    if (type === 3) {
      const n = s[0];
      px = [
        palette[n * 3] ?? 0,
        palette[n * 3 + 1] ?? 0,
        palette[n * 3 + 2] ?? 0,
        alphas && n < alphas.length ? alphas[n] : 255,
      ];
    } else if (type === 0) px = [s[0], s[0], s[0], 255];
    else if (type === 4) px = [s[0], s[0], s[0], s[1]];
    else if (type === 2) px = [s[0], s[1], s[2], 255];
    else px = [s[0], s[1], s[2], s[3]];
    rgba.set(px, i * 4);
  }
  return { width, height, rgba };
}

// A ZIP archive of files kept whole ("stored"): the pictures are PNG files,
// already compressed, so deflating them again would gain next to nothing.
// Names are UTF-8 (flag bit 11); every entry carries the same fixed time
// (1980-01-01 00:00), so the same files always make the same archive. The
// archive is handed out as a Blob of its pieces, never copied into one
// buffer. No entry or archive may reach 4 GiB (there is no ZIP64 here):
// add() refuses what would.
"use strict";

const ZIP_CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function zipCrc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = ZIP_CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

class ZipWriter {
  constructor() {
    this.parts = [];    // local headers and data, in order
    this.central = [];  // central directory entries
    this.offset = 0;    // bytes of parts so far
    this.count = 0;
    this.encoder = new TextEncoder();
  }

  // A directory entry ("GAL/"), for unpackers that make folders only when told.
  addDirectory(path) {
    this.add(path.endsWith("/") ? path : path + "/", new Uint8Array(0));
  }

  // `bytes`: the file; `blob`, when given, holds the same bytes and is kept
  // in the archive instead of them, so that they need not stay in memory.
  add(path, bytes, blob) {
    const name = this.encoder.encode(path);
    if (name.length > 0xffff) throw new Error(path + ": name too long for a ZIP archive");
    if (this.count >= 0xffff || bytes.length >= 0xffffffff || this.offset + 30 + name.length + bytes.length >= 0xffffffff) {
      throw new Error(path + ": the ZIP archive would pass 4 GiB or 65535 entries");
    }
    const crc = zipCrc32(bytes);
    const local = new Uint8Array(30 + name.length);
    const l = new DataView(local.buffer);
    l.setUint32(0, 0x04034b50, true);
    l.setUint16(4, 10, true);         // version needed: 1.0
    l.setUint16(6, 0x0800, true);     // UTF-8 names
    l.setUint16(8, 0, true);          // stored
    l.setUint16(10, 0, true);         // time 00:00
    l.setUint16(12, 0x21, true);      // date 1980-01-01
    l.setUint32(14, crc, true);
    l.setUint32(18, bytes.length, true);
    l.setUint32(22, bytes.length, true);
    l.setUint16(26, name.length, true);
    l.setUint16(28, 0, true);
    local.set(name, 30);

    const entry = new Uint8Array(46 + name.length);
    const c = new DataView(entry.buffer);
    c.setUint32(0, 0x02014b50, true);
    c.setUint16(4, 0x031e, true);     // made by: Unix, 3.0
    c.setUint16(6, 10, true);
    c.setUint16(8, 0x0800, true);
    c.setUint16(10, 0, true);
    c.setUint16(12, 0, true);
    c.setUint16(14, 0x21, true);
    c.setUint32(16, crc, true);
    c.setUint32(20, bytes.length, true);
    c.setUint32(24, bytes.length, true);
    c.setUint16(28, name.length, true);
    // Extra, comment, disk, internal attributes: 0. External: the Unix mode.
    const dir = path.endsWith("/");
    c.setUint32(38, ((dir ? 0o40755 : 0o100644) << 16) >>> 0 | (dir ? 0x10 : 0), true);
    c.setUint32(42, this.offset, true);
    entry.set(name, 46);

    this.parts.push(local, blob || bytes);
    this.central.push(entry);
    this.offset += local.length + bytes.length;
    this.count++;
  }

  // The whole archive.
  blob() {
    const size = this.central.reduce((n, e) => n + e.length, 0);
    const end = new Uint8Array(22);
    const e = new DataView(end.buffer);
    e.setUint32(0, 0x06054b50, true);
    e.setUint16(8, this.count, true);
    e.setUint16(10, this.count, true);
    e.setUint32(12, size, true);
    e.setUint32(16, this.offset, true);
    return new Blob([...this.parts, ...this.central, end], { type: "application/zip" });
  }
}

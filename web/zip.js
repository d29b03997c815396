// A ZIP archive of files kept whole ("stored"), made with fflate (the page's
// ZIP library, pinned in web/package.json): the pictures are PNG files,
// already compressed, so deflating them again would gain next to nothing.
// Every entry carries the same fixed time (1980-01-01 00:00) and a Unix
// mode, so the same files always make the same archive. The archive is
// handed out as a Blob of the pieces fflate gives, never copied into one
// buffer. No entry or archive may reach 4 GiB or 65535 entries (ZIP64 is
// not written): add() refuses what would, and an entry with a part that is
// empty, "." or "..", or holds '\' or a NUL.
"use strict";

class ZipWriter {
  constructor() {
    this.parts = [];  // the archive's bytes as fflate gives them, in order
    this.size = 0;
    this.count = 0;
    this.failure = null;
    this.zip = new fflate.Zip((error, chunk) => {
      if (error) this.failure = error;
      else if (chunk.length > 0) {
        this.parts.push(chunk);
        this.size += chunk.length;
      }
    });
  }

  // A directory entry ("GAL/"), for unpackers that make folders only when told.
  addDirectory(path) {
    this.add(path.endsWith("/") ? path : path + "/", new Uint8Array(0));
  }

  add(path, bytes) {
    // The planned files' names were refused already where they were
    // listed (vw_plan); this only keeps any entry from climbing out of the
    // folder it is unpacked in, should one get here all the same.
    const parts = (path.endsWith("/") ? path.slice(0, -1) : path).split("/");
    if (parts.some((p) => p === "" || p === "." || p === ".." || p.includes("\\") || p.includes("\0"))) {
      throw new Error(path + ": unusable name in a ZIP archive");
    }
    if (this.count >= 0xffff || bytes.length >= 0xffffffff || this.size + 30 + 2 * path.length + bytes.length >= 0xffffffff) {
      throw new Error(path + ": the ZIP archive would pass 4 GiB or 65535 entries");
    }
    const entry = new fflate.ZipPassThrough(path);
    const directory = path.endsWith("/");
    entry.mtime = new Date(1980, 0, 1, 0, 0, 0);
    entry.os = 3;  // Unix: the mode below is a Unix mode
    entry.attrs = (((directory ? 0o40755 : 0o100644) << 16) >>> 0) | (directory ? 0x10 : 0);
    this.zip.add(entry);
    entry.push(bytes, true);
    this.count++;
    if (this.failure) throw new Error(path + ": " + this.failure.message);
  }

  // The whole archive.
  blob() {
    this.zip.end();
    if (this.failure) throw new Error("the ZIP archive: " + this.failure.message);
    return new Blob(this.parts, { type: "application/zip" });
  }
}

// A ZIP archive of files kept whole ("stored"), made with fflate (the page's
// ZIP library, pinned in web/package.json): the pictures are PNG files,
// already compressed, so deflating them again would gain next to nothing.
// Every entry carries the same fixed time (1980-01-01 00:00) and a Unix
// mode, so the same files always make the same archive. The archive is
// handed out as a Blob of the pieces fflate gives, never copied into one
// buffer. No entry or archive may reach 4 GiB or 65535 entries (ZIP64 is
// not written): add() refuses what would, and an entry with a part that is
// empty, "." or "..", or holds '\' or a NUL (zipNameProblem).
//
// readZip reads an archive the user hands over (a ZIP of an edited output
// tree) under the same name rule: an entry whose name breaks it is refused,
// never written anywhere or matched to a picture.
"use strict";

// Why `path` cannot be a ZIP entry's name ("" when it can): each part
// between '/' (a directory's trailing '/' aside) must be a plain name, so
// that no entry climbs out of the folder it is unpacked in.
function zipNameProblem(path) {
  const parts = (path.endsWith("/") ? path.slice(0, -1) : path).split("/");
  return parts.some((p) => p === "" || p === "." || p === ".." || p.includes("\\") || p.includes("\0"))
    ? "unusable name in a ZIP archive"
    : "";
}

// The files of the ZIP archive `bytes` (a Uint8Array), in the archive's
// order: {files: [{path, bytes}], refused: [{path, reason}]}. Directory
// entries are passed over; an entry is refused when its name breaks the
// name rule, when `wanted(path)` says why it is not wanted (a string), when
// it would unpack to more than `most` bytes, or when the archive holds its
// name twice. Throws when the archive cannot be read at all.
function readZip(bytes, wanted = () => "", most = Infinity) {
  const order = [];
  const refused = [];
  const seen = new Set();
  const unpacked = fflate.unzipSync(bytes, {
    filter: (entry) => {
      const path = entry.name;
      if (path.endsWith("/")) return false;
      const reason =
        zipNameProblem(path) ||
        (seen.has(path) ? "twice in the archive" : "") ||
        wanted(path) ||
        (entry.originalSize > most ? `larger than ${most} bytes` : "");
      seen.add(path);
      if (reason) {
        refused.push({ path, reason });
        return false;
      }
      order.push(path);
      return true;
    },
  });
  const files = [];
  for (const path of order) {
    if (Object.prototype.hasOwnProperty.call(unpacked, path)) files.push({ path, bytes: unpacked[path] });
    else refused.push({ path, reason: "cannot be read from the archive" });
  }
  return { files, refused };
}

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
    const problem = zipNameProblem(path);
    if (problem) throw new Error(path + ": " + problem);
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

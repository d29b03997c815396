// The page: gathers the files the user hands over (a folder picked or
// dropped, or loose files), has the worker convert them, and shows each
// file's pictures as they come: screens as pictures, each frame group
// played through one <img> whose src changes, as vorkel-extract's gallery
// plays them, and every picture a link that downloads its PNG file.
//
// A file's pictures are put on the page once it comes near the view: each
// Blob made for a picture costs a round trip to the browser, which
// thousands of frames not looked at need not pay.
//
// When a run is done, <body data-state="done"> and window.vorkelRun holds
// what it made (for checking the page from a test): {files, problems,
// failures, outputs: Map path -> Uint8Array, zip: Blob, milliseconds}.
// Then edited pictures can be put back into the source's files (see
// "Putting edits back" below).
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const body = document.body;
  // The worker, started with the page so that its module is compiled by
  // the time files come; a run still going when another starts is ended
  // with its worker.
  let worker = null;
  let running = false;
  let urls = [];  // the blob: addresses of the last run, let go at the next
  let players = [];  // the frame groups playing (frame_player.js)

  const element = (tag, props = {}, children = []) => {
    const e = document.createElement(tag);
    Object.assign(e, props);
    for (const c of children) e.append(c);
    return e;
  };
  const urlOf = (blob) => {
    const url = URL.createObjectURL(blob);
    urls.push(url);
    return url;
  };
  const baseName = (path) => path.slice(path.lastIndexOf("/") + 1);
  const mime = (path) => (path.endsWith(".png") ? "image/png" : "application/json");
  // An output's blob: address, made when first asked for.
  const urlOfOutput = (o) => o.url || (o.url = urlOf(new Blob([o.bytes], { type: mime(o.path) })));
  // Sections waiting to be filled until they come near the view.
  const pendingSections = new Map();
  const observer = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting || !pendingSections.has(e.target)) continue;
        const fill = pendingSections.get(e.target);
        pendingSections.delete(e.target);
        observer.unobserve(e.target);
        fill();
      }
    },
    { rootMargin: "800px" },
  );

  // --- Gathering the files ---------------------------------------------

  // A folder picked with webkitdirectory: paths start with its name, which
  // is the source's; that part is dropped.
  function fromPicked(fileList, loose = "the files chosen") {
    const files = Array.from(fileList);
    const rel = files.map((f) => f.webkitRelativePath || f.name);
    const top = rel.length && rel.every((p) => p.includes("/")) ? rel[0].split("/")[0] : "";
    const strip = top && rel.every((p) => p.startsWith(top + "/")) ? top.length + 1 : 0;
    return { source: top || loose, files: files.map((file, k) => ({ path: rel[k].slice(strip), file })) };
  }

  function readDirectory(entry) {
    return new Promise((resolve, reject) => {
      const reader = entry.createReader();
      const all = [];
      const next = () =>
        reader.readEntries((batch) => {
          if (batch.length === 0) resolve(all);
          else {
            all.push(...batch);
            next();
          }
        }, reject);
      next();
    });
  }

  async function walk(entry, prefix, out, problems) {
    if (entry.isFile) {
      try {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
        out.push({ path: prefix + entry.name, file });
      } catch (e) {
        problems.push(`${prefix}${entry.name}: ${e.message || e}`);
      }
    } else if (entry.isDirectory) {
      let children = [];
      try {
        children = await readDirectory(entry);
      } catch (e) {
        problems.push(`${prefix}${entry.name}: cannot read the directory: ${e.message || e}`);
      }
      for (const child of children) await walk(child, prefix + entry.name + "/", out, problems);
    }
  }

  // What was dropped, taken while the drop event lasts (its DataTransfer
  // is emptied once the handler waits for anything): the entries where the
  // browser gives them, and the files.
  function droppedNow(dataTransfer) {
    const items = Array.from(dataTransfer.items || []).filter((i) => i.kind === "file");
    return {
      entries: items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null)),
      files: Array.from(dataTransfer.files || []),
    };
  }

  // The dropped entries read: one folder is the source itself; anything
  // else is taken as the source's root. Throws when the folder cannot be
  // listed.
  async function fromEntries(entries) {
    const files = [];
    const problems = [];
    if (entries.length === 1 && entries[0].isDirectory) {
      const children = await readDirectory(entries[0]);
      for (const child of children) await walk(child, "", files, problems);
      return { source: entries[0].name, files, problems };
    }
    for (const e of entries) await walk(e, "", files, problems);
    return { source: "the files dropped", files, problems };
  }

  // The dropped files as the drop's file list holds them, for where the
  // entries cannot be read (Chromium refuses them on a page opened from its
  // file, with an EncodingError). A folder there (its entry says so, or it
  // is a file that cannot be read) is said to be unreadable, with what
  // works instead: the button `choose`.
  async function fromDroppedFiles(list, folders, choose) {
    const picked = fromPicked(list, "the files dropped");
    const files = [];
    const problems = [];
    for (const f of picked.files) {
      try {
        if (folders.has(f.path)) throw new Error("a folder");
        await f.file.slice(0, 1).arrayBuffer();
        files.push(f);
      } catch (e) {
        problems.push(
          `${f.path}: cannot be read from this drop (a folder dropped onto a page opened from its file cannot be ` +
            `read here): choose it with "${choose}", or open the page from a web server`,
        );
      }
    }
    return { source: picked.source, files, problems };
  }

  // What was dropped: through its entries, or from its file list where the
  // entries are missing or give no file at all.
  async function fromDropped({ entries, files }, choose = "Choose the disc's folder") {
    if (entries.length > 0 && entries.every(Boolean)) {
      try {
        const got = await fromEntries(entries);
        if (got.files.length > 0 || got.problems.length === 0) return got;
      } catch (e) {
        // The folder could not be listed: its file list is tried.
      }
    }
    return fromDroppedFiles(files, new Set(entries.filter((e) => e && e.isDirectory).map((e) => e.name)), choose);
  }

  // --- Showing the results ---------------------------------------------

  function pictureLink(o, className) {
    const path = o.path;
    const url = urlOfOutput(o);
    const img = element("img", { src: url, alt: path, title: path, className: "picture", loading: "lazy" });
    return element("a", { href: url, download: baseName(path), className }, [img]);
  }

  // A frames file: each group of its frame data played in one <img>, and
  // every frame beside it as a link to its file.
  function showFrames(section, outputs, json) {
    const data = JSON.parse(new TextDecoder().decode(json.bytes));
    const byName = new Map(outputs.map((o) => [baseName(o.path), o]));
    const frames = data.frames.map((f) => ({ out: byName.get(f.filename), duration: f.duration, w: f.sourceSize.w, h: f.sourceSize.h }));
    for (const tag of data.meta.frameTags) {
      const group = frames.slice(tag.from, tag.to + 1).filter((f) => f.out);
      if (group.length === 0) continue;
      const w = Math.max(...group.map((f) => f.w), 1);
      const h = Math.max(...group.map((f) => f.h), 1);
      // Small frames shown larger, large ones as they are.
      const scale = Math.max(1, Math.min(3, Math.floor(160 / Math.max(w, h))));
      const srcs = group.map((f) => urlOfOutput(f.out));
      const player = element("img", { src: srcs[0], alt: tag.name, className: "player" });
      const stage = element("div", { className: "stage" }, [player]);
      stage.style.width = `${w * scale}px`;
      stage.style.height = `${h * scale}px`;
      player.width = group[0].w * scale;
      const playback = new VorkelFramePlayer(
        group.map((f) => f.duration),
        (k) => {
          player.src = srcs[k];
          player.width = group[k].w * scale;
        },
      );
      playback.schedule();
      players.push(playback);
      const strip = element("div", { className: "frames" }, group.map((f) => pictureLink(f.out, "frame")));
      section.append(element("div", { className: "group" }, [element("h3", { textContent: tag.name }), stage, strip]));
    }
  }

  function showFile(planned, message) {
    const section = $(`file-${message.index}`);
    section.classList.add(message.failure ? "failed" : "done");
    if (message.failure) section.append(element("p", { className: "failure", textContent: message.failure }));
    const pictures = message.outputs.filter((o) => o.path.endsWith(".png"));
    const json = message.outputs.find((o) => o.path.endsWith(".json"));
    const shown = element("div", { className: "pictures" });
    section.append(shown);
    if (json) {
      section.querySelector("h2").append(
        " ",
        element("a", { href: urlOfOutput(json), download: baseName(json.path), textContent: baseName(json.path), className: "json" }),
      );
    }
    pendingSections.set(section, () => {
      if (json && planned.frames) showFrames(shown, pictures, json);
      else for (const p of pictures) shown.append(pictureLink(p, "screen"));
    });
    observer.observe(section);
  }

  // --- Putting edits back ----------------------------------------------
  //
  // After a conversion, edited pictures handed over (loose files, a folder,
  // or a ZIP of an edited output tree) are matched to the pictures the
  // conversion made, and the worker packs them back into their files as
  // vorkel-pack does: a dry run first, shown per input file in vorkel-pack's
  // words, then the rebuilt files on a click, each changed picture beside
  // its original, the rebuilt files as a ZIP in vorkel-pack's OUTDIR layout
  // and, for a disc image, the patched image as vorkel-pack --image makes
  // it: a Blob of slices of the user's own image files and the new bytes.
  //
  // <body data-pack="reading|running|dry-run|packed|failed"> tells where it
  // is, and window.vorkelPack holds the last result (for checking the page
  // from a test): {matched: [{from, to, note}], lines, exit, files: [path],
  // zip: Blob or null, image: [{name, blob}], dryRun, milliseconds} (the
  // step's time on the page: from the edits handed over, or from the click,
  // to its result shown).

  // The edited tree's files vorkel-pack reads: pictures and sheets' JSON.
  const EDITABLE = /\.(png|bmp|json)$/i;
  // A sprite sheet beside its file's frames: NAME_s00.png (a GAL segment)
  // or NAME_sheet.png, each with its JSON.
  const SHEET = /^(.+)_(s[0-9a-f]{2}|sheet)\.(png|bmp|json)$/i;
  // No edited file vorkel-pack reads is larger (a sheet at most 32 MiB).
  const MOST_EDITED = 64 << 20;

  let converted = null;  // the last conversion done: its run (see start)
  let edited = [];  // [{path, bytes}] matched, as the worker is handed them
  let packWanted = null;  // the options of the pack message sent and not yet answered
  let lastOptions = null;  // those of the last pack message answered

  const stemOf = (name) => name.replace(/\.[^.]*$/, "");
  const extensionOf = (name) => (/\.[^.]*$/.exec(name) || [""])[0];

  // The places an edited file can go: each picture and frame data file the
  // conversion made, by its name without extension (lower case), and each
  // frames file's folder by the frames' name (GAL for GAL/GAL.json).
  function editTargets(outputs) {
    const byStem = new Map();
    const framesFolder = new Map();
    for (const path of outputs.keys()) {
      const name = baseName(path);
      const key = stemOf(name).toLowerCase() + (name.endsWith(".json") ? ".json" : "");
      if (!byStem.has(key)) byStem.set(key, []);
      byStem.get(key).push(path);
      if (name.endsWith(".json")) {
        const stem = stemOf(name).toLowerCase();
        if (!framesFolder.has(stem)) framesFolder.set(stem, []);
        framesFolder.get(stem).push(path.slice(0, path.length - name.length));
      }
    }
    return { byStem, framesFolder };
  }

  // Where the edited file `path` (as handed over, '/' between parts) goes
  // in the output tree: {to, byName} (byName: its folders are not those of
  // `to`) or {why}. Its name is looked for without case
  // among the conversion's pictures (a JSON among its frame data), else as a
  // sheet beside a frames file's frames. Of several places with that name,
  // the one whose folders end the path handed over the furthest is taken,
  // and of those that reach as far, the one the path holds whole (GAL/X.png
  // handed over is GAL/X.png, not COPY/GAL/X.png); so a file in the tree's
  // layout, below any folder, is found by its path, and one dropped alone or
  // in a folder of its own by its name where one picture has it.
  function matchEdited(path, targets) {
    const name = baseName(path);
    if (!EDITABLE.test(name)) return { why: "not a picture (PNG or BMP) or a sheet's JSON" };
    const extension = extensionOf(name);
    const json = extension.toLowerCase() === ".json";
    let places = (targets.byStem.get(stemOf(name).toLowerCase() + (json ? ".json" : "")) || [])
      .filter((p) => json || p.endsWith(".png"))
      .map((p) => p.slice(0, p.length - baseName(p).length) + stemOf(baseName(p)) + extension);
    const sheet = SHEET.exec(name);
    if (places.length === 0 && sheet) {
      places = (targets.framesFolder.get(sheet[1].toLowerCase()) || []).map((folder) => folder + sheet[1] + name.slice(sheet[1].length));
    }
    if (places.length === 0) return { why: "no picture of the conversion is named so" };
    const handed = path.toLowerCase().split("/").reverse();
    const reach = (place) => {
      const parts = place.toLowerCase().split("/").reverse();
      let k = 0;
      while (k < parts.length && k < handed.length && parts[k] === handed[k]) k++;
      return k;
    };
    const best = Math.max(...places.map(reach));
    let chosen = places.filter((p) => reach(p) === best);
    const whole = chosen.filter((p) => p.split("/").length === best);
    if (chosen.length > 1 && whole.length === 1) chosen = whole;
    if (chosen.length > 1) {
      return { why: `its name is that of ${chosen.join(", ")}: hand it over in its folder (or a ZIP of the edited tree) to say which` };
    }
    return { to: chosen[0], byName: reach(chosen[0]) < chosen[0].split("/").length };
  }

  // The files handed over for editing read: each ZIP unpacked (its entries
  // under the page's ZIP name rule), every file matched. Returns
  // [{from, to, note, bytes}], `to` empty for a file not taken (its note
  // says why).
  async function readEdited(handed, outputs) {
    const targets = editTargets(outputs);
    const read = [];
    const taken = new Map();  // lower-case place -> the file taken for it
    // `from` names the file as handed over (a ZIP's entry after the ZIP's name).
    const take = (from, path, bytes) => {
      const m = matchEdited(path, targets);
      if (m.why) return read.push({ from, to: "", note: m.why });
      const other = taken.get(m.to.toLowerCase());
      if (other) return read.push({ from, to: "", note: `goes where ${other} goes (${m.to}): left out` });
      taken.set(m.to.toLowerCase(), from);
      read.push({ from, to: m.to, note: m.byName ? "matched by its name" : "", bytes });
    };
    // The files' bytes, read several at a time: each read is a round trip
    // to the browser, which thousands of files one after the other would
    // wait for in turn. The frame groups pause meanwhile: each frame they
    // show is a picture decoded on the page's thread, where every read's
    // answer waits its turn (a folder of 22,000 files took twice as long).
    const wanted = (path, file) => /\.zip$/i.test(path) || (EDITABLE.test(path) && file.size <= MOST_EDITED);
    const contents = new Array(handed.length);
    let next = 0;
    const reader = async () => {
      while (next < handed.length) {
        const k = next++;
        const { path, file } = handed[k];
        if (!wanted(path, file)) continue;
        try {
          contents[k] = { bytes: new Uint8Array(await file.arrayBuffer()) };
        } catch (e) {
          contents[k] = { error: e };
        }
      }
    };
    const playing = players.filter((p) => p.playing);
    const run = converted;
    for (const p of playing) p.play(false);
    try {
      await Promise.all(Array.from({ length: 32 }, reader));
    } finally {
      // Not those of a conversion started meanwhile, which stopped them.
      if (converted === run) for (const p of playing) p.play(true);
    }
    handed.forEach(({ path, file }, k) => {
      try {
        if (contents[k] && contents[k].error) throw contents[k].error;
        if (/\.zip$/i.test(path)) {
          const zip = readZip(contents[k].bytes,
            (entry) => (EDITABLE.test(entry) ? "" : "not a picture (PNG or BMP) or a sheet's JSON"), MOST_EDITED);
          for (const r of zip.refused) read.push({ from: `${path}: ${r.path}`, to: "", note: r.reason });
          for (const f of zip.files) take(`${path}: ${f.path}`, f.path, f.bytes);
        } else if (!EDITABLE.test(path)) {
          read.push({ from: path, to: "", note: "not a picture (PNG or BMP), a sheet's JSON or a ZIP of them" });
        } else if (file.size > MOST_EDITED) {
          read.push({ from: path, to: "", note: `larger than ${MOST_EDITED} bytes` });
        } else {
          take(path, path, contents[k].bytes);
        }
      } catch (e) {
        read.push({ from: path, to: "", note: `cannot be read: ${e.message || e}` });
      }
      contents[k] = null;
    });
    return read;
  }

  // The language of vorkel-pack's messages and of this section's own words:
  // the browser's, until the switch says otherwise.
  const language = () => $("pack-language").value;
  $("pack-language").value = /^ja\b/i.test(navigator.language || "") ? "ja" : "en";

  // This section's own words, in English as written here and in index.html,
  // and in Japanese.
  const WORDS = {
    title: "編集を戻す",
    intro: "<strong>編集した画像をここにドロップしてください</strong>。名前は変換したときのままにします: フレームや画面の PNG (または BMP) ファイル、" +
      "スプライトシートの PNG とその JSON、または編集した出力ツリーの ZIP。作り直したファイルと、ディスクイメージなら" +
      "パッチを当てたイメージを、<code>vorkel-pack</code> と同じようにここで作ります。",
    chooseFiles: "編集したファイルを選ぶ",
    chooseFolder: "編集したフォルダーを選ぶ",
    language: "メッセージの言語",
    pack: "パック: ファイルを作り直す",
    run: "実行全体",
    before: "前",
    after: "後",
    zip: "作り直したファイル (ZIP)",
    image: "パッチを当てたディスクイメージ: ",
  };
  const ENGLISH = { run: "the run", before: "before", after: "after", zip: "Rebuilt files (ZIP)", image: "Patched disc image: " };
  for (const e of document.querySelectorAll("#edits [data-words]")) ENGLISH[e.dataset.words] = e.innerHTML;
  const word = (key) => (language() === "ja" ? WORDS[key] : ENGLISH[key]);
  // A note on a file handed over (written in English where it is made) in
  // the language chosen.
  const NOTES_JA = [
    [/^not a picture \(PNG or BMP\) or a sheet's JSON$/, () => "画像 (PNG、BMP) でもシートの JSON でもありません"],
    [/^not a picture \(PNG or BMP\), a sheet's JSON or a ZIP of them$/, () => "画像 (PNG、BMP)、シートの JSON、それらの ZIP のどれでもありません"],
    [/^no picture of the conversion is named so$/, () => "変換した画像にこの名前のものはありません"],
    [/^its name is that of (.*): hand it over in its folder \(or a ZIP of the edited tree\) to say which$/,
      (m) => `${m[1]} と同じ名前です。どれのものかは、そのフォルダーに入れて (または編集したツリーの ZIP で) 渡してください`],
    [/^goes where (.*) goes \((.*)\): left out$/, (m) => `${m[1]} と同じ ${m[2]} に入るので、使いません`],
    [/^matched by its name$/, () => "名前で対応づけました"],
    [/^larger than (\d+) bytes$/, (m) => `${m[1]} バイトを超えています`],
    [/^cannot be read: (.*)$/, (m) => `読めません: ${m[1]}`],
    [/^unusable name in a ZIP archive$/, () => "ZIP アーカイブでは使えない名前です"],
    [/^twice in the archive$/, () => "アーカイブに 2 度あります"],
    [/^cannot be read from the archive$/, () => "アーカイブから読めません"],
    [/^no edited picture to put back$/, () => "戻す編集済みの画像がありません"],
  ];
  const noteIn = (text) => {
    if (language() !== "ja") return text;
    for (const [pattern, say] of NOTES_JA) {
      const m = pattern.exec(text);
      if (m) return say(m);
    }
    return text;
  };
  function showWords() {
    for (const e of document.querySelectorAll("#edits [data-words]")) e.innerHTML = word(e.dataset.words);
    $("edits").lang = language();
  }
  showWords();

  let notesShown = [];
  function showMatches(read) {
    notesShown = read;
    $("edit-notes").replaceChildren(
      ...read.map((r) =>
        element("li", { className: r.to ? "taken" : "left-out" }, [
          element("code", { textContent: r.from }),
          r.to ? ` → ${r.to}${r.note ? ` (${noteIn(r.note)})` : ""}` : r.note ? `: ${noteIn(r.note)}` : "",
        ]),
      ),
    );
  }

  // Sends the edits to the worker: a dry run, or the pack itself.
  function sendPack(dryRun, started = performance.now()) {
    if (!converted || edited.length === 0) return;
    const options = { dryRun, language: language(), image: converted.image };
    packWanted = { options, started };
    body.dataset.pack = "running";
    $("pack").disabled = true;
    // The files are views of one buffer (see takeEdits), which the message
    // copies once: one copy of tens of thousands of files costs far less
    // than a copy and a transfer of each.
    worker.postMessage({ type: "pack", edited, options });
  }

  // The input file a line of vorkel-pack's is about: the line's own `file`
  // when the worker gives it, else the one its leading paths name (one, or
  // two for a disc image: "OUT.iso: GAL.BIN: ..."), as an input file, a
  // palette file or a picture the input file made, below any folder (SOURCE,
  // EDITED, OUTDIR); any other line (the summary, the image's own lines, a
  // picture no input file made) is the run's.
  function groupLines(lines, run) {
    const known = new Map([["pal.bin", "PAL.BIN"], ["0", "0"]]);
    for (const f of run.files) known.set(f.path.toLowerCase(), f.path);
    const ownerOf = (path) => {
      const parts = path.toLowerCase().replace(/ \(.*\)$/, "").split("/");
      for (let k = 0; k < parts.length; k++) {
        const tail = parts.slice(k).join("/");
        if (known.has(tail)) return known.get(tail);
        const sheet = SHEET.exec(tail);
        const owner = run.owners.get(stemOf(sheet ? tail.slice(0, tail.length - baseName(tail).length) + sheet[1] + ".json" : tail));
        if (owner) return owner;
      }
      return undefined;
    };
    const groups = new Map();
    for (const line of lines) {
      const file = line.file !== undefined ? line.file : line.text.split(": ").slice(0, 2).map(ownerOf).find(Boolean);
      const key = file || "";
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(line);
    }
    return groups;
  }

  // A changed picture beside its original, each a link to its PNG file.
  function beforeAfter(path, png) {
    const original = converted.outputs.get(path);
    const side = (bytes, label) => {
      const url = urlOf(new Blob([bytes], { type: "image/png" }));
      const img = element("img", { src: url, alt: `${path} (${label})`, className: "picture" });
      // Small frames shown larger, as in the frame groups.
      img.onload = () => {
        img.width = img.naturalWidth * Math.max(1, Math.min(3, Math.floor(160 / Math.max(img.naturalWidth, img.naturalHeight, 1))));
      };
      return element("figure", {}, [
        element("a", { href: url, download: baseName(path) }, [img]),
        element("figcaption", { textContent: label }),
      ]);
    };
    return element("div", { className: "before-after" }, [
      element("h4", { textContent: path }),
      ...(original ? [side(original, word("before"))] : []),
      side(png, word("after")),
    ]);
  }

  // The rebuilt files as a ZIP in vorkel-pack's OUTDIR layout.
  function rebuiltZip(files) {
    const zip = new ZipWriter();
    const directories = new Set();
    for (const f of files) {
      const parts = f.path.split("/");
      for (let k = 1; k < parts.length; k++) {
        const dir = parts.slice(0, k).join("/");
        if (!directories.has(dir)) {
          directories.add(dir);
          zip.addDirectory(dir);
        }
      }
      zip.add(f.path, new Uint8Array(f.bytes));
    }
    return zip.blob();
  }

  // The patched image's files, each a Blob of slices of the files handed
  // over for the conversion and the new bytes: only what changed is held.
  function imageBlobs(image) {
    return image.outputs.map((o) => ({
      name: o.name,
      blob: new Blob(
        o.parts.map((p) => (p.bytes ? p.bytes : converted.handed[p.file].file.slice(p.start, p.end))),
        { type: "application/octet-stream" },
      ),
    }));
  }

  function showPacked(m, { options, started }) {
    lastOptions = options;
    const result = { matched: window.vorkelPack ? window.vorkelPack.matched : [], lines: m.lines, exit: m.exit,
      files: m.files.map((f) => f.path), zip: null, image: [], dryRun: options.dryRun };
    const groups = groupLines(m.lines, converted);
    const byFile = new Map(m.files.map((f) => [f.path.toLowerCase(), f]));
    const shown = [];
    // A section for each input file with lines or a rebuilt file, in the
    // conversion's order (the palette files after), then the run's lines.
    const section = (title, lines, file, ofFile = true) => {
      const refused = ofFile && lines.some((l) => l.err);
      const s = element("section", { className: `pack-file${refused ? " refused" : ""}` }, [
        element("h3", { textContent: title }),
        element("pre", {}, lines.map((l) => element("span", { className: l.err ? "err" : "out", textContent: l.text + "\n" }))),
      ]);
      if (file) for (const p of file.pictures) s.append(beforeAfter(p.path, p.png));
      shown.push(s);
    };
    const order = [...converted.files.map((f) => f.path), "PAL.BIN", "0"];
    for (const path of order) {
      const file = byFile.get(path.toLowerCase());
      if (groups.has(path) || file) section(path, groups.get(path) || [], file);
    }
    if (groups.has("")) section(word("run"), groups.get(""), null, false);
    $("pack-results").replaceChildren(...shown);

    const downloads = [];
    if (!options.dryRun && m.files.length > 0) {
      result.zip = rebuiltZip(m.files);
      downloads.push(element("a", { className: "button", id: "pack-zip", href: urlOf(result.zip),
        download: `${converted.source}-rebuilt.zip`, textContent: word("zip") }));
    }
    if (!options.dryRun && m.image) {
      result.image = imageBlobs(m.image);
      for (const o of result.image) {
        downloads.push(element("a", { className: "button image", href: urlOf(o.blob), download: o.name,
          textContent: word("image") + o.name }));
      }
    }
    $("pack-downloads").replaceChildren(...downloads);
    $("pack").disabled = false;
    $("pack").hidden = false;
    result.milliseconds = performance.now() - started;
    window.vorkelPack = result;
    body.dataset.pack = options.dryRun ? "dry-run" : "packed";
  }

  function packFailed(message) {
    packWanted = null;
    $("pack-results").replaceChildren(element("p", { className: "failure", textContent: message }));
    $("pack").disabled = false;
    window.vorkelPack = { matched: window.vorkelPack ? window.vorkelPack.matched : [], lines: [], exit: 2, files: [],
      zip: null, image: [], dryRun: true, failure: message };
    body.dataset.pack = "failed";
  }

  // The worker's answers to a pack message (the conversion's handler
  // passes them here).
  function packAnswer(m) {
    if (!packWanted) return false;
    if (m.type === "packed") {
      const wanted = packWanted;
      packWanted = null;
      showPacked(m, wanted);
      return true;
    }
    if (m.type === "fatal") {
      packFailed(m.message);
      return true;
    }
    return false;
  }

  async function takeEdits(handed, problems = []) {
    if (!converted) return;
    const started = performance.now();
    body.dataset.pack = "reading";
    $("pack").hidden = true;
    $("pack-results").replaceChildren();
    $("pack-downloads").replaceChildren();
    const read = await readEdited(handed, converted.outputs);
    const notes = [...problems.map((p) => ({ from: p, to: "", note: "" })), ...read];
    showMatches(notes);
    // The files taken, copied into one buffer, each a view of it, kept for
    // every message: the dry run, the pack, another language.
    const taken = read.filter((r) => r.to);
    const all = new Uint8Array(taken.reduce((n, r) => n + r.bytes.length, 0));
    let at = 0;
    edited = taken.map((r) => {
      all.set(r.bytes, at);
      at += r.bytes.length;
      return { path: r.to, bytes: all.subarray(at - r.bytes.length, at) };
    });
    window.vorkelPack = { matched: notes.map(({ from, to, note }) => ({ from, to, note })), lines: [], exit: null,
      files: [], zip: null, image: [], dryRun: true };
    if (edited.length === 0) {
      $("pack-results").replaceChildren(element("p", { className: "failure", textContent: noteIn("no edited picture to put back") }));
      body.dataset.pack = "failed";
      return;
    }
    sendPack(true, started);
  }

  // A new conversion: the edits section waits for it to be done.
  function resetEdits() {
    converted = null;
    edited = [];
    packWanted = null;
    $("edits").hidden = true;
    notesShown = [];
    $("edit-notes").replaceChildren();
    $("pack-results").replaceChildren();
    $("pack-downloads").replaceChildren();
    $("pack").hidden = true;
    delete body.dataset.pack;
  }

  function editsReady(run) {
    converted = run;
    $("edits").hidden = false;
  }

  // --- The run ---------------------------------------------------------

  // The worker: worker.js, or for a page opened from a file (where Chromium
  // starts no worker from a file) the same made from worker-inline.js's
  // string, which a <script> element loads.
  let inlineSource = null;
  function newWorker() {
    if (location.protocol !== "file:") return new Worker("worker.js");
    if (!inlineSource) inlineSource = URL.createObjectURL(new Blob([self.vorkelWorkerSource], { type: "text/javascript" }));
    return new Worker(inlineSource);
  }
  const inlineReady =
    location.protocol !== "file:"
      ? Promise.resolve()
      : new Promise((resolve, reject) => {
          const script = element("script", { src: "worker-inline.js" });
          script.onload = resolve;
          script.onerror = () => reject(new Error("worker-inline.js did not load"));
          document.head.append(script);
        });

  // Problems that stop the page before any run (a drop that gave no file,
  // an error of the page itself), shown in the list of problems.
  function showProblems(problems) {
    $("status").hidden = false;
    for (const text of problems) $("problems").append(element("li", { textContent: text }));
    window.vorkelRun = { source: "", files: [], problems: [...problems], outputs: new Map(), failures: [], zip: null, milliseconds: 0 };
    body.dataset.state = "failed";
  }

  function start(source, files, problems = []) {
    if (worker && running) {
      worker.terminate();
      worker = null;
    }
    if (!worker) worker = newWorker();
    running = true;
    for (const p of players) p.stop();
    for (const u of urls) URL.revokeObjectURL(u);
    for (const section of pendingSections.keys()) observer.unobserve(section);
    pendingSections.clear();
    players = [];
    urls = [];
    $("results").replaceChildren();
    $("problems").replaceChildren();
    $("zip").hidden = true;
    resetEdits();
    $("status").hidden = false;
    body.dataset.state = "running";
    const say = (text) => $("problems").append(element("li", { textContent: text }));
    problems.forEach(say);

    // handed: the files handed to the worker (a patched image is made of
    // slices of them); image: whether the source is a disc image; owners:
    // the input file each output came from, by its path without extension
    // in lower case.
    const run = { source, files: [], problems: [...problems], outputs: new Map(), failures: [], zip: null, milliseconds: 0,
      handed: files, image: false, owners: new Map() };
    worker.onerror = (e) => {
      say(`the converter could not run: ${e.message}`);
      body.dataset.state = "failed";
    };
    worker.onmessage = (event) => {
      const m = event.data;
      if (packAnswer(m)) return;
      if (m.type === "ready") body.dataset.worker = "ready";
      if (m.type === "fatal" || m.type === "done") running = false;
      if (m.type === "fatal") {
        say(m.message);
        run.problems.push(m.message);
        window.vorkelRun = run;
        body.dataset.state = "failed";
      } else if (m.type === "plan") {
        run.files = m.files;
        if (m.source) run.source = m.source;
        run.image = Boolean(m.source);
        m.problems.forEach(say);
        run.problems.push(...m.problems);
        if (m.files.length === 0) say(`no graphics files among the ${files.length} files handed over`);
        m.files.forEach((f, k) => {
          $("results").append(
            element("section", { id: `file-${k}`, className: "file" }, [
              element("h2", {}, [element("span", { textContent: f.path }), element("small", { textContent: ` ${f.kind}` })]),
            ]),
          );
        });
      } else if (m.type === "progress") {
        $("progress").max = Math.max(1, m.files);
        $("progress").value = m.filesDone;
        $("counts").textContent = `${m.filesDone}/${m.files} files, ${m.pictures} pictures`;
      } else if (m.type === "file") {
        for (const o of m.outputs) {
          run.outputs.set(o.path, o.bytes);
          run.owners.set(stemOf(o.path.toLowerCase()), run.files[m.index].path);
        }
        if (m.failure) run.failures.push(m.failure);
        showFile(run.files[m.index], m);
      } else if (m.type === "done") {
        run.zip = m.zip;
        run.milliseconds = m.milliseconds;
        const zip = $("zip");
        zip.href = urlOf(m.zip);
        zip.download = `${run.source}-pictures.zip`;
        zip.hidden = false;
        $("counts").textContent =
          `${run.files.length} files: ${run.files.length - m.failed} converted, ${m.failed} failed; ${m.pictures} pictures`;
        window.vorkelRun = run;
        editsReady(run);
        body.dataset.state = "done";
      }
    };
    worker.postMessage({ type: "run", source, files });
  }

  inlineReady.then(() => {
    if (worker) return;
    worker = newWorker();
    // <body data-worker="ready"> once the converter is compiled.
    worker.onmessage = (event) => {
      if (event.data.type === "ready") body.dataset.worker = "ready";
      if (event.data.type === "fatal") showProblems([event.data.message]);
    };
  });

  // Any error of the page that nothing else caught is shown, not only
  // written to the console.
  const fault = (error) => `the page failed: ${(error && error.message) || error}`;
  window.addEventListener("error", (e) => showProblems([fault(e.error || e.message)]));
  window.addEventListener("unhandledrejection", (e) => {
    e.preventDefault();
    showProblems([fault(e.reason)]);
  });

  for (const id of ["pick-folder", "pick-files"]) {
    $(id).addEventListener("change", (e) => {
      if (e.target.files.length === 0) return;
      const { source, files } = fromPicked(e.target.files);
      inlineReady.then(() => start(source, files));
      e.target.value = "";
    });
  }
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => {
    e.preventDefault();
    drop.classList.add("over");
  });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", async (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    const dropped = droppedNow(e.dataTransfer);
    try {
      const { source, files, problems } = await fromDropped(dropped);
      // Nothing to convert: the problems are what there is to say (a run
      // would only add that PAL.BIN is missing).
      if (files.length === 0) {
        $("results").replaceChildren();
        $("problems").replaceChildren();
        showProblems(problems.length ? problems : ["nothing was dropped that can be read"]);
        return;
      }
      await inlineReady;
      start(source, files, problems);
    } catch (error) {
      showProblems([fault(error)]);
    }
  });

  // The edits: picked (files, or a folder where the browser allows) or
  // dropped onto their section of the page.
  for (const id of ["pick-edits", "pick-edits-folder"]) {
    $(id).addEventListener("change", (e) => {
      if (e.target.files.length === 0) return;
      const handed = Array.from(e.target.files).map((file) => ({ path: file.webkitRelativePath || file.name, file }));
      e.target.value = "";
      takeEdits(handed).catch((error) => packFailed(fault(error)));
    });
  }
  const edits = $("edits");
  edits.addEventListener("dragover", (e) => {
    e.preventDefault();
    e.stopPropagation();
    edits.classList.add("over");
  });
  edits.addEventListener("dragleave", () => edits.classList.remove("over"));
  edits.addEventListener("drop", async (e) => {
    e.preventDefault();
    e.stopPropagation();
    edits.classList.remove("over");
    const dropped = droppedNow(e.dataTransfer);
    try {
      const { files, problems } = await fromDropped(dropped, "Choose a folder of edits");
      await takeEdits(files, problems);
    } catch (error) {
      packFailed(fault(error));
    }
  });
  $("pack").addEventListener("click", () => sendPack(false));
  // Another language: this section's words in it, and the last step again.
  $("pack-language").addEventListener("change", () => {
    showWords();
    showMatches(notesShown);
    if (lastOptions && !packWanted) sendPack(lastOptions.dryRun);
  });
})();

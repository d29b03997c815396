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
  // works instead.
  async function fromDroppedFiles(list, folders) {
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
            `read here): choose it with "Choose the disc's folder", or open the page from a web server`,
        );
      }
    }
    return { source: picked.source, files, problems };
  }

  // What was dropped: through its entries, or from its file list where the
  // entries are missing or give no file at all.
  async function fromDropped({ entries, files }) {
    if (entries.length > 0 && entries.every(Boolean)) {
      try {
        const got = await fromEntries(entries);
        if (got.files.length > 0 || got.problems.length === 0) return got;
      } catch (e) {
        // The folder could not be listed: its file list is tried.
      }
    }
    return fromDroppedFiles(files, new Set(entries.filter((e) => e && e.isDirectory).map((e) => e.name)));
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
    $("status").hidden = false;
    body.dataset.state = "running";
    const say = (text) => $("problems").append(element("li", { textContent: text }));
    problems.forEach(say);

    const run = { source, files: [], problems: [...problems], outputs: new Map(), failures: [], zip: null, milliseconds: 0 };
    worker.onerror = (e) => {
      say(`the converter could not run: ${e.message}`);
      body.dataset.state = "failed";
    };
    worker.onmessage = (event) => {
      const m = event.data;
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
        for (const o of m.outputs) run.outputs.set(o.path, o.bytes);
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
})();

// What the engine pages share: the run's settings from the address, the
// guide's lines, reading back what the engine drew, and the report the
// runner waits for (window.result).

// The clock is advanced by hand: `ticks` steps of `tick` ms after a first
// step of 0 ms, the frame each sprite shows noted after every step.
export function settings() {
  const q = new URLSearchParams(location.search);
  const tick = Number(q.get("tick"));
  const ticks = Number(q.get("ticks"));
  if (!(tick > 0) || !(ticks > 0)) throw new Error("the page needs ?tick=MS&ticks=N");
  return { tick, ticks, query: q };
}

export async function snippet(name) {
  const response = await fetch(`/snippets/${name}.js`);
  if (!response.ok) throw new Error(`/snippets/${name}.js: ${response.status}`);
  return response.text();
}

// The pixels the engine drew on its whole canvas, { w, h, rgba } with rgba
// as base64 RGBA (not premultiplied). Called in the same task as the
// engine's last draw, so a WebGL canvas still holds its picture.
export function readCanvas(canvas) {
  const w = canvas.width;
  const h = canvas.height;
  const copy = document.createElement("canvas");
  copy.width = w;
  copy.height = h;
  const g = copy.getContext("2d");
  g.drawImage(canvas, 0, 0);
  const bytes = g.getImageData(0, 0, w, h).data;
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { w, h, rgba: btoa(text) };
}

export function report(result) {
  window.result = result;
}

export function run(body) {
  body().catch((e) => {
    window.result = { error: String(e && e.stack ? e.stack : e) };
  });
}

// A classic script (the engines' UMD builds), loaded before the page goes on.
export function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`cannot load ${src}`));
    document.head.append(script);
  });
}

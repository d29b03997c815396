// Runs the guide's lines (Assets.load + new AnimatedSprite) for the first
// sheet and the same lines for the others, in one application.
import * as PIXI from "/engines/pixi/pixi.mjs";
import { SHEETS, WIDTH, HEIGHT } from "./sheets.js";
import { settings, snippet, readCanvas, report, run } from "./common.js";

const { Application, Assets, AnimatedSprite, Ticker, TextureStyle } = PIXI;
const AsyncFunction = (async () => {}).constructor;

run(async () => {
  const { tick, ticks } = settings();
  // Nothing moves unless the page steps it: the shared ticker (which
  // AnimatedSprite follows) and the application's own are stopped.
  Ticker.shared.autoStart = false;
  Ticker.shared.stop();
  TextureStyle.defaultOptions.scaleMode = "nearest";
  const app = new Application();
  await app.init({
    width: WIDTH,
    height: HEIGHT,
    backgroundAlpha: 0,
    preference: "webgl",
    antialias: false,
    autoStart: false,
  });
  app.ticker.stop();
  document.body.append(app.canvas);
  await Assets.init({ basePath: "/out/" });

  const source = await snippet("pixi");
  const lines = new AsyncFunction("Assets", "AnimatedSprite", "app", `${source}\nreturn { sheet, sprite };`);
  const shown = {};
  shown[SHEETS[0].key] = await lines(Assets, AnimatedSprite, app);
  // Every sheet names its frames "0", "1", ...: PixiJS's one texture cache
  // keeps the later sheets' frames under a prefix each (the guide's line for
  // the TIBI sheet, the same form for the others).
  const more = new AsyncFunction("Assets", `${await snippet("pixi-more")}\nreturn tibi;`);
  for (const s of SHEETS.slice(1)) {
    const sheet =
      s.key === "TIBI_sheet"
        ? await more(Assets)
        : await Assets.load({ src: s.json, data: { cachePrefix: `${s.key}/` } });
    const sprite = new AnimatedSprite(sheet.animations[s.play]);
    sprite.position.set(s.at.x, s.at.y);
    sprite.animationSpeed = 1000 / 60 / sheet.data.frames[0].duration;
    sprite.play();
    app.stage.addChild(sprite);
    shown[s.key] = { sheet, sprite };
  }

  const result = { engine: `PixiJS ${PIXI.VERSION}`, sheets: {}, anims: {} };
  const nameOf = (sheet, texture) =>
    Object.keys(sheet.textures).find((name) => sheet.textures[name] === texture);
  for (const s of SHEETS) {
    const { sheet, sprite } = shown[s.key];
    const frames = {};
    for (const [name, texture] of Object.entries(sheet.textures)) {
      const f = texture.frame;
      frames[name] = { x: f.x, y: f.y, w: f.width, h: f.height };
    }
    result.sheets[s.key] = { frames, played: s.play, timeline: [] };
    // The sprite's time per frame: animationSpeed frames per tick of 1/60 s.
    const msPerFrame = 1 / (sprite.animationSpeed * Ticker.targetFPMS);
    for (const [tag, textures] of Object.entries(sheet.animations)) {
      result.anims[tag] = { frames: textures.map((t) => `${s.key}:${nameOf(sheet, t)}`) };
      if (tag === s.play) result.anims[tag].msPerFrame = msPerFrame;
    }
    if (sprite.textures !== sheet.animations[s.play])
      throw new Error(`${s.key}: the sprite does not play ${s.play}`);
  }

  for (let step = 0; step <= ticks; step++) {
    const deltaMS = step === 0 ? 0 : tick;
    for (const s of SHEETS) {
      const { sheet, sprite } = shown[s.key];
      sprite.update({ deltaTime: deltaMS * Ticker.targetFPMS, deltaMS, elapsedMS: deltaMS });
      result.sheets[s.key].timeline.push(nameOf(sheet, sprite.texture));
    }
  }
  app.render();
  for (const s of SHEETS) {
    const { sheet, sprite } = shown[s.key];
    const f = sprite.texture.frame;
    const bounds = sprite.getBounds();
    result.sheets[s.key].drawn = {
      frame: nameOf(sheet, sprite.texture),
      w: f.width,
      h: f.height,
      left: bounds.x,
      top: bounds.y,
    };
  }
  result.canvas = readCanvas(app.canvas);
  report(result);
});

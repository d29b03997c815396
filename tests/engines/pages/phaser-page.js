// ?v=3|4 picks Phaser 3 or 4; ?path=aseprite runs the guide's lines
// (load.aseprite + createFromAseprite) for the first sheet and the same
// calls for the others; ?path=atlas loads each sheet with load.atlas and
// makes its animations from the tags' from/to with generateFrameNames.
import { SHEETS, WIDTH, HEIGHT } from "./sheets.js";
import { settings, snippet, readCanvas, report, run, loadScript } from "./common.js";

run(async () => {
  const { tick, ticks, query } = settings();
  const v = query.get("v");
  const path = query.get("path");
  if (!["3", "4"].includes(v) || !["aseprite", "atlas"].includes(path))
    throw new Error("?v=3|4&path=aseprite|atlas");
  await loadScript(`/engines/phaser${v}/phaser.js`);
  const Game = new Function("Phaser", `${await snippet("phaser")}\nreturn Game;`)(Phaser);

  const scene = await new Promise((resolve) => {
    class Test extends (path === "aseprite" ? Game : Phaser.Scene) {
      preload() {
        if (path === "aseprite") {
          super.preload();
          for (const s of SHEETS.slice(1)) this.load.aseprite(s.key, s.png, s.json);
        } else {
          for (const s of SHEETS) this.load.atlas(s.key, s.png, s.json);
        }
      }
      create() {
        // From here on the clock moves only when the page steps the game.
        this.game.loop.sleep();
        if (path === "aseprite") {
          super.create();
          for (const s of SHEETS.slice(1)) {
            this.anims.createFromAseprite(s.key);
            this.add.sprite(s.at.x, s.at.y, s.key).play({ key: s.play, repeat: -1 });
          }
        } else {
          for (const s of SHEETS) {
            const texture = this.textures.get(s.key);
            // load.atlas keeps the JSON's other keys (meta, animations) on the
            // texture and each frame's own object (its duration) on the frame.
            for (const tag of texture.customData.meta.frameTags) {
              const duration = texture.get(String(tag.from)).customData.duration;
              this.anims.create({
                key: tag.name,
                frames: this.anims.generateFrameNames(s.key, { start: tag.from, end: tag.to }),
                frameRate: 1000 / duration,
                repeat: -1,
              });
            }
            this.add.sprite(s.at.x, s.at.y, s.key).play({ key: s.play, repeat: -1 });
          }
        }
        resolve(this);
      }
    }
    new Phaser.Game({
      type: Phaser.WEBGL,
      parent: "game",
      width: WIDTH,
      height: HEIGHT,
      transparent: true,
      pixelArt: true,
      banner: false,
      audio: { noAudio: true },
      loader: { baseURL: "/out/" },
      scene: Test,
    });
  });

  const game = scene.game;
  const sprites = {};
  for (const child of scene.children.list) {
    if (child.type === "Sprite") sprites[child.texture.key] = child;
  }
  const result = { engine: `Phaser ${Phaser.VERSION}`, sheets: {}, anims: {} };
  for (const s of SHEETS) {
    const sprite = sprites[s.key];
    if (!sprite) throw new Error(`no sprite shows ${s.key}`);
    const texture = scene.textures.get(s.key);
    const frames = {};
    for (const name of texture.getFrameNames()) {
      const f = texture.get(name);
      frames[name] = { x: f.cutX, y: f.cutY, w: f.cutWidth, h: f.cutHeight };
    }
    result.sheets[s.key] = {
      frames,
      played: sprite.anims.currentAnim && sprite.anims.currentAnim.key,
      timeline: [],
    };
  }
  for (const key of scene.anims.anims.keys()) {
    const anim = scene.anims.get(key);
    result.anims[key] = {
      frames: anim.frames.map((f) => `${f.textureKey}:${f.textureFrame}`),
      durations: anim.frames.map((f) => f.duration),
      msPerFrame: anim.msPerFrame,
    };
  }

  let time = 0;
  for (let step = 0; step <= ticks; step++) {
    const delta = step === 0 ? 0 : tick;
    time += delta;
    game.step(time, delta);
    for (const s of SHEETS) result.sheets[s.key].timeline.push(sprites[s.key].frame.name);
  }
  for (const s of SHEETS) {
    const sprite = sprites[s.key];
    const bounds = sprite.getBounds();
    result.sheets[s.key].drawn = {
      frame: sprite.frame.name,
      w: sprite.frame.cutWidth,
      h: sprite.frame.cutHeight,
      left: bounds.x,
      top: bounds.y,
    };
  }
  result.canvas = readCanvas(game.canvas);
  report(result);
});

loadAseprite("GAL_s04", "GAL/GAL_s04.png", "GAL/GAL_s04.json");
const { frames } = await loadJSON("GAL_s04.json", "GAL/GAL_s04.json");
const { origin } = frames[0].vorkel;
const { w, h } = frames[0].sourceSize;
add([
  sprite("GAL_s04", { anim: "GAL/s04g00" }),
  pos(32, 240),
  anchor(vec2((2 * origin.x) / w - 1, (2 * origin.y) / h - 1)),
]);

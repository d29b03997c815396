// The sheets every page loads into one game, the tag each plays, and the
// point each sprite is placed at, where its frame's origin must stand: a GAL
// segment and the same segment of another GAL file (their tags differ only
// by the folder in front), and the TIBI sheet. The first is the one the
// guide's lines load and place (at the point they name); the pages load and
// place the others the same way. Each frame lands at the point less its
// origin, the points keeping the frames apart on the canvas. A GAL frame's
// origin is far from both the engines' defaults (top left, centre), so a
// sprite placed without it lands elsewhere; a TIBI frame's is its centre.
export const SHEETS = [
  { key: "GAL_s04", json: "GAL/GAL_s04.json", png: "GAL/GAL_s04.png", play: "GAL/s04g00", at: { x: 32, y: 240 } },
  {
    key: "GAL_B_s04",
    json: "EXTRA/GAL_B/GAL_B_s04.json",
    png: "EXTRA/GAL_B/GAL_B_s04.png",
    play: "EXTRA/GAL_B/s04g00",
    at: { x: 192, y: 240 },
  },
  {
    key: "TIBI_sheet",
    json: "TIBI/TIBI_sheet.json",
    png: "TIBI/TIBI_sheet.png",
    play: "TIBI/c05g00",
    at: { x: 352, y: 32 },
  },
];
// Room for a GAL frame (160 x 304) twice and a TIBI frame beside them.
export const WIDTH = 384;
export const HEIGHT = 304;

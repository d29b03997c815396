// The sheets every page loads into one game, and the tag each plays: a GAL
// segment and the same segment of another GAL file (their tags differ only
// by the folder in front), and the TIBI sheet. The first is the one the
// guide's lines load; the pages load the others the same way.
export const SHEETS = [
  { key: "GAL_s04", json: "GAL/GAL_s04.json", png: "GAL/GAL_s04.png", play: "GAL/s04g00", x: 0 },
  {
    key: "GAL_B_s04",
    json: "EXTRA/GAL_B/GAL_B_s04.json",
    png: "EXTRA/GAL_B/GAL_B_s04.png",
    play: "EXTRA/GAL_B/s04g00",
    x: 160,
  },
  {
    key: "TIBI_sheet",
    json: "TIBI/TIBI_sheet.json",
    png: "TIBI/TIBI_sheet.png",
    play: "TIBI/c05g00",
    x: 320,
  },
];
// Room for a GAL frame (160 x 304) twice and a TIBI frame beside them.
export const WIDTH = 384;
export const HEIGHT = 304;

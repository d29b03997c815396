loadAseprite("GAL_s04", "GAL/GAL_s04.png", "GAL/GAL_s04.json");
add([sprite("GAL_s04", { anim: "GAL/s04g00" })]);

class Game extends Phaser.Scene {
  preload() {
    this.load.aseprite("GAL_s04", "GAL/GAL_s04.png", "GAL/GAL_s04.json");
  }
  create() {
    this.anims.createFromAseprite("GAL_s04");
    this.add.sprite(32, 240, "GAL_s04").play({ key: "GAL/s04g00", repeat: -1 });
  }
}

// The frame-group player of vorkel-extract's gallery and of the page: a
// group's frames shown one after the other, each for its duration in the
// frame data, looping, through a callback that puts frame k on screen.
// Built into the gallery's gallery.js (ahead of it) and loaded by the
// page's index.html before page.js.
"use strict";

// How long a frame of `ms` milliseconds is shown: as given, but 10 ms or
// less for 100 ms. That is what browsers make of such a frame in the GIF
// and WebP files vorkel-extract writes of the same group (a GIF delay of 0
// or 1 hundredth, a WebP duration up to 10 ms), so the group plays alike
// here and there, and a duration of 0 never spins the page.
function vorkelFrameDelay(ms) {
  return ms > 10 ? ms : 100;
}

class VorkelFramePlayer {
  // `durations`: each frame's, in ms; `show(k)` draws frame k. It plays
  // on from frame 0 while it is both playing and visible, once scheduled;
  // a group of one frame never plays.
  constructor(durations, show, visible = true) {
    this.durations = durations;
    this.draw = show;
    this.at = 0;
    this.playing = durations.length > 1;
    this.visible = visible;
    this.timer = 0;
  }
  get count() {
    return this.durations.length;
  }
  // Frame k (counted round the group) on screen.
  show(k) {
    const n = this.count;
    this.at = ((k % n) + n) % n;
    this.draw(this.at);
  }
  // The next frame's timer, when the group plays and is seen.
  schedule() {
    clearTimeout(this.timer);
    this.timer = 0;
    if (!this.playing || !this.visible || this.count < 2) return;
    this.timer = setTimeout(() => {
      this.show(this.at + 1);
      this.schedule();
    }, vorkelFrameDelay(this.durations[this.at]));
  }
  play(on) {
    this.playing = on;
    this.schedule();
  }
  // Off screen a group waits where it is.
  setVisible(on) {
    this.visible = on;
    this.schedule();
  }
  // For good: no timer left.
  stop() {
    this.playing = false;
    this.schedule();
  }
}

// What the browser tests' runners share (tests/engines/run.mjs and
// tests/web/run.mjs): finding Debian's Chromium, the options it is started
// with, and the skip rule.
import fs from "node:fs";

// Debian's Chromium: $VORKEL_CHROMIUM, else the first chromium or
// chromium-browser on PATH; null when there is none.
export function findChromium() {
  const named = process.env.VORKEL_CHROMIUM;
  if (named) return fs.existsSync(named) ? named : null;
  for (const dir of (process.env.PATH || "/usr/bin:/bin").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = `${dir}/${name}`;
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

// Playwright's launch options for `chromium`, headless, with a window of
// `viewport`.
export function launchOptions(chromium, viewport) {
  return {
    executablePath: chromium,
    headless: true,
    // Playwright adds --no-sandbox unless asked for the sandbox, which
    // Chromium cannot set up as root.
    chromiumSandbox: process.getuid() !== 0,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport,
  };
}

// The exit code for a test that cannot run here: 77 (skipped), or a
// failure where the full test command sets VORKEL_ENGINES_REQUIRED, so a
// browser test is never left out unseen.
export function skip(reason) {
  if (process.env.VORKEL_ENGINES_REQUIRED) {
    console.log(`FAIL ${reason} (VORKEL_ENGINES_REQUIRED is set)`);
    return 1;
  }
  console.log(`skipped: ${reason}`);
  return 77;
}

#!/usr/bin/env bash
# Builds the page: the library layers in WebAssembly with Debian's
# emscripten (the wasm preset), written with the page's own files into
# build-web/ (or OUTPUT_DIR), and prints the page's path.
#
#   bash tools/build-web.sh [BUILD_DIR [OUTPUT_DIR]]
#
# It installs what it needs first (tools/install-deps.sh --web: Debian's
# emscripten, and the deb-src entries apt-get source needs). zlib, libdeflate
# and libarchive come from Debian's source packages, fetched into the build
# once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --web >&2
build=${1:-build-wasm}
out=${2:-build-web}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# emscripten's JavaScript optimizer finds Debian's acorn there (the preset
# sets it too; cmake --build -B does not take the preset's environment).
export NODE_PATH=/usr/share/nodejs
# The page's ZIP library, pinned in web/package-lock.json.
[ -f web/node_modules/fflate/umd/index.js ] || (cd web && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
cmake --preset wasm -B "$build" -DVORKEL_WEB_OUTPUT="$out" >/dev/null
cmake --build "$build"
echo "$out/index.html"

#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, where they are
# missing. Runs apt-get as root (through sudo when not root).
set -euo pipefail
# make: the plain `cmake` build; dpkg-dev (dpkg-shlibdeps) and file: the
# Debian package's dependencies; groff-base: the manual page check;
# chromium: the gallery page test (headless); clang-tidy: run-clang-tidy.sh;
# gifsicle and webp (webpmux): the animation tests read the files with them;
# zopfli (zopflipng): png_bench's reference for PNG bytes; emscripten and
# node-acorn (its JavaScript optimizer's parser): the page (build-web.sh).
packages=(cmake make ninja-build g++ clang clang-tidy libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev zlib1g-dev libdeflate-dev liblz4-dev libzstd-dev libstb-dev libpng-dev libgif-dev libwebp-dev libcli11-dev nlohmann-json3-dev libarchive-dev xorriso dpkg-dev file groff-base
          chromium gifsicle webp zopfli emscripten node-acorn)
# nodejs and npm: the engine test (tests/engines), only where there is no
# node or npm, so one installed otherwise is kept.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's zlib and libarchive are built from Debian's source packages
# (apt-get source), which need a deb-src entry: one of the same archives and suites
# as the machine's deb822 "Types: deb" entries, added when there is none.
if ! apt-get source --print-uris zlib >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  src=/etc/apt/sources.list.d/vorkel-deb-src.sources
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$src" ] && continue
    grep -q '^Types: deb$' "$f" && grep -q 'debian.org/debian$' "$f" || continue
    sed -n '/^Types: deb$/,/^$/p' "$f" | grep -v '^#' | sed 's/^Types: deb$/Types: deb-src/'
  done | $sudo tee "$src" >/dev/null
  $sudo apt-get update
fi
